// The lock file of a database folder and the byte-range locks that sessions
// and processes coordinate with: lock-file locks, table read, write and
// transaction locks, and the database-wide transaction and commit locks.
// Every lock byte lies far beyond the end of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tarnexen/engine_file.h"

namespace tarnex {

class TTARNEXEngineManager;
class TTARNEXDatabaseLockManager;

constexpr int MAX_LOCK_FILE_TABLES = 4096;

// Lock state bits of a table lock manager.
constexpr uint8_t lsReadLocked = 1;
constexpr uint8_t lsWriteLocked = 2;
constexpr uint8_t lsTransLocked = 4;

// One table's entry in the lock file; its position is the table ID.
class TTARNEXTableLockManager {
 public:
  TTARNEXTableLockManager(TTARNEXDatabaseLockManager* lockManager, int32_t tableID, std::string tableName);

  // Takes the table read lock unless a read, write or transaction lock is
  // held already (then false, nothing taken). 10225 when it cannot be had
  // by the deadline (a tick count; 0: the read lock timeout from now).
  bool ReadLock(int64_t deadline = 0);
  void ReadUnlock();
  // Takes the table write lock, first the table's transaction byte when
  // asked and not held. Returns whether it took the transaction byte; false
  // without taking anything when the write lock is held already. 10227.
  // A read lock of this table lock manager is replaced by the write lock
  // and taken again when the write lock is released. All of it waits one
  // write lock timeout at most: when the write lock cannot be had, the read
  // lock is taken back within that time, or 10225 says it is lost.
  bool WriteLock(bool withTransByte);
  // Returns whether it took a replaced read lock again. 10228 (10225 when
  // the read lock cannot be had again).
  bool WriteUnlock(bool withTransByte);
  // The table's transaction byte. 10229 / 10230.
  bool TransLock();
  void TransUnlock();
  // Marks the transaction byte as held by the database transaction lock.
  void SetTransLocked(bool value) { FLockStates = value ? (FLockStates | lsTransLocked) : (FLockStates & ~lsTransLocked); }

  int32_t GetTableID() const { return FTableID; }
  const std::string& GetTableName() const { return FTableName; }
  uint8_t GetLockStates() const { return FLockStates; }
  bool IsReadLocked() const { return FLockStates & lsReadLocked; }
  bool IsWriteLocked() const { return FLockStates & lsWriteLocked; }
  bool IsTransLocked() const { return FLockStates & lsTransLocked; }
  // Byte positions of this table's locks.
  int64_t ReadLockFirstByte() const;
  int64_t WriteLockFirstByte() const;
  int64_t TransLockByte() const;

 private:
  friend class TTARNEXDatabaseLockManager;
  [[noreturn]] void Raise(uint16_t code, const std::string& message = std::string());

  TTARNEXDatabaseLockManager* FLockManager;
  int32_t FTableID;
  std::string FTableName;
  uint8_t FLockStates = 0;
  int32_t FReadLockSlot = 0;
  bool FReadReplaced = false;  // the write lock took the place of a read lock
};

class TTARNEXDatabaseLockManager {
 public:
  // databaseName is the name used in error messages.
  TTARNEXDatabaseLockManager(TTARNEXEngineManager* engineManager, std::string directory, bool inMemory,
                             std::string databaseName);
  ~TTARNEXDatabaseLockManager();

  // Opens the lock file, creating it (whole, under a private name, then
  // linked into place; where links are refused, empty in place and then
  // written under the lock-file write lock) when the folder has none.
  // Waits up to the read lock timeout for a transient failure. A lock file
  // that cannot be written makes the database read-only; its locks are
  // still taken where the file can be read. One that cannot even be read
  // makes it read-only at once, without locks.
  void Open();
  void Close();

  // Lock-file locks (fixed 90-second timeout). 10221..10224.
  void ReadLockFile();
  void ReadUnlockFile();
  void WriteLockFile();
  void WriteUnlockFile();

  // The table list.
  void ReadTables();
  void WriteTables();
  // Fills an empty list with the data files of the folder.
  void PopulateTables();
  // Index in the list, or -1.
  int FindTable(const std::string& name) const;
  // The entry of a table, appended (with the next ID) when new; nullptr for
  // a new one in a read-only database, which cannot write the list. 9480
  // when the folder holds 4096 tables already.
  TTARNEXTableLockManager* AddTable(const std::string& name);
  void CheckTableLimit() const;

  // Lock primitives: poll until the lock is had or timeoutSeconds passed.
  bool ReadLock(int32_t& slot, int timeoutSeconds, int64_t firstByte);
  bool ReadUnlock(int32_t slot, int64_t firstByte);
  bool WriteLock(int timeoutSeconds, int64_t length, int64_t firstByte);
  bool WriteUnlock(int64_t length, int64_t firstByte);
  // The same until a deadline (a tick count), so that several waits of one
  // operation share one timeout; at least one attempt is made.
  bool ReadLockUntil(int32_t& slot, int64_t deadline, int64_t firstByte);
  bool WriteLockUntil(int64_t deadline, int64_t length, int64_t firstByte);
  static int64_t Deadline(int timeoutSeconds);

  // Whole-database transaction lock and commit (write) lock. 10229 / 10230.
  void TransLockDatabase();
  void TransUnlockDatabase();
  void TransWriteLockDatabase();
  void TransWriteUnlockDatabase();

  bool GetReadOnly() const { return FReadOnly; }
  bool IsOpen() const { return FLockFile.IsOpen(); }
  size_t GetTableCount() const { return FTableLockManagers.size(); }
  TTARNEXTableLockManager* GetTable(size_t index) const { return FTableLockManagers[index].get(); }
  uint32_t GetUpdateCount() const { return FUpdateCount; }
  const std::string& GetDatabaseName() const { return FDatabaseName; }
  std::string GetLockFileName() const;
  TTARNEXEngineManager* GetEngineManager() const { return FEngineManager; }
  // Draws a read slot: the larger of 1 and a uniform 0..65534.
  static int32_t DrawReadSlot();

 private:
  friend class TTARNEXTableLockManager;
  // Every lock error goes out here; it says so when the folder's lock file is
  // no longer the one this database opened.
  [[noreturn]] void Raise(uint16_t code, const std::string& tableName = std::string(),
                          const std::string& message = std::string());
  // The lock file was deleted or replaced since it was opened: processes
  // that open the folder now lock another file than this one.
  bool LockFileReplaced();
  bool CreateLockFile(const std::string& path);
  // Gives group and others the write access to a new lock file that the
  // folder gives them.
  void ShareWithFolderUsers(int fd);
  // Writes the list into a lock file made in place and not written yet.
  void WriteEmptyLockFile();
  // The database without a lock file: read-only, no locks.
  void SetReadOnlyWithoutLockFile();
  void BuildList(std::vector<uint8_t>& buffer) const;
  // The whole file as its maker writes it: update count 0, then the list.
  void BuildFileImage(std::vector<uint8_t>& bytes) const;
  bool TryLock(int64_t offset, int64_t length);
  // Takes again the table read locks that the commit lock replaced.
  void RestoreReadLocks(int timeoutSeconds);

  TTARNEXEngineManager* FEngineManager;
  std::string FDirectory;
  bool FInMemory;
  std::string FDatabaseName;
  TTARNEXEngineFile FLockFile;
  uint32_t FUpdateCount = 0;
  int32_t FLockSlot = 0;  // 1..65534: wider than 16 bits
  std::vector<std::unique_ptr<TTARNEXTableLockManager>> FTableLockManagers;
  bool FReadOnly = false;
  bool FListRead = false;
};

}  // namespace tarnex
