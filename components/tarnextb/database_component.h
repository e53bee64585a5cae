// The database component: one database folder inside a session, holding the
// engine's database manager while connected; transactions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/tarnexen/database_manager.h"
#include "platform/dataset/connection.h"
#include "platform/dataset/params.h"

namespace tarnex {

class TTARNEXSession;
class TTARNEXDatabase;
class TDataSet;

using TDatabaseNotifyEvent = std::function<void(TTARNEXDatabase* database)>;

class TTARNEXDatabase : public TCustomConnection {
 public:
  TTARNEXDatabase();
  ~TTARNEXDatabase() override;
  void Destroying() override;

  // A plain name, or (temporary databases only) a folder path; "/" stays
  // the path separator.
  const std::string& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  // Trailing separators are removed.
  const std::string& GetDirectory() const { return FDirectory; }
  void SetDirectory(const std::string& value);
  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  TTARNEXSession* GetSession() const { return FSession; }
  bool GetKeepConnection() const { return FKeepConnection; }
  // Switching it off while nobody uses the database disconnects at once.
  void SetKeepConnection(bool value);
  bool GetKeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool value);
  const std::string& GetRemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& value);
  std::string GetEngineVersion() const;
  bool GetInTransaction() const;
  // The manager while connected, null otherwise.
  TTARNEXDatabaseManager* GetHandle() const { return FHandle; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  // Users that opened the database through the session (datasets among them).
  int GetRefCount() const { return FRefCount; }

  // An empty list: every table of the database.
  void StartTransaction(const std::vector<std::string>& tables = {});
  void Commit(bool forceFlush = true);
  void Rollback();
  // Runs SQL text; needs the query component, which is not part of this
  // build, so it raises.
  int Execute(const std::string& sql, TParams* params = nullptr);
  // Backup and restore of the database's tables: not part of this build.
  bool Backup(const std::string& fileName, const std::string& description, const std::vector<std::string>& tables,
              int compression);
  bool Restore(const std::string& fileName, const std::vector<std::string>& tables);
  bool BackupInfo(const std::string& fileName, std::string& description, std::vector<std::string>& tables,
                  double& backupTime);
  // Disconnects every dataset that uses the database, last first.
  void CloseDataSets();

  TDatabaseNotifyEvent OnStartTransaction, OnCommit, OnRollback;

  // Uses a manager made elsewhere (for engine callbacks) without owning it.
  void AcquireHandle(TTARNEXSession* session, TTARNEXDatabaseManager* handle);

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnectedState() override { return FHandle != nullptr; }

 private:
  friend class TTARNEXSession;

  void CheckConnected() const;
  void CheckDisconnected() const;
  // Checks the name against the session's other databases: a folder path
  // is only for temporary databases; a duplicate is refused unless it is an
  // unused temporary database, which is freed.
  void CheckDatabaseName();
  // Moves the database into another session's list.
  void MoveToSession(TTARNEXSession* session);
  // The session was freed: back to the default session, or to none.
  void SessionFreed(TTARNEXSession* session);
  std::string ProperName() const;

  std::string FDatabaseName;
  std::string FDirectory;
  std::string FSessionName;
  std::string FRemoteDatabase;
  TTARNEXSession* FSession = nullptr;
  TTARNEXDatabaseManager* FHandle = nullptr;
  bool FAcquiredHandle = false;
  bool FKeepConnection = true;
  bool FKeepTablesOpen = false;
  bool FTemporary = false;
  bool FDisconnecting = false;
  int FRefCount = 0;
};

}  // namespace tarnex
