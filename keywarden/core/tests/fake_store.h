// An in-memory password store for the windows' rules: groups kept in name
// order, password counts per group, and failures on demand.
#pragma once

#include <algorithm>
#include <map>
#include <stdexcept>

#include "keywarden/core/password_store.h"

namespace keywarden {

// Tests set the public fields below to shape what each call reports, and read the counters
// afterwards.
class TFakeStore : public TPasswordStore {
 public:
  void Connect(const TStoreLocation& location) override {
    // As with the real store, calls on a connected store return without being counted.
    if (FConnected) return;
    // The count goes up before the error is thrown, so failed attempts are counted too.
    ++ConnectCount;
    // On failure FConnected stays false, so the next call tries again.
    if (!ConnectError.empty()) throw std::runtime_error(ConnectError);
    Location = location;
    FConnected = true;
  }
  bool IsConnected() const override { return FConnected; }
  // Answers without checking the connection, so a test can make an unconnected store seem empty.
  bool IsEmptyFolder() override { return !TablesExist; }
  void CreateTables() override {
    ++CreateCount;
    TablesExist = true;
  }
  void OpenTables() override {
    // OpenError takes precedence over missing tables.
    if (!OpenError.empty()) throw std::runtime_error(OpenError);
    if (!TablesExist) throw std::runtime_error("TARNEX Engine Error # 11010 Table or backup file 'Groups' does not exist");
    FOpen = true;
  }
  bool IsOpen() const override { return FOpen; }
  std::vector<TGroupRow> ReadGroups() override {
    std::vector<TGroupRow> rows = Groups;
    // Sorting by name gives the order ReadGroups promises; equal names keep the order in which
    // they were added.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TGroupRow& a, const TGroupRow& b) { return a.GroupName < b.GroupName; });
    return rows;
  }
  int CountPasswords(int32_t groupNo) override {
    auto it = Passwords.find(groupNo);
    return it == Passwords.end() ? 0 : it->second;
  }
  int32_t AddGroup(const QString& name) override {
    // Numbers start at 1 and only grow, so a deleted group's number is never handed out again.
    Groups.push_back({++FLastNo, name});
    return FLastNo;
  }
  void DeleteGroup(int32_t groupNo) override {
    std::erase_if(Groups, [&](const TGroupRow& g) { return g.GroupNo == groupNo; });
  }

  bool TablesExist = true;
  std::string ConnectError;
  std::string OpenError;
  std::vector<TGroupRow> Groups;
  std::map<int32_t, int> Passwords;
  TStoreLocation Location;
  int ConnectCount = 0;
  int CreateCount = 0;

 private:
  bool FConnected = false;
  bool FOpen = false;
  int32_t FLastNo = 0;
};

}  // namespace keywarden
