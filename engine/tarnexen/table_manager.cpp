#include "engine/tarnexen/table_manager.h"

#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/cipher.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexen/password.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexlb/os_system.h"

namespace tarnex {

TTARNEXIndexDefinition TextIndexDefaultDefinition() {
  TTARNEXIndexDefinition d;
  d.IndexName = TEXT_INDEX_NAME;
  d.KeySize = TEXT_KEY_SIZE;
  d.KeyCompressionType = BOTH_COMPRESS;
  d.NoKeyStatistics = true;
  return d;
}

TTARNEXTableManager::TTARNEXTableManager(TTARNEXDatabaseManager* database, const std::string& tableName,
                                         const std::string& errorName, bool exclusive, bool temporary)
    : FDatabaseManager(database),
      FTableName(CutUtf8(tableName, MAX_TABLENAME_SIZE)),
      FErrorTableName(errorName),
      FExclusive(exclusive),
      FTemporary(temporary) {
  TTARNEXEngineManager* engine = GetEngineManager();
  bool inMemory = database->GetInMemory();
  FDataPassword = std::make_unique<TTARNEXPassword>(database->GetSessionManager());
  FDataFile = std::make_unique<TTARNEXDataFile>(this, engine, inMemory);
  FIndexFile = std::make_unique<TTARNEXIndexFile>(this, engine, inMemory);
  FBlobFile = std::make_unique<TTARNEXBlobFile>(this, engine, inMemory);
}

TTARNEXTableManager::~TTARNEXTableManager() {
  try {
    if (FIsOpen) {
      FUseCount = 0;
      CloseTable(false, true);
    }
  } catch (...) {
    // A table that goes away cannot report anything more.
  }
}

TTARNEXSessionManager* TTARNEXTableManager::GetSessionManager() const { return FDatabaseManager->GetSessionManager(); }
TTARNEXEngineManager* TTARNEXTableManager::GetEngineManager() const { return FDatabaseManager->GetEngineManager(); }
std::string TTARNEXTableManager::GetDatabaseName() const { return FDatabaseManager->GetProperDatabaseName(); }

void TTARNEXTableManager::RaiseError(uint16_t code) const {
  GetEngineManager()->RaiseError(code, {.TableName = GetErrorTableName(), .DatabaseName = GetDatabaseName()});
}

int32_t TTARNEXTableManager::GetTableID() const { return FTableManagerLocks ? FTableManagerLocks->GetTableID() : 0; }

bool TTARNEXTableManager::HasBlobFile() const { return FBlobFile && FBlobFile->IsOpen(); }

TTARNEXUnitCipher* TTARNEXTableManager::GetCipher() { return FCipher.get(); }

bool TTARNEXTableManager::VerifyPassword(const TMD5Digest& checkValue) {
  const TTARNEXPassword* found = GetSessionManager()->CheckForDigest(checkValue);
  if (!found) return false;
  FDataPassword->Copy(*found);
  FCipher = std::make_unique<TTARNEXTableCipher>(*GetEngineManager(), *FDataPassword);
  return true;
}

void TTARNEXTableManager::SetCreatePassword(const TTARNEXPassword& password) {
  FDataPassword->Copy(password);
  FCipher = std::make_unique<TTARNEXTableCipher>(*GetEngineManager(), *FDataPassword);
}

void TTARNEXTableManager::SetFileNames(std::string& data, std::string& index, std::string& blob) const {
  TTARNEXEngineManager* e = GetEngineManager();
  std::string base = FDatabaseManager->GetDirectory() + FTableName;
  data = base + (FTemporary ? e->FDataTempExtension : e->FDataExtension);
  index = base + (FTemporary ? e->FIndexTempExtension : e->FIndexExtension);
  blob = base + (FTemporary ? e->FBlobTempExtension : e->FBlobExtension);
}

void TTARNEXTableManager::OpenIndexFile(const std::string& name) {
  bool readOnly = FReadOnly;
  FIndexFile->SetDataFile(FDataFile.get());
  if (!FIndexFile->Exists(name)) {
    // Only a truly missing index file is made anew; the first cursor rebuilds it.
    FIndexFile->CreateFile(name, false, FTemporary);
    FIndexFile->SetIndexDefinition(TEXT_INDEX_POS, TextIndexDefaultDefinition());
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteDefinitions();
    FIndexFile->CloseFile();
    FMissingIndex = true;
  }
  // A file that exists but cannot be read stays as it is, for repair.
  FIndexFile->OpenFile(name, FExclusive, readOnly, false, FTemporary);
}

void TTARNEXTableManager::OpenTable(bool systemOpen, bool doHeaderChecks) {
  if (!systemOpen) ++FUseCount;
  if (FIsOpen) return;
  try {
    std::string dataName, indexName, blobName;
    SetFileNames(dataName, indexName, blobName);
    FReadOnly = FDatabaseManager->GetReadOnly();
    FDataFile->OpenFile(dataName, FExclusive, FReadOnly, false, FTemporary);
    OpenIndexFile(indexName);
    if (FDataFile->GetBlobFieldCount() > 0) {
      FBlobFile->SetBlockSize(FDataFile->GetBlobBlockSize());
      FBlobFile->OpenFile(blobName, FExclusive, FReadOnly, false, FTemporary);
    }
    FReadOnly = FReadOnly || FDataFile->IsReadOnly() || FIndexFile->IsReadOnly() ||
                (FBlobFile->IsOpen() && FBlobFile->IsReadOnly());
    FMarkedReadOnly = FDataFile->IsMarkedReadOnly() || FIndexFile->IsMarkedReadOnly() ||
                      (FBlobFile->IsOpen() && FBlobFile->IsMarkedReadOnly());
    if (FMarkedReadOnly) FReadOnly = true;
    if (!FExclusive && !FMarkedReadOnly && FDatabaseManager->GetLockManager())
      FTableManagerLocks = FDatabaseManager->GetLockManager()->AddTable(FTableName);
    bool locked = FTableManagerLocks && FTableManagerLocks->ReadLock();
    try {
      // Headers read under the read lock are consistent with each other.
      FDataFile->ReadHeader();
      FIndexFile->ReadHeader();
      if (FBlobFile->IsOpen()) FBlobFile->ReadHeader();
      if (doHeaderChecks) {
        FDataFile->CheckHeader();
        FIndexFile->CheckHeader();
        if (FBlobFile->IsOpen()) FBlobFile->CheckHeader();
      }
    } catch (...) {
      if (locked) FTableManagerLocks->ReadUnlock();
      throw;
    }
    if (locked) FTableManagerLocks->ReadUnlock();
    FIsOpen = true;
  } catch (...) {
    CloseFiles();
    FTableManagerLocks = nullptr;
    if (!systemOpen) --FUseCount;
    throw;
  }
}

void TTARNEXTableManager::CloseFiles() {
  FIndexFile->CloseFile();
  FBlobFile->CloseFile();
  FDataFile->CloseFile();
  FMissingIndex = false;
  FWrittenTo = false;
  FIsOpen = false;
}

void TTARNEXTableManager::CloseTable(bool freeIfTemporary, bool systemOpen) {
  if (!FIsOpen) return;
  if (!systemOpen && FUseCount > 0) --FUseCount;
  if (FUseCount > 0 || FInTransaction) return;
  try {
    RollbackTransaction();
  } catch (...) {
    // Closing goes on; the rollback's failure changes nothing on disk.
  }
  if (FExclusive && !FReadOnly) {
    if (FTemporary && freeIfTemporary) {
      // Nothing of a discarded temporary table is worth writing.
      FDataFile->FreeBuffers();
      FIndexFile->FreeBuffers();
      FBlobFile->FreeBuffers();
    } else {
      FlushBuffers(false, false, false, false, false);
    }
  }
  try {
    UnlockAll(false);
    UnlockAll(true);
    UnlockAllSemaphores();
    if (FTableManagerLocks) {
      FTableManagerLocks->ReadUnlock();
      FTableManagerLocks->WriteUnlock(true);
    }
  } catch (...) {
    // The locks go with the files below in any case.
  }
  if (FDatabaseManager->GetKeepTablesOpen() && !systemOpen && !FExclusive) return;
  bool deleteFiles = FTemporary && freeIfTemporary;
  std::string dataName, indexName, blobName;
  SetFileNames(dataName, indexName, blobName);
  CloseFiles();
  if (deleteFiles) {
    TTARNEXEngineManager* e = GetEngineManager();
    bool mem = FDatabaseManager->GetInMemory();
    e->DeleteFile(dataName, mem);
    e->DeleteFile(indexName, mem);
    e->DeleteFile(blobName, mem);
  }
}

void TTARNEXTableManager::CreateFiles(bool hasBlobs) {
  std::string dataName, indexName, blobName;
  SetFileNames(dataName, indexName, blobName);
  FDataFile->CreateFile(dataName, false, FTemporary);
  FIndexFile->SetDataFile(FDataFile.get());
  FIndexFile->CreateFile(indexName, false, FTemporary);
  FIndexFile->SetIndexDefinition(TEXT_INDEX_POS, TextIndexDefaultDefinition());
  if (hasBlobs) FBlobFile->CreateFile(blobName, false, FTemporary);
  FIsOpen = true;
  FUseCount = 1;
}

// ------------------------------------------------------------------- locks

bool TTARNEXTableManager::RetryLock(int64_t offset, int64_t length, bool& changed, bool withReadLock) {
  TTARNEXSessionManager* session = GetSessionManager();
  // The caller's read lock (its own, or one that its write lock stands in
  // for) ends as it was; one taken here stays for the running operation
  // only when the lock is had. All waits for it share one read lock timeout.
  bool heldBefore = FTableManagerLocks && FTableManagerLocks->IsReadLocked();
  bool wantRead = heldBefore || (withReadLock && !session->GetStrictChangeDetection());
  int64_t deadline = TTARNEXDatabaseLockManager::Deadline(GetEngineManager()->FReadLockTimeout);
  if (wantRead) changed = ReadLockTable(deadline) || changed;
  for (int failures = 0;;) {
    if (FDataFile->LockRegion(offset, length, false)) return true;
    // Let writers through while waiting: whoever holds the lock may need to
    // write before letting it go.
    if (FTableManagerLocks && FTableManagerLocks->IsReadLocked()) FTableManagerLocks->ReadUnlock();
    if (++failures > session->GetLockRetries()) {
      if (heldBefore) changed = ReadLockTable(deadline) || changed;
      return false;
    }
    SleepMS(session->GetLockWait());
    if (wantRead) changed = ReadLockTable(deadline) || changed;
  }
}

bool TTARNEXTableManager::LockRecord(int32_t recordNumber) {
  if (FTableLock || FTransactionTableLock) return false;
  if (recordNumber <= 0 || FRecordLocks.BitSet(recordNumber)) RaiseError(TARNEX_RECLOCKFAILED);
  bool changed = false;
  if (!FTransactionRecordLocks.BitSet(recordNumber)) {
    if (!RetryLock(GetEngineManager()->FRecordLockByte - recordNumber, 1, changed, true))
      RaiseError(TARNEX_RECLOCKFAILED);
  }
  if (FRecordLocks.GetBitCount() < recordNumber) FRecordLocks.SetBitCount(recordNumber);
  FRecordLocks.SetBit(recordNumber);
  FTransactionRecordLocks.ClearBit(recordNumber);
  return changed;
}

void TTARNEXTableManager::UnlockRecord(int32_t recordNumber) {
  if (FTableLock || FTransactionTableLock) return;
  if (recordNumber <= 0 || (!FRecordLocks.BitSet(recordNumber) && !FTransactionRecordLocks.BitSet(recordNumber)))
    RaiseError(TARNEX_UNLOCKFAILED);
  if (FInTransaction) {
    // The byte stays locked until the transaction ends.
    if (FTransactionRecordLocks.GetBitCount() < recordNumber) FTransactionRecordLocks.SetBitCount(recordNumber);
    FTransactionRecordLocks.SetBit(recordNumber);
  } else {
    if (!FDataFile->LockRegion(GetEngineManager()->FRecordLockByte - recordNumber, 1, true))
      RaiseError(TARNEX_UNLOCKFAILED);
    FTransactionRecordLocks.ClearBit(recordNumber);
  }
  FRecordLocks.ClearBit(recordNumber);
}

void TTARNEXTableManager::UnlockAll(bool transactionLocks) {
  TTARNEXSparseBitmap& bitmap = transactionLocks ? FTransactionRecordLocks : FRecordLocks;
  for (int32_t r = bitmap.NextBitSet(0); r > 0; r = bitmap.NextBitSet(r)) UnlockRecord(r);
  if (transactionLocks ? FTransactionTableLock : FTableLock) UnlockTable();
}

bool TTARNEXTableManager::LockTable() {
  if (FTableLock || FRecordLocks.TotalBitsSet() > 0 || FTransactionRecordLocks.TotalBitsSet() > 0)
    RaiseError(TARNEX_LOCKED);
  bool changed = false;
  bool tookRead = false;
  TTARNEXEngineManager* e = GetEngineManager();
  if (!FTransactionTableLock) {
    bool wasRead = FTableManagerLocks && FTableManagerLocks->IsReadLocked();
    if (!RetryLock(e->FRecordLockByte - e->FRecordLockRange, e->FRecordLockRange, changed, true))
      RaiseError(TARNEX_LOCKED);
    tookRead = !wasRead && FTableManagerLocks && FTableManagerLocks->IsReadLocked();
  }
  if (!FTableManagerLocks || FTableManagerLocks->GetLockStates() == 0) changed = PerformChangeDetection() || changed;
  // The table lock keeps every writer out from here on; a read lock taken
  // while waiting for it is not needed any more.
  if (tookRead) ReadUnlockTable();
  // Locked again inside the transaction: held past its end, like a record
  // locked again.
  FTransactionTableLock = false;
  FTableLock = true;
  return changed;
}

void TTARNEXTableManager::UnlockTable() {
  if (!FTableLock && !FTransactionTableLock) RaiseError(TARNEX_UNLOCKFAILED);
  if (FInTransaction) {
    FTransactionTableLock = true;
  } else {
    TTARNEXEngineManager* e = GetEngineManager();
    if (!FDataFile->LockRegion(e->FRecordLockByte - e->FRecordLockRange, e->FRecordLockRange, true))
      RaiseError(TARNEX_UNLOCKFAILED);
    FTransactionTableLock = false;
  }
  FTableLock = false;
}

bool TTARNEXTableManager::LockSemaphore(int32_t number) {
  if (number < 1 || number > SEMAPHORE_LOCK_BITS) return false;
  bool changed = false;
  // Semaphores guard nothing of the table's contents: no read lock meanwhile.
  if (!RetryLock(GetEngineManager()->FSemaphoreLockByte - number, 1, changed, false)) return false;
  FSemaphoreLocks.SetBit(number);
  return true;
}

bool TTARNEXTableManager::UnlockSemaphore(int32_t number) {
  // The sessions of a process share the descriptor that holds the byte, so
  // only our own bookkeeping tells whose semaphore it is.
  if (number < 1 || number > SEMAPHORE_LOCK_BITS || !FSemaphoreLocks.BitSet(number)) return false;
  if (!FDataFile->LockRegion(GetEngineManager()->FSemaphoreLockByte - number, 1, true)) return false;
  FSemaphoreLocks.ClearBit(number);
  return true;
}

void TTARNEXTableManager::UnlockAllSemaphores() {
  for (int32_t n = FSemaphoreLocks.NextBitSet(0); n > 0; n = FSemaphoreLocks.NextBitSet(n)) UnlockSemaphore(n);
}

bool TTARNEXTableManager::RecordIsLocked(int32_t recordNumber) const {
  return recordNumber > 0 && (FRecordLocks.BitSet(recordNumber) || FTableLock);
}

bool TTARNEXTableManager::ReadLockTable(int64_t deadline) {
  if (!FTableManagerLocks || FTableLock) return false;
  if (!FTableManagerLocks->ReadLock(deadline)) return false;
  bool changed = false;
  GiveBackOnFailure(true, [&] { FTableManagerLocks->ReadUnlock(); }, [&] { changed = PerformChangeDetection(); });
  return changed;
}

void TTARNEXTableManager::ReadUnlockTable() {
  // Also under a table lock: a read lock taken before it must not outlive
  // the operation that took it.
  if (!FTableManagerLocks) return;
  FTableManagerLocks->ReadUnlock();
}

bool TTARNEXTableManager::WriteLockTable() {
  // Also under a table lock: it keeps other writers from the records, but
  // only the transaction byte keeps a transaction's cached view of the table
  // true, and only the write region keeps readers from half a change.
  if (!FTableManagerLocks) return false;
  bool withTransByte = !FInTransaction;
  if (!FTableManagerLocks->WriteLock(withTransByte)) return false;
  if (!withTransByte) return false;  // the transaction already guarantees that nobody else wrote
  bool changed = false;
  GiveBackOnFailure(true, [&] { FTableManagerLocks->WriteUnlock(true); }, [&] { changed = PerformChangeDetection(); });
  return changed;
}

void TTARNEXTableManager::WriteUnlockTable() {
  if (!FTableManagerLocks) return;
  // A read lock given back after the write lock may follow another writer:
  // whoever holds it must see that writer's changes.
  if (FTableManagerLocks->WriteUnlock(!FInTransaction)) PerformChangeDetection();
}

// ------------------------------------------------ transactions and caches

bool TTARNEXTableManager::PerformChangeDetection() {
  // Once the new data header is in, the other headers must follow before
  // the change counts as seen: a failure in between is caught up next time.
  if (!FDataFile->CheckForChanges() && !FHeadersBehind) return false;
  FHeadersBehind = true;
  FDataFile->FreeBuffers();
  FIndexFile->ReadHeader();
  FIndexFile->FreeBuffers();
  if (FBlobFile->IsOpen()) {
    FBlobFile->ReadHeader();
    FBlobFile->FreeBuffers();
  }
  FHeadersBehind = false;
  return true;
}

void TTARNEXTableManager::FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceOSFlush,
                                       bool forceBlobHeader, bool forceIndexHeader) {
  TTARNEXTableFlushOptions options;
  options.ForceDataHeader = forceDataHeader;
  options.ForceIndexHeader = forceIndexHeader;
  options.ForceBlobHeader = forceBlobHeader;
  options.ForceOSFlush = forceOSFlush;
  options.SessionForceFlush = GetSessionManager()->GetForceBufferFlush();
  options.AdjustBuffers = adjustBuffers;
  options.ReadOnly = FReadOnly;
  options.InTransaction = FInTransaction;
  FlushTableFiles(*FDataFile, FIndexFile.get(), FBlobFile->IsOpen() ? FBlobFile.get() : nullptr, options);
}

void TTARNEXTableManager::FreeBuffers(bool adjustBuffers, bool reReadHeaders, bool reReadIndexDefinitions) {
  FDataFile->FreeBuffers();
  FIndexFile->FreeBuffers();
  if (FBlobFile->IsOpen()) FBlobFile->FreeBuffers();
  if (adjustBuffers) {
    FDataFile->AdjustBuffers();
    FIndexFile->AdjustBuffers();
    if (FBlobFile->IsOpen()) FBlobFile->AdjustBuffers();
  }
  if (reReadHeaders) {
    FDataFile->ReadHeader();
    FIndexFile->ReadHeader();
    if (reReadIndexDefinitions) FIndexFile->ReadIndexes();
    if (FBlobFile->IsOpen()) FBlobFile->ReadHeader();
  }
}

void TTARNEXTableManager::UpdateHeaderStamps(bool data, bool index, bool blob) {
  if (data) FDataFile->UpdateHeaderStamp();
  if (index) FIndexFile->UpdateHeaderStamp();
  if (blob && FBlobFile->IsOpen()) FBlobFile->UpdateHeaderStamp();
}

void TTARNEXTableManager::FlushOSBuffers() {
  if (FReadOnly || GetSessionManager()->GetForceBufferFlush()) return;
  FDataFile->Flush();
  FIndexFile->Flush();
  if (FBlobFile->IsOpen()) FBlobFile->Flush();
}

int32_t TTARNEXTableManager::GetLastDataUpdateStamp() const { return FDataFile->GetLastUpdateStamp(); }
int32_t TTARNEXTableManager::GetLastIndexUpdateStamp() const { return FIndexFile->GetLastUpdateStamp(); }
int32_t TTARNEXTableManager::GetLastBlobUpdateStamp() const {
  return FBlobFile->IsOpen() ? FBlobFile->GetLastUpdateStamp() : 0;
}

void TTARNEXTableManager::StartTransaction() {
  if (FReadOnly || FInTransaction) return;
  // Deferred writes of an exclusive table go out first, so a rollback
  // returns to exactly this state.
  if (FExclusive) FlushBuffers(false, false, false, false, false);
  if (FTableManagerLocks) {
    if (FDatabaseManager->GetRestrictedTransaction()) {
      if (FTableManagerLocks->TransLock()) PerformChangeDetection();
    } else {
      // The database transaction lock covers this table's byte, also for a
      // table registered after it was taken.
      FTableManagerLocks->SetTransLocked(true);
      PerformChangeDetection();
    }
  }
  FInTransaction = true;
}

void TTARNEXTableManager::CommitTransaction(bool forceFlush, bool releaseLocks) {
  if (!FInTransaction) return;
  FInTransaction = false;
  bool restricted = FDatabaseManager->GetRestrictedTransaction() && FTableManagerLocks;
  try {
    if (restricted) FTableManagerLocks->WriteLock(false);
    try {
      FlushBuffers(releaseLocks, false, forceFlush, false, false);
    } catch (...) {
      if (restricted) FTableManagerLocks->WriteUnlock(false);
      throw;
    }
    if (restricted) {
      FTableManagerLocks->WriteUnlock(false);
      if (releaseLocks) FTableManagerLocks->TransUnlock();
    }
  } catch (...) {
    FInTransaction = true;
    throw;
  }
  if (releaseLocks) UnlockAll(true);
  else FInTransaction = true;
}

void TTARNEXTableManager::RollbackTransaction() {
  if (!FInTransaction) return;
  FInTransaction = false;
  FreeBuffers(true, true, true);
  UnlockAll(true);
  if (FDatabaseManager->GetRestrictedTransaction() && FTableManagerLocks) FTableManagerLocks->TransUnlock();
}

}  // namespace tarnex
