// The two tables of the password store as the windows use them. The program
// reaches the tables only through this interface, so that the windows' rules
// can be tested with a fake store.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace keywarden {

struct TStoreLocation {
  QString DataFolder;  // database directory
  QString PrivateDir;  // session's private directory
  std::string TablePassword;
};

struct TGroupRow {
  int32_t GroupNo = 0;
  QString GroupName;
  bool operator==(const TGroupRow&) const = default;
};

// Field sizes of the tables, in bytes.
inline constexpr int kGroupNameSize = 128;

class TPasswordStore {
 public:
  virtual ~TPasswordStore() = default;

  // Session "pwSession" and database "dbPassword" on the location's folders;
  // once connected the session knows the table password and the tables are
  // closed. Connecting a connected store does nothing.
  virtual void Connect(const TStoreLocation& location) = 0;
  virtual bool IsConnected() const = 0;

  // True when the data folder holds neither Groups nor Passwords.
  virtual bool IsEmptyFolder() = 0;
  // Creates both tables, encrypted with the table password.
  virtual void CreateTables() = 0;
  // Opens Groups and then Passwords; an engine error when either is missing
  // or cannot be opened with the registered passwords.
  virtual void OpenTables() = 0;
  virtual bool IsOpen() const = 0;

  // The groups in the order of index iName.
  virtual std::vector<TGroupRow> ReadGroups() = 0;
  virtual int CountPasswords(int32_t groupNo) = 0;
  // Inserts a group; returns the GroupNo the engine assigned.
  virtual int32_t AddGroup(const QString& name) = 0;
  virtual void DeleteGroup(int32_t groupNo) = 0;
};

}  // namespace keywarden
