// One open physical table as one database of a session sees it: the three
// files and their caches, the header copies, the lock bookkeeping and the
// transaction state, shared by every cursor of the session on the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/tarnexen/buffered_file.h"
#include "engine/tarnexlb/sparse_bitmap.h"

namespace tarnex {

class TTARNEXDatabaseManager;
class TTARNEXSessionManager;
class TTARNEXEngineManager;
class TTARNEXTableLockManager;
class TTARNEXDataFile;
class TTARNEXIndexFile;
class TTARNEXBlobFile;
class TTARNEXPassword;
class TTARNEXTableCipher;

// Runs body; when it fails after a lock was taken for it (took), unlock
// gives that lock back before the failure goes on to the caller.
template <typename Unlock, typename Body>
void GiveBackOnFailure(bool took, Unlock&& unlock, Body&& body) {
  try {
    body();
  } catch (...) {
    if (took) {
      try {
        unlock();
      } catch (...) {
        // The body's failure is the one to report; the lock goes with the table.
      }
    }
    throw;
  }
}

constexpr int32_t RECORD_LOCK_BITS = 8192;
constexpr int32_t SEMAPHORE_LOCK_BITS = 1024;

class TTARNEXTableManager : public TTARNEXBufferedFileOwner {
 public:
  TTARNEXTableManager(TTARNEXDatabaseManager* database, const std::string& tableName, const std::string& errorName,
                      bool exclusive, bool temporary);
  ~TTARNEXTableManager() override;
  TTARNEXTableManager(const TTARNEXTableManager&) = delete;
  TTARNEXTableManager& operator=(const TTARNEXTableManager&) = delete;

  // Opens the three files (recreating a missing index file), registers the
  // table in the lock file unless exclusive or marked read-only, reads and
  // optionally checks the headers. A failure leaves nothing open.
  void OpenTable(bool systemOpen, bool doHeaderChecks);
  void CloseTable(bool freeIfTemporary, bool systemOpen);
  // Creates the files of a new table: data file with fields and header
  // values set by the caller through the returned data file, an index file
  // with the default definitions, and a blob file when there are blob fields.
  void CreateFiles(bool hasBlobs);

  // ------------------------------------------------- owner of the files
  std::string GetTableName() const override { return FTableName; }
  std::string GetDatabaseName() const override;
  bool IsExclusiveUse() const override { return FExclusive; }
  bool InTransaction() const override { return FInTransaction; }
  void SetWrittenTo() override {
    FWrittenTo = true;
    ++FWriteCount;
  }
  bool GetWrittenTo() const override { return FWrittenTo; }
  // Writes that reached any of the three files so far: tells whether a
  // failed flush left something on disk.
  int64_t GetWriteCount() const { return FWriteCount; }
  TTARNEXUnitCipher* GetCipher() override;
  bool VerifyPassword(const TMD5Digest& checkValue) override;

  // ------------------------------------------------------------ state
  TTARNEXDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }
  TTARNEXSessionManager* GetSessionManager() const;
  TTARNEXEngineManager* GetEngineManager() const;
  const std::string& GetErrorTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
  bool IsOpen() const { return FIsOpen; }
  bool IsExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool IsTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool IsReadOnly() const { return FReadOnly; }
  bool IsMarkedReadOnly() const { return FMarkedReadOnly; }
  bool GetMissingIndex() const { return FMissingIndex; }
  void ClearMissingIndex() { FMissingIndex = false; }
  int16_t GetUseCount() const { return FUseCount; }
  int16_t GetClientUseCount() const { return FClientUseCount; }
  void IncClientUseCount() { ++FClientUseCount; }
  void DecClientUseCount() {
    if (FClientUseCount > 0) --FClientUseCount;
  }
  TTARNEXTableLockManager* GetTableLockManager() const { return FTableManagerLocks; }
  int32_t GetTableID() const;
  TTARNEXDataFile* GetDataFile() const { return FDataFile.get(); }
  TTARNEXIndexFile* GetIndexFile() const { return FIndexFile.get(); }
  TTARNEXBlobFile* GetBlobFile() const { return FBlobFile.get(); }
  bool HasBlobFile() const;
  const TTARNEXPassword* GetPassword() const { return FDataPassword.get(); }
  // Uses this password for a table being created (its cipher and check value).
  void SetCreatePassword(const TTARNEXPassword& password);

  // ------------------------------------------------------------ locks
  // Each returns whether change detection found the table changed.
  bool LockRecord(int32_t recordNumber);
  void UnlockRecord(int32_t recordNumber);
  void UnlockAll(bool transactionLocks);
  bool LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t number);
  bool UnlockSemaphore(int32_t number);
  void UnlockAllSemaphores();
  bool RecordIsLocked(int32_t recordNumber) const;
  bool TableIsLocked() const { return FTableLock || FTransactionTableLock; }
  // The read lock waits until the deadline (a tick count; 0: the read lock
  // timeout from now).
  bool ReadLockTable(int64_t deadline = 0);
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  // No lock-file locks at all: exclusive or marked read-only.
  bool TakesNoLocks() const { return FTableManagerLocks == nullptr; }

  // ------------------------------------------- transactions and caches
  void StartTransaction();
  void CommitTransaction(bool forceFlush, bool releaseLocks);
  void RollbackTransaction();
  void FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceOSFlush, bool forceBlobHeader,
                    bool forceIndexHeader);
  void FreeBuffers(bool adjustBuffers, bool reReadHeaders, bool reReadIndexDefinitions);
  void UpdateHeaderStamps(bool data, bool index, bool blob);
  void FlushOSBuffers();
  bool PerformChangeDetection();
  int32_t GetLastDataUpdateStamp() const;
  int32_t GetLastIndexUpdateStamp() const;
  int32_t GetLastBlobUpdateStamp() const;

  [[noreturn]] void RaiseError(uint16_t code) const;

 private:
  void SetFileNames(std::string& data, std::string& index, std::string& blob) const;
  void OpenIndexFile(const std::string& name);
  void CloseFiles();
  // Retry loop of record, table and semaphore locks: FLockRetries + 1
  // attempts, FLockWait ms apart, the table read lock dropped while waiting
  // and held again as before when the lock cannot be had.
  bool RetryLock(int64_t offset, int64_t length, bool& changed, bool withReadLock);

  TTARNEXDatabaseManager* FDatabaseManager;
  int16_t FUseCount = 0;
  int16_t FClientUseCount = 0;
  std::string FTableName;
  std::string FErrorTableName;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  TTARNEXTableLockManager* FTableManagerLocks = nullptr;
  TTARNEXSparseBitmap FRecordLocks{RECORD_LOCK_BITS};
  TTARNEXSparseBitmap FTransactionRecordLocks{RECORD_LOCK_BITS};
  bool FTableLock = false;
  bool FTransactionTableLock = false;
  TTARNEXSparseBitmap FSemaphoreLocks{SEMAPHORE_LOCK_BITS};
  std::unique_ptr<TTARNEXDataFile> FDataFile;
  std::unique_ptr<TTARNEXIndexFile> FIndexFile;
  std::unique_ptr<TTARNEXBlobFile> FBlobFile;
  bool FMissingIndex = false;
  bool FInTransaction = false;
  bool FWrittenTo = false;
  int64_t FWriteCount = 0;
  std::unique_ptr<TTARNEXPassword> FDataPassword;
  std::unique_ptr<TTARNEXTableCipher> FCipher;
  bool FReadLockTaken = false;
  bool FWriteLockTookTrans = false;
  bool FHeadersBehind = false;  // the data header was read again, the others not yet
};

}  // namespace tarnex
