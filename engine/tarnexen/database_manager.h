// A database: one folder of tables as one session sees it, with one table
// manager per open table, the folder's lock file and the transaction state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/tarnexen/base_object.h"
#include "engine/tarnexen/engine_events.h"
#include "engine/tarnexen/object_list.h"
#include "engine/tarnexen/progress.h"

namespace tarnex {

class TTARNEXEngineManager;
class TTARNEXSessionManager;
class TTARNEXTableManager;
class TTARNEXDatabaseLockManager;

// Something created on a database that a reset must reach (cursors,
// statements).
class TTARNEXDatabaseObject {
 public:
  virtual ~TTARNEXDatabaseObject() = default;
  virtual void ResetObject() = 0;
  // Takes the callbacks it reports to.
  virtual void SetEventHandlers(const TTARNEXDatabaseEventHandlers& handlers) = 0;
};

class TTARNEXDatabaseManager : public TTARNEXBaseObject {
 public:
  TTARNEXDatabaseManager(TTARNEXSessionManager* session, const std::string& directory, const std::string& name);
  ~TTARNEXDatabaseManager() override;

  TTARNEXSessionManager* GetSessionManager() const { return FSessionManager; }
  TTARNEXEngineManager* GetEngineManager() const;
  const std::string& GetName() const { return FName; }
  const std::string& GetDirectory() const { return FDirectory; }
  // The name used in error messages: the folder without its trailing separator.
  std::string GetProperDatabaseName() const;
  bool GetInMemory() const { return FInMemory; }
  bool GetReadOnly() const { return FReadOnly; }
  bool GetKeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool value) { FKeepTablesOpen = value; }
  int16_t GetUseCount() const { return FUseCount; }
  void SetUseCount(int16_t value) { FUseCount = value; }
  void IncUseCount() { ++FUseCount; }
  bool IsResetting() const { return FResetting; }
  TTARNEXDatabaseLockManager* GetLockManager() const { return FLockManager.get(); }
  bool GetSuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool value) { FSuppressTriggers = value; }

  // Table names of the folder's data files, without extension.
  void ListTableNames(std::vector<std::string>& list) const;
  // Table name from what a caller gives: no directory, no data extension,
  // at most 60 characters.
  std::string NormalizeTableName(const std::string& name, bool temporary = false) const;
  bool FindTable(const std::string& name, size_t& pos) const;
  bool TableExists(const std::string& name, bool openOnly, bool temporary) const;
  TTARNEXTableManager* OpenTable(const std::string& name, const std::string& errorName, bool doHeaderChecks,
                                 bool systemOpen, bool sourceTable, bool resultSet, bool temporary, bool exclusive);
  void CloseTable(TTARNEXTableManager* table, bool freeIfTemporary, bool force, bool sourceTable, bool resultSet);
  // A table manager ready to create the files of a new table (the caller
  // creates them and then calls AddCreatedTable), or 11013.
  std::unique_ptr<TTARNEXTableManager> PrepareCreateTable(const std::string& name, bool exclusive, bool temporary);
  TTARNEXTableManager* AddCreatedTable(std::unique_ptr<TTARNEXTableManager> table);
  // 11013 on a read-only database.
  void CheckNotReadOnly(const std::string& tableName) const;
  std::string GetTempTableName() const;
  void CloseUnusedTables();
  size_t GetTableCount() const { return FTableManagers.Count(); }
  TTARNEXTableManager* GetTable(size_t i) const { return FTableManagers[i]; }

  void AddCursor(TTARNEXDatabaseObject* cursor);
  void RemoveCursor(TTARNEXDatabaseObject* cursor);
  void AddStatementManager(TTARNEXDatabaseObject* statement);
  void RemoveStatementManager(TTARNEXDatabaseObject* statement);
  // Hands the callbacks to every cursor / every statement of the database.
  void SetCursorEventHandlers(const TTARNEXDatabaseEventHandlers& handlers);
  void SetStatementEventHandlers(const TTARNEXDatabaseEventHandlers& handlers);
  // Keeps the stepped-progress and log callbacks for the database's own
  // long operations and hands all of them to its cursors and statements.
  void SetEventHandlers(const TTARNEXDatabaseEventHandlers& handlers);

  // The database's own long operations (backup, restore) report here: a
  // step's progress by the session's progress rule, restarting with every
  // new step text, and log lines.
  std::function<void(const std::string& step, int percentDone)> FOnSteppedProgress;
  std::function<void(const std::string& message)> FOnLog;
  void DoSteppedProgress(const std::string& step, int64_t done, int64_t total);
  void DoLog(const std::string& message) const;

  // The component handed to hook handlers for this database; freed at a
  // reset and with the database.
  TTARNEXCallbackObject* GetCallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
  void SetCallbackDatabaseObject(std::unique_ptr<TTARNEXCallbackObject> object) {
    FCallbackDatabaseObject = std::move(object);
  }

  // Rolls back an open transaction and resets statements; with resetCursors
  // also every cursor and table.
  void Reset(bool resetCursors);

  // Transactions. An empty table list starts a whole-database transaction.
  void StartTransaction(const std::vector<std::string>& tables = {});
  void CommitTransaction(bool forceFlush = true, bool releaseLocks = true);
  void RollbackTransaction();
  // Commits an open transaction (maintenance operations call this first).
  void CheckTransaction();
  bool GetInTransaction() const { return FInTransaction; }
  bool GetRestrictedTransaction() const { return FRestrictedTransaction; }

  [[noreturn]] void RaiseError(uint16_t code, const std::string& tableName = std::string()) const;

 private:
  // Rolls back whatever is still in the transaction and ends it.
  void DoRollback();
  void EndTransaction();
  void FireTransactionTrigger(uint8_t type, const std::vector<std::string>& tables);
  // The tables of the transaction, in commit order (last to first).
  std::vector<TTARNEXTableManager*> CommitOrder() const;

  TTARNEXSessionManager* FSessionManager;
  std::string FName;
  std::string FDirectory;
  bool FInMemory = false;
  bool FReadOnly = false;
  bool FKeepTablesOpen = false;
  std::unique_ptr<TTARNEXDatabaseLockManager> FLockManager;
  TTARNEXObjectList<TTARNEXTableManager> FTableManagers{true};
  std::vector<TTARNEXTableManager*> FTransactionTableManagers;
  std::vector<std::string> FTransactionTables;  // as given, for the transaction trigger
  std::vector<std::string> FCommittedTables;    // written by a commit that then failed
  std::vector<TTARNEXDatabaseObject*> FCursorList;
  std::vector<TTARNEXDatabaseObject*> FStatementManagerList;
  int16_t FUseCount = 0;
  bool FResetting = false;
  bool FInTransaction = false;
  bool FRestrictedTransaction = false;
  bool FSuppressTriggers = false;
  std::string FProgressStep;
  std::unique_ptr<TTARNEXProgressReporter> FStepReporter;
  std::unique_ptr<TTARNEXCallbackObject> FCallbackDatabaseObject;
};

}  // namespace tarnex
