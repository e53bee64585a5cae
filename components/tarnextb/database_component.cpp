/*
 * Implements a connection component that names one database of a session and, while connected,
 * holds a database manager opened through that session's manager. The setters for name, directory,
 * session and options refuse real changes while connected. DoConnect resolves the session by name,
 * checks the database name, activates the session and opens the manager. DoDisconnect first closes
 * the datasets and then hands the manager back. A database can also adopt a manager made elsewhere
 * (AcquireHandle), which it then never closes; transactions go straight to the held manager and
 * fire the component's events.
 */
#include "components/tarnextb/database_component.h"

#include <algorithm>

#include "components/tarnextb/engine_component.h"
#include "components/tarnextb/session_component.h"
#include "components/tarnextb/tb_consts.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexlb/os_file.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/sys_utils.h"

namespace tarnex {

namespace {

// Strips every leading and trailing '/', e.g. "//Memory/" gives "Memory"; inner separators stay,
// and a string of only '/' becomes empty.
std::string TrimSeparators(std::string text) {
  while (!text.empty() && text.front() == '/') text.erase(text.begin());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Compares without regard to case after trimming, so "memory" and "/Memory/" both name the
// in-memory database.
bool IsMemoryName(const std::string& name) { return SameText(TrimSeparators(name), "Memory"); }

// A '/' or ':' anywhere marks the name as a path rather than a plain database name.
bool ContainsPath(const std::string& name) {
  return name.find('/') != std::string::npos || name.find(':') != std::string::npos;
}

}  // namespace

TTARNEXDatabase::TTARNEXDatabase() {
  TTARNEXSession* session = DefaultTARNEXSession();
  FSession = session;
  FSessionName = session->GetSessionName();
  session->AddDatabase(this);
}

TTARNEXDatabase::~TTARNEXDatabase() {
  Destroying();
  // The database leaves its session's list only after Destroying has run; a null session means it
  // is in no list.
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

void TTARNEXDatabase::Destroying() { TCustomConnection::Destroying(); }

std::string TTARNEXDatabase::GetEngineVersion() const { return TARNEX_ENGINE_VERSION; }

std::string TTARNEXDatabase::ProperName() const { return FDatabaseName; }

void TTARNEXDatabase::CheckConnected() const {
  if (FHandle == nullptr) DatabaseError(SDatabaseClosed);
}

void TTARNEXDatabase::CheckDisconnected() const {
  if (FHandle != nullptr) DatabaseError(SDatabaseOpen);
}

// ------------------------------------------------------------------ settings

void TTARNEXDatabase::SetDatabaseName(const std::string& value) {
  // An unchanged value is accepted even while connected; any other value needs the database
  // disconnected.
  if (value == FDatabaseName) return;
  CheckDisconnected();
  FDatabaseName = value;
}

void TTARNEXDatabase::SetDirectory(const std::string& value) {
  // The root folder keeps its one separator: without it, it would be the current folder.
  std::string dir = ExcludeTrailingPathDelimiter(value);
  if (dir == FDirectory) return;
  CheckDisconnected();
  FDirectory = dir;
}

void TTARNEXDatabase::SetSessionName(const std::string& value) {
  if (value == FSessionName) return;
  CheckDisconnected();
  FSessionName = value;
  // Into that session's list at once when it exists; else when connecting.
  if (TTARNEXSession* s = Engine()->FindSession(value); s != nullptr && s != FSession) {
    MoveToSession(s);
    // MoveToSession stores the session's own spelling of its name; this line puts back the value
    // as given, e.g. "main" for a session found as "Main".
    FSessionName = value;
  }
}

void TTARNEXDatabase::SetKeepConnection(bool value) {
  FKeepConnection = value;
  // Closes only when no user holds the database, it is connected, and no disconnect is running, so
  // switching this off from inside DoDisconnect does not re-enter Close.
  if (!value && FRefCount == 0 && FHandle != nullptr && !FDisconnecting) Close();
}

void TTARNEXDatabase::SetKeepTablesOpen(bool value) {
  if (value == FKeepTablesOpen) return;
  CheckDisconnected();
  FKeepTablesOpen = value;
}

void TTARNEXDatabase::SetRemoteDatabase(const std::string& value) {
  // Stored trimmed, so "/remote/" and "remote" count as the same value.
  std::string name = TrimSeparators(value);
  if (name == FRemoteDatabase) return;
  CheckDisconnected();
  FRemoteDatabase = name;
}

// Reports false when not connected instead of raising.
bool TTARNEXDatabase::GetInTransaction() const { return FHandle != nullptr && FHandle->GetInTransaction(); }

// ---------------------------------------------------------------- sessions

void TTARNEXDatabase::MoveToSession(TTARNEXSession* session) {
  // Moving to the same session, null to null included, does nothing; a null session leaves the
  // database in no list and with an empty session name.
  if (session == FSession) return;
  if (FSession != nullptr) FSession->RemoveDatabase(this);
  FSession = session;
  FSessionName = session != nullptr ? session->GetSessionName() : std::string();
  if (session != nullptr) session->AddDatabase(this);
}

void TTARNEXDatabase::SessionFreed(TTARNEXSession* session) {
  // Calls for any session other than its own are ignored.
  if (session != FSession) return;
  try {
    // An adopted manager belongs to whoever made it, so only a manager this component opened is
    // closed.
    if (FHandle != nullptr && !FAcquiredHandle) Close();
  } catch (...) {
    // The session's manager goes with it; nothing is left to release.
  }
  // Handle and count are cleared even when Close failed, so afterwards the database always counts
  // as disconnected.
  FHandle = nullptr;
  FAcquiredHandle = false;
  FRefCount = 0;
  std::shared_ptr<TTARNEXEngineInstance> instance = TTARNEXEngineInstance::Current();
  TTARNEXSession* fallback = instance ? instance->GetDefaultSession() : nullptr;
  // When the freed session is the default one itself, the database ends up in no session.
  if (fallback == session) fallback = nullptr;
  session->RemoveDatabase(this);
  FSession = fallback;
  if (fallback != nullptr) fallback->AddDatabase(this);
  // With the name cleared, the next connect resolves an empty name, which finds the default
  // session.
  FSessionName.clear();
}

void TTARNEXDatabase::CheckDatabaseName() {
  // A path is allowed only for temporary databases: "data/main" is refused for a normal database,
  // while "/Memory" passes because it trims to the in-memory name.
  if (!FTemporary && ContainsPath(FDatabaseName) && !IsMemoryName(FDatabaseName))
    DatabaseErrorFmt(SInvalidDatabaseName, {FDatabaseName});
  // An empty name or a missing session skips the duplicate check.
  if (FDatabaseName.empty() || FSession == nullptr) return;
  for (int i = 0; i < FSession->GetDatabaseCount(); ++i) {
    TTARNEXDatabase* other = FSession->GetDatabase(i);
    if (other == this || !SameText(other->FDatabaseName, FDatabaseName)) continue;
    if (other->FTemporary && other->FRefCount == 0 && other->GetOwner() == FSession) {
      // An unused temporary database gives up its name.
      FSession->DestroyComponent(other);
      // The session's list has just changed, so the walk stops here rather than going on.
      return;
    }
    DatabaseErrorFmt(SDuplicateDatabaseName, {FDatabaseName});
  }
}

// ------------------------------------------------------- connect, disconnect

void TTARNEXDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  // Only temporary databases may connect without a name.
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(SDatabaseNameMissing);
  // Raises for an unknown session name; an empty name gives the default session.
  TTARNEXSession* session = Engine()->GetSessionByName(FSessionName);
  if (session != FSession) {
    std::string name = FSessionName;
    MoveToSession(session);
    // Keeps the name as given instead of the session's own spelling; an empty name stays as
    // MoveToSession set it.
    if (!name.empty()) FSessionName = name;
  }
  // Runs after the move, so the duplicate check walks the list of the session that will hold the
  // database.
  CheckDatabaseName();
  // The session is activated before its manager is asked for the database.
  session->SetActive(true);
  TTARNEXSessionManager* manager = session->GetHandle();
  std::string name = TrimSeparators(FDatabaseName);
  // The in-memory database always opens with an empty directory, whatever FDirectory holds.
  if (IsMemoryName(FDatabaseName)) FHandle = manager->OpenDatabase(name, std::string(), true, FKeepTablesOpen);
  else FHandle = manager->OpenDatabase(name, FDirectory, true, FKeepTablesOpen);
  // The manager was opened here, so DoDisconnect hands it back to the session's manager.
  FAcquiredHandle = false;
}

void TTARNEXDatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  // Set while datasets close, so SetKeepConnection called meanwhile does not close again.
  FDisconnecting = true;
  try {
    CloseDataSets();
  } catch (...) {
    // On failure the handle is kept, the database still counts as connected, and the error goes on
    // to the caller.
    FDisconnecting = false;
    throw;
  }
  TTARNEXDatabaseManager* handle = FHandle;
  // Cleared before the manager is handed back, so the component counts as disconnected even if
  // CloseDatabase raises.
  FHandle = nullptr;
  FRefCount = 0;
  FDisconnecting = false;
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
    return;
  }
  // Without a session or a session manager the handle is only dropped.
  if (FSession != nullptr && FSession->GetHandle() != nullptr) FSession->GetHandle()->CloseDatabase(handle);
}

void TTARNEXDatabase::AcquireHandle(TTARNEXSession* session, TTARNEXDatabaseManager* handle) {
  // Kept out of the session's list: it is none of the program's databases,
  // so it takes no part in name checks, lists or the session's closing.
  if (FSession != nullptr) FSession->RemoveDatabase(this);
  FSession = session;
  FSessionName = session != nullptr ? session->GetSessionName() : std::string();
  // Name and directory are copied from the adopted manager; FAcquiredHandle then keeps
  // DoDisconnect and SessionFreed from closing it.
  FDatabaseName = handle->GetName();
  FDirectory = handle->GetDirectory();
  FHandle = handle;
  FAcquiredHandle = true;
}

void TTARNEXDatabase::CloseDataSets() {
  for (int i = GetDataSetCount() - 1; i >= 0; --i) {
    // Closing one dataset may take others out of the list; with three datasets, if closing index 2
    // removes two, index 1 is now past the end and skipped, and index 0 is closed.
    if (i >= GetDataSetCount()) continue;
    GetDataSet(i)->Close();
  }
}

// ------------------------------------------------------------ transactions

void TTARNEXDatabase::StartTransaction(const std::vector<std::string>& tables) {
  CheckConnected();
  // Transactions do not nest: a second start while one runs raises with the database name.
  if (FHandle->GetInTransaction()) DatabaseErrorFmt(STransactionActive, {ProperName()});
  // The event runs before the engine starts, so a handler that throws keeps the transaction from
  // starting.
  if (OnStartTransaction) OnStartTransaction(this);
  FHandle->StartTransaction(tables);
}

void TTARNEXDatabase::Commit(bool forceFlush) {
  CheckConnected();
  if (!FHandle->GetInTransaction()) DatabaseErrorFmt(SNoTransaction, {ProperName()});
  FHandle->CommitTransaction(forceFlush, true);
  // The event runs only after the engine has committed.
  if (OnCommit) OnCommit(this);
}

void TTARNEXDatabase::Rollback() {
  CheckConnected();
  if (!FHandle->GetInTransaction()) DatabaseErrorFmt(SNoTransaction, {ProperName()});
  FHandle->RollbackTransaction();
  // The records the open datasets show may be gone with the rollback.
  for (int i = GetDataSetCount() - 1; i >= 0; --i) {
    TDataSet* ds = GetDataSet(i);
    // Only datasets in browse state are refreshed; those being edited or inserted keep their
    // buffers.
    if (ds != nullptr && ds->GetState() == dsBrowse) ds->Refresh();
  }
  if (OnRollback) OnRollback(this);
}

int TTARNEXDatabase::Execute(const std::string&, TParams*) {
  // Always raises; the statement and parameters are not used.
  DatabaseErrorFmt(SNotAvailable, {"Running SQL statements (Execute)"});
}

bool TTARNEXDatabase::Backup(const std::string&, const std::string&, const std::vector<std::string>&, int) {
  // The connection is checked first, so a closed database reports that it is closed rather than
  // that the operation is unavailable.
  CheckConnected();
  DatabaseErrorFmt(SNotAvailable, {"Backup"});
}

bool TTARNEXDatabase::Restore(const std::string&, const std::vector<std::string>&) {
  CheckConnected();
  DatabaseErrorFmt(SNotAvailable, {"Restore"});
}

bool TTARNEXDatabase::BackupInfo(const std::string&, std::string&, std::vector<std::string>&, double&) {
  CheckConnected();
  DatabaseErrorFmt(SNotAvailable, {"Reading backup files"});
}

}  // namespace tarnex
