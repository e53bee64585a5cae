/*
 * Manages one database folder for one session: a list of table managers kept in name order, the
 * folder's lock manager, and the state of at most one transaction. OpenTable and CloseTable share
 * managers by their use counts. An idle manager is deleted when closed unless FKeepTablesOpen or a
 * transaction holds it. A transaction covers either the whole database, under the lock manager's
 * transaction lock and over every open table, or only named tables started in ascending table ID
 * order. Commit and rollback walk CommitOrder; a commit that fails after writing reports
 * TARNEX_TRANSPARTIAL and keeps the transaction open.
 */
#include "engine/tarnexen/database_manager.h"

#include <algorithm>
#include <exception>

#include "engine/tarnexen/engine_events.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/os_file.h"
#include "engine/tarnexlb/os_system.h"

namespace tarnex {

namespace {

// Comparator for FTableManagers.Find; std::string::compare makes the match exact and
// case-sensitive, byte by byte.
int CompareTableToName(const TTARNEXTableManager* t, const std::string& name) {
  return t->GetTableName().compare(name);
}

// Plain table cursors count as client opens: neither a query source nor a
// result set, or both.
bool IsClientOpen(bool sourceTable, bool resultSet) { return sourceTable == resultSet; }

}  // namespace

TTARNEXDatabaseManager::TTARNEXDatabaseManager(TTARNEXSessionManager* session, const std::string& directory,
                                               const std::string& name)
    : FSessionManager(session), FName(CutUtf8(name, MAX_TABLENAME_SIZE)), FDirectory(directory) {
  // The lock manager below is given FInMemory, so it must be set first; the trimmed name is
  // matched to "Memory" ignoring ASCII case.
  FInMemory = SameAsciiText(TrimBlanks(FName), "Memory");
  // Opened in the constructor; if Open throws, no database object exists, and FReadOnly is
  // whatever the lock manager decided.
  FLockManager = std::make_unique<TTARNEXDatabaseLockManager>(GetEngineManager(), FDirectory, FInMemory,
                                                               GetProperDatabaseName());
  FLockManager->Open();
  FReadOnly = FLockManager->GetReadOnly();
}

TTARNEXDatabaseManager::~TTARNEXDatabaseManager() {
  try {
    // Rolls back any open transaction and closes every table before the list and the lock manager
    // go.
    Reset(true);
  } catch (...) {
    // Nothing can be reported from a database that goes away.
  }
  FTableManagers.Clear();
  FLockManager.reset();
  FCallbackDatabaseObject.reset();
}

TTARNEXEngineManager* TTARNEXDatabaseManager::GetEngineManager() const { return FSessionManager->GetEngineManager(); }

std::string TTARNEXDatabaseManager::GetProperDatabaseName() const {
  // Outside a server the folder names the database, e.g. directory "data/" gives "data"; an empty
  // directory falls back to FName.
  if (GetEngineManager()->FIsServer) return FName;
  std::string dir = ExcludeTrailingPathDelimiter(FDirectory);
  return dir.empty() ? FName : dir;
}

void TTARNEXDatabaseManager::RaiseError(uint16_t code, const std::string& tableName) const {
  GetEngineManager()->RaiseError(code, {.TableName = tableName, .DatabaseName = GetProperDatabaseName()});
}

void TTARNEXDatabaseManager::ListTableNames(std::vector<std::string>& list) const {
  GetEngineManager()->GetFileNames(FInMemory, FDirectory + "*" + GetEngineManager()->FDataExtension, list, false,
                                   false);
}

std::string TTARNEXDatabaseManager::NormalizeTableName(const std::string& name, bool temporary) const {
  std::string n(TrimBlanks(ExtractFileName(name)));
  const std::string& ext = temporary ? GetEngineManager()->FDataTempExtension : GetEngineManager()->FDataExtension;
  // Strips the extension for the kind of table asked for, ignoring ASCII case; a name no longer
  // than the extension is kept whole, so a name that is only the extension stays as it is.
  if (n.size() > ext.size() && SameAsciiText(std::string_view(n).substr(n.size() - ext.size()), ext))
    n.resize(n.size() - ext.size());
  // Cut on a character boundary: the name stays text wherever it is shown.
  return CutUtf8(n, MAX_TABLENAME_SIZE);
}

bool TTARNEXDatabaseManager::FindTable(const std::string& name, size_t& pos) const {
  return FTableManagers.Find<std::string>(name, CompareTableToName, pos);
}

bool TTARNEXDatabaseManager::TableExists(const std::string& name, bool openOnly, bool temporary) const {
  std::string n = NormalizeTableName(name, temporary);
  size_t pos;
  // A manager in the list counts only while IsOpen; otherwise, unless openOnly, the data file is
  // looked for, in memory or on disk as FInMemory says.
  if (FindTable(n, pos) && FTableManagers[pos]->IsOpen()) return true;
  if (openOnly) return false;
  const std::string& ext = temporary ? GetEngineManager()->FDataTempExtension : GetEngineManager()->FDataExtension;
  return GetEngineManager()->FileExists(FDirectory + n + ext, FInMemory, false);
}

void TTARNEXDatabaseManager::CheckNotReadOnly(const std::string& tableName) const {
  if (FReadOnly) RaiseError(TARNEX_OSEACCES, tableName);
}

TTARNEXTableManager* TTARNEXDatabaseManager::OpenTable(const std::string& name, const std::string& errorName,
                                                       bool doHeaderChecks, bool systemOpen, bool sourceTable,
                                                       bool resultSet, bool temporary, bool exclusive) {
  // Four paths follow: a system reopen of a listed manager, sharing a busy one, reusing an idle
  // one, or creating a new one.
  std::string tableName = NormalizeTableName(name, temporary);
  bool clientOpen = IsClientOpen(sourceTable, resultSet);
  size_t pos;
  if (FindTable(tableName, pos)) {
    TTARNEXTableManager* table = FTableManagers[pos];
    // A system open reuses the manager without touching exclusivity, client counts or the
    // transaction.
    if (systemOpen) {
      table->OpenTable(true, doHeaderChecks);
      return table;
    }
    bool inUse = table->GetUseCount() > 0;
    bool keptByTransaction = !inUse && table->InTransaction();
    if (inUse || keptByTransaction || FKeepTablesOpen) {
      // Traced case by case: in use with either side exclusive raises; idle but held by a
      // transaction never raises; idle and held only by FKeepTablesOpen raises when either side is
      // exclusive.
      if ((table->IsExclusive() || exclusive) && (inUse || !keptByTransaction))
        RaiseError(TARNEX_OSEACCES, errorName.empty() ? tableName : errorName);
      // A shared open keeps the manager's own exclusive and temporary flags.
      table->OpenTable(false, doHeaderChecks);
      if (clientOpen) table->IncClientUseCount();
      return table;
    }
    // No one holds this idle manager, so it takes the flags of the new request.
    table->SetExclusive(exclusive);
    table->SetTemporary(temporary);
    table->OpenTable(false, doHeaderChecks);
    if (clientOpen) table->IncClientUseCount();
    try {
      // Only whole-database transactions pull tables in here; result sets never join, and a
      // restricted transaction keeps to its listed tables.
      if (FInTransaction && !FRestrictedTransaction && !resultSet) table->StartTransaction();
    } catch (...) {
      // A table that cannot join the transaction is not opened: its counts
      // go back, and it is dropped as any idle table is at its close.
      try {
        CloseTable(table, false, false, sourceTable, resultSet);
      } catch (...) {
        // The failure to join is the one to report.
      }
      throw;
    }
    return table;
  }
  auto table = std::make_unique<TTARNEXTableManager>(this, tableName, errorName, exclusive, temporary);
  table->OpenTable(systemOpen, doHeaderChecks);
  try {
    if (!systemOpen && clientOpen) table->IncClientUseCount();
    if (FInTransaction && !FRestrictedTransaction && !resultSet) table->StartTransaction();
  } catch (...) {
    // The new manager is not in the list yet, so it is closed here and freed by the unique_ptr.
    table->CloseTable(false, systemOpen);
    throw;
  }
  // The position is looked up again after the open and the transaction start have run, and the
  // manager goes in there.
  FindTable(tableName, pos);
  TTARNEXTableManager* result = table.get();
  FTableManagers.Insert(pos, table.release());
  return result;
}

void TTARNEXDatabaseManager::CloseTable(TTARNEXTableManager* table, bool freeIfTemporary, bool force,
                                        bool sourceTable, bool resultSet) {
  int index = FTableManagers.IndexOf(table);
  // RaiseError does not return, so the index below is never negative; a null table reports an
  // empty name.
  if (index < 0) RaiseError(TARNEX_OSENOENT, table ? table->GetErrorTableName() : std::string());
  if (force) {
    // A forced close still leaves a manager that is used or in a transaction in the list.
    table->CloseTable(freeIfTemporary, true);
    if (table->GetUseCount() == 0 && !table->InTransaction()) FTableManagers.Delete(static_cast<size_t>(index));
    return;
  }
  // Closing is asked only of a manager that still has uses.
  if (table->GetUseCount() > 0) table->CloseTable(freeIfTemporary, false);
  bool clientOpen = IsClientOpen(sourceTable, resultSet);
  // An exclusive manager goes even when tables are kept open; a deleted manager gets no
  // DecClientUseCount.
  if (table->GetUseCount() == 0 && !table->InTransaction() && (!FKeepTablesOpen || table->IsExclusive())) {
    // The index is looked up again after the table's own close.
    FTableManagers.Delete(static_cast<size_t>(FTableManagers.IndexOf(table)));
  } else if (clientOpen) {
    table->DecClientUseCount();
  }
}

std::unique_ptr<TTARNEXTableManager> TTARNEXDatabaseManager::PrepareCreateTable(const std::string& name,
                                                                                bool exclusive, bool temporary) {
  std::string tableName = NormalizeTableName(name, temporary);
  CheckNotReadOnly(tableName);
  size_t pos;
  if (FindTable(tableName, pos)) {
    TTARNEXTableManager* existing = FTableManagers[pos];
    // A table in use or in a transaction cannot be replaced.
    if (existing->GetUseCount() > 0 || existing->InTransaction()) RaiseError(TARNEX_OSEACCES, tableName);
    // An idle manager kept open for this session goes; the new files replace it.
    existing->CloseTable(false, true);
    FTableManagers.Delete(pos);
  }
  // The new manager is not listed; AddCreatedTable must be called once its files exist.
  return std::make_unique<TTARNEXTableManager>(this, tableName, std::string(), exclusive, temporary);
}

TTARNEXTableManager* TTARNEXDatabaseManager::AddCreatedTable(std::unique_ptr<TTARNEXTableManager> table) {
  size_t pos;
  // Inserts at the position FindTable reports for the name.
  FindTable(table->GetTableName(), pos);
  TTARNEXTableManager* result = table.get();
  FTableManagers.Insert(pos, table.release());
  return result;
}

std::string TTARNEXDatabaseManager::GetTempTableName() const {
  // A name no table of this folder or of the registry uses; random bits keep
  // processes apart.
  std::string thread = std::to_string(std::llabs(GetCurrentThreadID())).substr(0, 5);
  // E.g. thread 123456789 and random 0A1B2C3D give "12345" + "0A1B2C3D" + "0"; each retry draws
  // new random bits and raises the counter until TableExists, checked against the temporary
  // extension, finds nothing.
  for (uint16_t counter = 0;; ++counter) {
    char random[16];
    std::snprintf(random, sizeof random, "%08X", static_cast<unsigned>(SecureRandom64() & 0xFFFFFFFFu));
    std::string name = thread + random + std::to_string(counter);
    if (!TableExists(name, false, true)) return name + GetEngineManager()->FDataTempExtension;
  }
}

void TTARNEXDatabaseManager::CloseUnusedTables() {
  // Walking from the end keeps Delete from shifting entries not yet visited.
  for (size_t i = FTableManagers.Count(); i-- > 0;) {
    TTARNEXTableManager* t = FTableManagers[i];
    if (t->GetUseCount() == 0 && !t->InTransaction()) {
      t->CloseTable(false, true);
      FTableManagers.Delete(i);
    }
  }
}

void TTARNEXDatabaseManager::AddCursor(TTARNEXDatabaseObject* cursor) { FCursorList.push_back(cursor); }

void TTARNEXDatabaseManager::RemoveCursor(TTARNEXDatabaseObject* cursor) {
  // Erases every entry equal to the pointer; an unknown pointer changes nothing.
  FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), cursor), FCursorList.end());
}

void TTARNEXDatabaseManager::AddStatementManager(TTARNEXDatabaseObject* statement) {
  FStatementManagerList.push_back(statement);
}

void TTARNEXDatabaseManager::RemoveStatementManager(TTARNEXDatabaseObject* statement) {
  FStatementManagerList.erase(std::remove(FStatementManagerList.begin(), FStatementManagerList.end(), statement),
                              FStatementManagerList.end());
}

void TTARNEXDatabaseManager::SetCursorEventHandlers(const TTARNEXDatabaseEventHandlers& handlers) {
  for (TTARNEXDatabaseObject* c : FCursorList) c->SetEventHandlers(handlers);
}

void TTARNEXDatabaseManager::SetStatementEventHandlers(const TTARNEXDatabaseEventHandlers& handlers) {
  for (TTARNEXDatabaseObject* s : FStatementManagerList) s->SetEventHandlers(handlers);
}

void TTARNEXDatabaseManager::SetEventHandlers(const TTARNEXDatabaseEventHandlers& handlers) {
  // Dropping the step and reporter makes the next DoSteppedProgress start fresh with the new
  // callback.
  FOnSteppedProgress = handlers.OnSteppedProgress;
  FOnLog = handlers.OnLog;
  FProgressStep.clear();
  FStepReporter.reset();
  SetCursorEventHandlers(handlers);
  SetStatementEventHandlers(handlers);
}

void TTARNEXDatabaseManager::DoSteppedProgress(const std::string& step, int64_t done, int64_t total) {
  if (!FOnSteppedProgress) return;
  // A new step text, or the same step run again after it finished, starts over.
  if (!FStepReporter || step != FProgressStep || FStepReporter->GetLastReported() == 100) {
    FProgressStep = step;
    FStepReporter = std::make_unique<TTARNEXProgressReporter>(
        FSessionManager->GetProgressPercent(), [this](int percent) { FOnSteppedProgress(FProgressStep, percent); });
  }
  FStepReporter->Update(done, total);
  // Finish runs once done reaches or passes total.
  if (done >= total) FStepReporter->Finish();
}

void TTARNEXDatabaseManager::DoLog(const std::string& message) const {
  if (FOnLog) FOnLog(message);
}

void TTARNEXDatabaseManager::Reset(bool resetCursors) {
  // The previous value is restored, not false, so a reset nested in another keeps IsResetting
  // true.
  bool was = FResetting;
  FResetting = true;
  try {
    if (FInTransaction) DoRollback();
    // Iterates over a copy, so a ResetObject that adds or removes list entries does not upset the
    // loop.
    for (TTARNEXDatabaseObject* s : std::vector<TTARNEXDatabaseObject*>(FStatementManagerList)) s->ResetObject();
    if (resetCursors) {
      for (TTARNEXDatabaseObject* c : std::vector<TTARNEXDatabaseObject*>(FCursorList)) c->ResetObject();
      // Backwards, for the same reason as in CloseUnusedTables.
      for (size_t i = FTableManagers.Count(); i-- > 0;) {
        FTableManagers[i]->CloseTable(false, true);
        FTableManagers.Delete(i);
      }
    }
  } catch (...) {
    FResetting = was;
    // Freed on failure too, so a failed reset leaves no callback object behind.
    FCallbackDatabaseObject.reset();
    throw;
  }
  FResetting = was;
  // Last: the rollback above may still have called a transaction trigger.
  FCallbackDatabaseObject.reset();
}

// ------------------------------------------------------------ transactions

namespace {

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  // {"A","B"} gives "A, B"; an empty list gives "none".
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text.empty() ? "none" : text;
}

std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

void TTARNEXDatabaseManager::FireTransactionTrigger(uint8_t type, const std::vector<std::string>& tables) {
  auto& events = GetEngineManager()->FEvents;
  // Nothing happens without a handler or while triggers are suppressed.
  if (!events.OnTransactionTrigger || FSuppressTriggers) return;
  bool inside = FSessionManager->GetInsideEngine();
  // The session is marked inside the engine while the handler runs, and the earlier value comes
  // back even if it throws.
  FSessionManager->SetInsideEngine(true);
  try {
    events.OnTransactionTrigger(type, FSessionManager, tables, this);
  } catch (...) {
    FSessionManager->SetInsideEngine(inside);
    throw;
  }
  FSessionManager->SetInsideEngine(inside);
}

std::vector<TTARNEXTableManager*> TTARNEXDatabaseManager::CommitOrder() const {
  std::vector<TTARNEXTableManager*> order;
  if (FRestrictedTransaction) {
    // Restricted tables were sorted by ascending ID, so they commit in descending ID order.
    order.assign(FTransactionTableManagers.rbegin(), FTransactionTableManagers.rend());
  } else {
    // Whole-database transactions commit listed managers from last to first, skipping any not in
    // the transaction.
    for (size_t i = FTableManagers.Count(); i-- > 0;)
      if (FTableManagers[i]->InTransaction()) order.push_back(FTableManagers[i]);
  }
  return order;
}

void TTARNEXDatabaseManager::EndTransaction() {
  // Only clears state; locks are released by the callers.
  FInTransaction = false;
  FRestrictedTransaction = false;
  FTransactionTableManagers.clear();
  FTransactionTables.clear();
  FCommittedTables.clear();
}

void TTARNEXDatabaseManager::StartTransaction(const std::vector<std::string>& tables) {
  // Silent no-op on a read-only database or while a transaction is open.
  if (FReadOnly || FInTransaction) return;
  std::vector<TTARNEXTableManager*> started;
  bool databaseLocked = false;
  FCommittedTables.clear();
  try {
    FTransactionTables = tables;
    if (!tables.empty()) {
      FRestrictedTransaction = true;
      FTransactionTableManagers.clear();
      for (const std::string& t : tables) {
        std::string name = NormalizeTableName(t);
        size_t pos;
        if (!FindTable(name, pos) || !FTableManagers[pos]->IsOpen())
          OpenTable(name, std::string(), true, true, false, false, false, false);
        // A table named twice, or under two spellings that normalize alike, is added once.
        if (FindTable(name, pos) &&
            std::find(FTransactionTableManagers.begin(), FTransactionTableManagers.end(), FTableManagers[pos]) ==
                FTransactionTableManagers.end())
          FTransactionTableManagers.push_back(FTableManagers[pos]);
      }
      // Ascending table IDs keep two restricted transactions from deadlocking.
      std::stable_sort(FTransactionTableManagers.begin(), FTransactionTableManagers.end(),
                       [](const TTARNEXTableManager* a, const TTARNEXTableManager* b) {
                         return a->GetTableID() < b->GetTableID();
                       });
      for (TTARNEXTableManager* t : FTransactionTableManagers) {
        t->StartTransaction();
        started.push_back(t);
      }
    } else {
      FRestrictedTransaction = false;
      // The database transaction lock is taken before any table starts.
      FLockManager->TransLockDatabase();
      databaseLocked = true;
      for (TTARNEXTableManager* t : FTableManagers) {
        if (!t->IsOpen()) continue;
        t->StartTransaction();
      }
    }
    // Set before the trigger runs, so tables it opens join through OpenTable.
    FInTransaction = true;
    FireTransactionTrigger(TRANSACTION_START_TRIGGER, tables);
  } catch (...) {
    // Tables the trigger opened joined the transaction too.
    std::vector<TTARNEXTableManager*> undo = FRestrictedTransaction ? started : CommitOrder();
    // Undone in reverse order of starting.
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
      try {
        (*it)->RollbackTransaction();
      } catch (...) {
        // The start failure is the one reported.
      }
    }
    if (databaseLocked) {
      try {
        FLockManager->TransUnlockDatabase();
      } catch (...) {
        // As above.
      }
    }
    // Clears FRestrictedTransaction and the lists whichever branch failed.
    EndTransaction();
    throw;
  }
}

void TTARNEXDatabaseManager::CommitTransaction(bool forceFlush, bool releaseLocks) {
  if (FReadOnly || !FInTransaction) return;
  // Whole-database commits hold the database write lock for the whole loop.
  if (!FRestrictedTransaction) FLockManager->TransWriteLockDatabase();
  std::vector<TTARNEXTableManager*> order = CommitOrder();
  std::vector<std::string> failedPart;  // the table that failed, when it wrote part of its changes
  std::exception_ptr failure;
  size_t next = 0;
  for (; next < order.size(); ++next) {
    TTARNEXTableManager* t = order[next];
    if (!t->InTransaction()) continue;  // written by an earlier, failed commit
    // A write count that changes during the commit shows the table reached the disk.
    int64_t writes = t->GetWriteCount();
    try {
      t->CommitTransaction(forceFlush, releaseLocks);
    } catch (...) {
      failure = std::current_exception();
      if (t->GetWriteCount() != writes) failedPart.push_back(t->GetTableName());
      break;
    }
    if (t->GetWriteCount() != writes) FCommittedTables.push_back(t->GetTableName());
  }
  // The write lock is released even after a failure; the first failure stays the one reported.
  if (!FRestrictedTransaction) {
    try {
      FLockManager->TransWriteUnlockDatabase();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) {
    // The transaction stays open for what was not written. Once anything
    // reached the disk the caller must learn exactly what, since neither
    // a retry nor a rollback can make the commit all or nothing again.
    if (FCommittedTables.empty() && failedPart.empty()) std::rethrow_exception(failure);
    std::vector<std::string> pending;
    // E.g. order A, B, C with A written: if B fails before writing, the text is "written: A; not
    // written: B, C"; if B wrote part, "written: A; written in part: B; not written: C".
    for (size_t i = failedPart.empty() ? next : next + 1; i < order.size(); ++i)
      if (order[i]->InTransaction()) pending.push_back(order[i]->GetTableName());
    std::string message = "written: " + JoinNames(FCommittedTables);
    if (!failedPart.empty()) message += "; written in part: " + JoinNames(failedPart);
    message += "; not written: " + JoinNames(pending) + "; " + ErrorText(failure);
    // The partly written table is kept so a later RollbackTransaction names it as written.
    if (!failedPart.empty()) FCommittedTables.push_back(failedPart.front());
    GetEngineManager()->RaiseError(TARNEX_TRANSPARTIAL,
                                   {.Message = message, .DatabaseName = GetProperDatabaseName()});
  }
  if (!FRestrictedTransaction && releaseLocks) FLockManager->TransUnlockDatabase();
  // Without releaseLocks the transaction stays open and only the written list is cleared.
  if (releaseLocks) {
    // Copied first, since EndTransaction clears the list the trigger is given.
    std::vector<std::string> tables = FTransactionTables;
    EndTransaction();
    FireTransactionTrigger(TRANSACTION_COMMIT_TRIGGER, tables);
    CloseUnusedTables();
  } else {
    FCommittedTables.clear();
  }
}

void TTARNEXDatabaseManager::DoRollback() {
  if (FReadOnly || !FInTransaction) return;
  std::exception_ptr failure;
  // Every table is rolled back even after one throws; only the first error is kept.
  for (TTARNEXTableManager* t : CommitOrder()) {
    try {
      t->RollbackTransaction();
    } catch (...) {
      // The other tables are rolled back all the same.
      if (!failure) failure = std::current_exception();
    }
  }
  if (!FRestrictedTransaction) {
    try {
      FLockManager->TransUnlockDatabase();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  std::vector<std::string> tables = FTransactionTables;
  EndTransaction();
  // The trigger fires and unused tables close before any error is rethrown.
  FireTransactionTrigger(TRANSACTION_ROLLBACK_TRIGGER, tables);
  CloseUnusedTables();
  if (failure) std::rethrow_exception(failure);
}

void TTARNEXDatabaseManager::RollbackTransaction() {
  if (FReadOnly || !FInTransaction) return;
  // Copied because DoRollback clears FCommittedTables; if DoRollback throws, its error is raised
  // instead of the partial report.
  std::vector<std::string> written = FCommittedTables;
  DoRollback();
  if (!written.empty()) {
    // Not a rollback of the whole transaction: say what stayed written.
    GetEngineManager()->RaiseError(
        TARNEX_TRANSPARTIAL,
        {.Message = "rolled back only what was not yet written; written: " + JoinNames(written),
         .DatabaseName = GetProperDatabaseName()});
  }
}

void TTARNEXDatabaseManager::CheckTransaction() {
  // Commits with a forced flush and releases locks, so the transaction is ended unless the commit
  // throws.
  if (FInTransaction) CommitTransaction(true, true);
}

}  // namespace tarnex
