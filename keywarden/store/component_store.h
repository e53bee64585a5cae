// The password store over the data-access components: session "pwSession",
// database "dbPassword", and the tables Groups (tGroups, in the order of
// iName) and Passwords (tPW, the passwords of tGroups' current group).
#pragma once

#include <memory>

#include "components/tarnextb/database_component.h"
#include "components/tarnextb/session_component.h"
#include "components/tarnextb/table_component.h"
#include "keywarden/core/password_store.h"
#include "platform/dataset/data_link.h"

namespace keywarden {

class TComponentStore : public TPasswordStore {
 public:
  TComponentStore();
  ~TComponentStore() override;

  void Connect(const TStoreLocation& location) override;
  bool IsConnected() const override;
  bool IsEmptyFolder() override;
  void CreateTables() override;
  void OpenTables() override;
  bool IsOpen() const override;
  std::vector<TGroupRow> ReadGroups() override;
  int CountPasswords(int32_t groupNo) override;
  int32_t AddGroup(const QString& name) override;
  void DeleteGroup(int32_t groupNo) override;

  tarnex::TTARNEXSession& Session() { return *FSession; }
  tarnex::TTARNEXDatabase& Database() { return *FDatabase; }
  tarnex::TTARNEXTable& tGroups() { return *FGroups; }
  tarnex::TTARNEXTable& tPW() { return *FPasswords; }

 private:
  // A table component of this store's database.
  std::unique_ptr<tarnex::TTARNEXTable> NewTable(const char* tableName) const;
  // Makes groupNo tGroups' current record; false when there is none.
  bool LocateGroup(int32_t groupNo);

  std::string FTablePassword;
  std::unique_ptr<tarnex::TTARNEXSession> FSession;
  std::unique_ptr<tarnex::TTARNEXDatabase> FDatabase;
  std::unique_ptr<tarnex::TTARNEXTable> FGroups;
  tarnex::TDataSource FGroupSource;
  std::unique_ptr<tarnex::TTARNEXTable> FPasswords;
};

}  // namespace keywarden
