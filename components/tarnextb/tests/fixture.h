// The password store the password manager works on, made through the
// components in a temporary folder: Groups (GroupNo auto-increment,
// GroupName, index iName) and Passwords (PasswordNo auto-increment leading
// the primary index, GroupNo, texts, Notes memo, index iGroup on GroupNo
// and Description).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/tarnextb/database_component.h"
#include "components/tarnextb/engine_component.h"
#include "components/tarnextb/session_component.h"
#include "components/tarnextb/table_component.h"
#include "engine/tarnexcn/errors.h"
#include "platform/dataset/data_link.h"

namespace tarnex::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnextb-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// The engine error code a body raised; 0 when none, -1 for other errors.
template <class F>
int EngineErrorOf(F&& body) {
  try {
    body();
  } catch (const ETARNEXEngineError& e) {
    return e.ErrorCode;
  } catch (...) {
    return -1;
  }
  return 0;
}

// The message of an error a body raised; empty when none.
template <class F>
std::string ErrorOf(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

inline void CreateGroups(TTARNEXTable& t) {
  t.SetTableName("Groups");
  t.AddFieldDef("GroupNo", ftAutoInc);
  t.AddFieldDef("GroupName", ftString, 128);
  t.AddIndexDef("", "GroupNo", ixPrimary);
  t.AddIndexDef("iName", "GroupName", ixCaseInsensitive);
  t.CreateTable();
}

inline void CreatePasswords(TTARNEXTable& t, const TTARNEXCreateTableOptions& options = {}) {
  t.SetTableName("Passwords");
  t.AddFieldDef("PasswordNo", ftAutoInc);
  t.AddFieldDef("GroupNo", ftInteger);
  t.AddFieldDef("Description", ftString, 128);
  t.AddFieldDef("UserName", ftString, 128);
  t.AddFieldDef("Password", ftString, 128);
  t.AddFieldDef("KeyWords", ftString, 256);
  t.AddFieldDef("URL", ftString, 256);
  t.AddFieldDef("Notes", ftMemo);
  t.AddIndexDef("", "PasswordNo", ixPrimary);
  t.AddIndexDef("iGroup", "GroupNo;Description", 0);
  t.CreateTable(options);
}

// One session "pwSession" and database "dbPassword" on a fresh folder with
// the two tables; every component is freed again after the test.
class PasswordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session = std::make_unique<TTARNEXSession>();
    Session->SetSessionName("pwSession");
    Database = std::make_unique<TTARNEXDatabase>();
    Database->SetSessionName("pwSession");
    Database->SetDatabaseName("dbPassword");
    Database->SetDirectory(Folder.Path());
    Session->SetPrivateDir(Folder.Path());
    Database->Open();
    TTARNEXTable groups, passwords;
    Bind(groups);
    Bind(passwords);
    CreateGroups(groups);
    CreatePasswords(passwords, PasswordOptions());
  }
  void TearDown() override {
    Tables.clear();
    Database.reset();
    Session.reset();
    FinalizeComponents();
  }
  virtual TTARNEXCreateTableOptions PasswordOptions() { return {}; }

  void Bind(TTARNEXTable& t) {
    t.SetSessionName("pwSession");
    t.SetDatabaseName("dbPassword");
  }
  TTARNEXTable& NewTable(const std::string& name, const std::string& indexName = std::string()) {
    Tables.push_back(std::make_unique<TTARNEXTable>());
    TTARNEXTable& t = *Tables.back();
    Bind(t);
    t.SetTableName(name);
    t.SetIndexName(indexName);
    return t;
  }
  int AddGroup(TTARNEXTable& groups, const std::string& name) {
    groups.Append();
    groups.FieldByName("GroupName")->SetAsString(name);
    groups.Post();
    return groups.FieldByName("GroupNo")->GetAsInteger();
  }
  int AddPassword(TTARNEXTable& pw, int group, const std::string& description, const std::string& keyWords = "") {
    pw.Append();
    pw.FieldByName("GroupNo")->SetAsInteger(group);
    pw.FieldByName("Description")->SetAsString(description);
    pw.FieldByName("UserName")->SetAsString("user of " + description);
    pw.FieldByName("Password")->SetAsString("secret");
    pw.FieldByName("KeyWords")->SetAsString(keyWords);
    pw.Post();
    return pw.FieldByName("PasswordNo")->GetAsInteger();
  }
  // Values of one field over the whole dataset from the first record.
  static std::vector<std::string> Column(TDataSet& ds, const std::string& field) {
    std::vector<std::string> values;
    for (ds.First(); !ds.GetEof(); ds.Next()) values.push_back(ds.FieldByName(field)->GetAsString());
    return values;
  }

  TempFolder Folder;
  std::unique_ptr<TTARNEXSession> Session;
  std::unique_ptr<TTARNEXDatabase> Database;
  std::vector<std::unique_ptr<TTARNEXTable>> Tables;
};

}  // namespace tarnex::testing
