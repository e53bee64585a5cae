#include "engine/tarnexen/lock_manager.h"

#include <cerrno>
#include <cstring>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexcn/errors.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexlb/locale.h"
#include "engine/tarnexlb/os_error.h"
#include "engine/tarnexlb/os_file.h"
#include "engine/tarnexlb/os_system.h"

namespace tarnex {

namespace {

constexpr int kLockFileTimeout = 90;  // seconds, for the lock-file locks
constexpr int kListHeader = 8;        // update count + list size
constexpr int kLockFileMode = 0666;   // as the umask allows; see ShareWithFolderUsers

bool SameTableName(const std::string& a, const std::string& b) { return a == b; }

}  // namespace

// ------------------------------------------------------ table lock manager

TTARNEXTableLockManager::TTARNEXTableLockManager(TTARNEXDatabaseLockManager* lockManager, int32_t tableID,
                                                 std::string tableName)
    : FLockManager(lockManager), FTableID(tableID), FTableName(std::move(tableName)) {}

void TTARNEXTableLockManager::Raise(uint16_t code, const std::string& message) {
  FLockManager->Raise(code, FTableName, message);
}

int64_t TTARNEXTableLockManager::ReadLockFirstByte() const {
  TTARNEXEngineManager* e = FLockManager->FEngineManager;
  return e->FReadLockByte - int64_t(FTableID) * e->FReadLockRange;
}

int64_t TTARNEXTableLockManager::WriteLockFirstByte() const {
  TTARNEXEngineManager* e = FLockManager->FEngineManager;
  return e->FWriteLockByte - int64_t(FTableID) * e->FWriteLockRange;
}

int64_t TTARNEXTableLockManager::TransLockByte() const {
  return FLockManager->FEngineManager->FTransLockByte - FTableID;
}

bool TTARNEXTableLockManager::ReadLock(int64_t deadline) {
  if (FLockStates != 0) return false;  // a write or transaction lock already keeps writers out
  if (deadline == 0) deadline = TTARNEXDatabaseLockManager::Deadline(FLockManager->FEngineManager->FReadLockTimeout);
  if (!FLockManager->ReadLockUntil(FReadLockSlot, deadline, ReadLockFirstByte())) Raise(TARNEX_READLOCK);
  FLockStates |= lsReadLocked;
  return true;
}

void TTARNEXTableLockManager::ReadUnlock() {
  FReadReplaced = false;  // given up while write-locked: nothing to give back later
  if (!(FLockStates & lsReadLocked)) return;
  if (!FLockManager->ReadUnlock(FReadLockSlot, ReadLockFirstByte())) Raise(TARNEX_READUNLOCK);
  FLockStates &= ~lsReadLocked;
}

bool TTARNEXTableLockManager::WriteLock(bool withTransByte) {
  if (FLockStates & lsWriteLocked) return false;
  // One timeout for everything below: the transaction byte, the write
  // region, and giving a read lock back when they cannot be had.
  int64_t deadline = TTARNEXDatabaseLockManager::Deadline(FLockManager->FEngineManager->FWriteLockTimeout);
  // A read lock of this session lies inside the write region and would
  // refuse it, and holding it while waiting for the transaction byte would
  // keep a committing transaction waiting for us while we wait for it: the
  // write lock takes its place, and its release gives the read lock back.
  bool wasRead = FLockStates & lsReadLocked;
  if (wasRead) ReadUnlock();
  auto fail = [&](bool tookTrans) {
    if (tookTrans) {
      // Give the transaction byte back: a failed lock leaves nothing held.
      FLockManager->WriteUnlock(1, TransLockByte());
      FLockStates &= ~lsTransLocked;
    }
    // The caller keeps the read lock it had, once whoever held the write
    // region lets go of it within the same timeout; else it learns that
    // the read lock is gone.
    if (wasRead) {
      if (!FLockManager->ReadLockUntil(FReadLockSlot, deadline, ReadLockFirstByte()))
        Raise(TARNEX_READLOCK, "the write lock could not be had, nor the read lock held before it");
      FLockStates |= lsReadLocked;
    }
    Raise(TARNEX_WRITELOCK);
  };
  bool tookTrans = false;
  if (withTransByte && !(FLockStates & lsTransLocked)) {
    if (!FLockManager->WriteLockUntil(deadline, 1, TransLockByte())) fail(false);
    FLockStates |= lsTransLocked;
    tookTrans = true;
  }
  if (!FLockManager->WriteLockUntil(deadline, FLockManager->FEngineManager->FWriteLockRange, WriteLockFirstByte()))
    fail(tookTrans);
  FLockStates |= lsWriteLocked;
  FReadReplaced = wasRead;
  return tookTrans;
}

bool TTARNEXTableLockManager::WriteUnlock(bool withTransByte) {
  TTARNEXEngineManager* e = FLockManager->FEngineManager;
  if (FLockStates & lsWriteLocked) {
    if (!FLockManager->WriteUnlock(e->FWriteLockRange, WriteLockFirstByte())) Raise(TARNEX_WRITEUNLOCK);
    FLockStates &= ~lsWriteLocked;
  }
  if (withTransByte && (FLockStates & lsTransLocked)) {
    if (!FLockManager->WriteUnlock(1, TransLockByte())) Raise(TARNEX_WRITEUNLOCK);
    FLockStates &= ~lsTransLocked;
  }
  if (FReadReplaced && !(FLockStates & lsWriteLocked)) {
    // The read lock the write lock replaced is still wanted by whoever took it.
    FReadReplaced = false;
    if (!FLockManager->ReadLock(FReadLockSlot, FLockManager->FEngineManager->FReadLockTimeout, ReadLockFirstByte()))
      Raise(TARNEX_READLOCK);
    FLockStates |= lsReadLocked;
    return true;
  }
  return false;
}

bool TTARNEXTableLockManager::TransLock() {
  if (FLockStates & lsTransLocked) return false;
  if (!FLockManager->WriteLock(FLockManager->FEngineManager->FTransLockTimeout, 1, TransLockByte()))
    Raise(TARNEX_TRANSLOCK);
  FLockStates |= lsTransLocked;
  return true;
}

void TTARNEXTableLockManager::TransUnlock() {
  if (!(FLockStates & lsTransLocked)) return;
  if (!FLockManager->WriteUnlock(1, TransLockByte())) Raise(TARNEX_TRANSUNLOCK);
  FLockStates &= ~lsTransLocked;
}

// --------------------------------------------------- database lock manager

TTARNEXDatabaseLockManager::TTARNEXDatabaseLockManager(TTARNEXEngineManager* engineManager, std::string directory,
                                                       bool inMemory, std::string databaseName)
    : FEngineManager(engineManager),
      FDirectory(std::move(directory)),
      FInMemory(inMemory),
      FDatabaseName(std::move(databaseName)),
      FLockFile(engineManager, inMemory) {}

TTARNEXDatabaseLockManager::~TTARNEXDatabaseLockManager() {
  try {
    Close();
  } catch (...) {
    // Closing a shared descriptor cannot meaningfully fail here; nothing to report to.
  }
}

void TTARNEXDatabaseLockManager::Raise(uint16_t code, const std::string& tableName, const std::string& message) {
  std::string text = message;
  if (LockFileReplaced()) {
    text = (text.empty() ? "" : text + "; ") + "the lock file '" + GetLockFileName() +
           "' was deleted or replaced after the database was opened, so its locks no longer keep other processes "
           "out: close the database and open it again";
  }
  FEngineManager->RaiseError(code, {.Message = text, .TableName = tableName, .DatabaseName = FDatabaseName});
}

bool TTARNEXDatabaseLockManager::LockFileReplaced() {
  if (FInMemory || !FLockFile.IsOpen()) return false;
  TOSFileIdentity opened, now;
  if (!FEngineManager->GetFileIdentity(FLockFile.GetBaseFile(), opened)) return false;
  // A probe, not a failure of its own: the error being raised keeps its
  // operating-system error number.
  int32_t pending = GetPendingOSError();
  bool gone = FileLayer().GetIdentity(GetLockFileName(), now) < 0 || !(now == opened);
  SetPendingOSError(pending);
  return gone;
}

std::string TTARNEXDatabaseLockManager::GetLockFileName() const {
  return FDirectory + FEngineManager->FLockFileName;
}

int32_t TTARNEXDatabaseLockManager::DrawReadSlot() {
  int64_t slot = RandomInt(65535);  // 0..65534
  return static_cast<int32_t>(slot < 1 ? 1 : slot);
}

void TTARNEXDatabaseLockManager::BuildList(std::vector<uint8_t>& buffer) const {
  size_t size = 4;
  for (auto& t : FTableLockManagers) size += 1 + std::min<size_t>(t->FTableName.size(), 255);
  buffer.assign(size, 0);
  PutInt32(buffer.data(), static_cast<int32_t>(size));
  size_t pos = 4;
  for (auto& t : FTableLockManagers) {
    size_t len = std::min<size_t>(t->FTableName.size(), 255);
    buffer[pos++] = static_cast<uint8_t>(len);
    std::memcpy(buffer.data() + pos, t->FTableName.data(), len);
    pos += len;
  }
}

void TTARNEXDatabaseLockManager::BuildFileImage(std::vector<uint8_t>& bytes) const {
  std::vector<uint8_t> list;
  BuildList(list);
  bytes.assign(4 + list.size(), 0);  // update count 0
  std::memcpy(bytes.data() + 4, list.data(), list.size());
}

void TTARNEXDatabaseLockManager::ShareWithFolderUsers(int fd) {
  // Whoever may make tables in the folder must be able to write its lock
  // file too, whatever the creator's umask, or the first user to open the
  // folder would leave every other user with a read-only database.
  TTARNEXFileLayer& layer = FileLayer();
  int32_t pending = GetPendingOSError();
  int folder = 0;
  if (layer.GetPermissions(FDirectory.empty() ? std::string(".") : FDirectory, folder) >= 0) {
    int bits = ((folder & 0020) ? 0060 : 0) | ((folder & 0002) ? 0006 : 0);
    if (bits) layer.AddPermissions(fd, bits);
  }
  // Best effort: a folder we just made a file in but cannot look at, or a
  // file system without permissions of its own (FAT, many network shares,
  // where the mount decides who writes), leaves the file as usable as it
  // was; none of that is an error of the open.
  SetPendingOSError(pending);
}

bool TTARNEXDatabaseLockManager::CreateLockFile(const std::string& path) {
  // Build the complete file under a private name, then give it its real name
  // in one step: no other process can ever see it half-written.
  PopulateTables();
  std::vector<uint8_t> bytes;
  BuildFileImage(bytes);
  if (FInMemory) {
    TTARNEXFile* file = nullptr;
    int32_t h = FEngineManager->CreateFile(path, true, true, false, file);
    if (h <= 0) {
      FTableLockManagers.clear();
      return false;
    }
    file->WriteAt(bytes.data(), static_cast<int64_t>(bytes.size()), 0);
    FEngineManager->CloseFile(file, true, h);
    return true;
  }
  FTableLockManagers.clear();  // the list comes from whoever made the file
  TTARNEXFileLayer& layer = FileLayer();
  std::string temp = FEngineManager->GetTempFileName(FDirectory, ".lcktmp", true, false);
  int fd = layer.Create(temp, true, kLockFileMode);
  if (fd < 0) return false;
  ShareWithFolderUsers(fd);
  bool written = layer.WriteAt(fd, bytes.data(), bytes.size(), 0) == static_cast<int64_t>(bytes.size()) &&
                 layer.Flush(fd) == 0;
  layer.Close(fd);
  if (written && layer.PublishFile(temp, path) == 0) return true;
  int32_t pending = GetPendingOSError();
  layer.Delete(temp);
  if (written) {
    // No hard links here (FAT, exFAT, many network shares): the file is
    // made in place, empty, and Open writes the list under the lock-file
    // write lock. O_EXCL: when another process was first, its file stays.
    fd = layer.Create(path, true, kLockFileMode);
    if (fd >= 0) {
      ShareWithFolderUsers(fd);
      layer.Close(fd);
      return true;
    }
    pending = GetPendingOSError();
  }
  SetPendingOSError(pending);  // the caller wants to know why making it failed
  return false;
}

void TTARNEXDatabaseLockManager::WriteEmptyLockFile() {
  // A file made in place is empty until written, and once written never
  // empty again: only an empty one needs the write lock, and whoever gets
  // it first writes it. A short one is damaged, not unwritten: others may
  // hold IDs from it.
  if (FReadOnly || FLockFile.GetSize() != 0) return;
  WriteLockFile();
  try {
    if (FLockFile.GetSize() == 0) {
      FTableLockManagers.clear();
      PopulateTables();
      std::vector<uint8_t> bytes;
      BuildFileImage(bytes);
      // One write, as a linked file would have it: a failure leaves the
      // file empty for the next opener far more likely than short.
      FLockFile.WriteAt(bytes.data(), static_cast<int64_t>(bytes.size()), 0);
      FLockFile.Flush();
    }
  } catch (...) {
    try {
      WriteUnlockFile();
    } catch (...) {
      // The failure to write is the one to report.
    }
    throw;
  }
  WriteUnlockFile();
}

void TTARNEXDatabaseLockManager::SetReadOnlyWithoutLockFile() {
  FReadOnly = true;
  // A decision, not a failure: the refusal that led to it must not reach
  // the next error raised.
  SetPendingOSError(0);
}

void TTARNEXDatabaseLockManager::Open() {
  if (FLockFile.IsOpen()) return;
  std::string path = GetLockFileName();
  FTableLockManagers.clear();
  FUpdateCount = 0;
  FListRead = false;
  FReadOnly = false;
  int64_t start = GetTickCountMS();
  int64_t timeout = int64_t(FEngineManager->FReadLockTimeout) * 1000;
  for (int spin = 0;; ++spin) {
    if (!FEngineManager->FileExists(path, FInMemory, true)) {
      if (!CreateLockFile(path) && !FEngineManager->FileExists(path, FInMemory, true)) {
        int32_t pending = GetPendingOSError();
        if (pending == TARNEX_OSEACCES || pending == TARNEX_OSENOENT) {
          // The folder cannot take a lock file: nobody writes here through
          // the engine, so the database is read-only and takes no locks.
          SetReadOnlyWithoutLockFile();
          return;
        }
      }
    }
    if (!FInMemory && FileLayer().Access(path, false) == -TARNEX_OSEACCES) {
      // Another user's lock file that we may not even read: waiting will
      // not change that. Read-only, and without the file no locks.
      SetReadOnlyWithoutLockFile();
      return;
    }
    try {
      FLockFile.OpenFile(path, false, false, true, false);
      break;
    } catch (const ETARNEXEngineError&) {
      // Another process may be between creating and linking; wait for it.
      if (GetTickCountMS() - start >= timeout) throw;
    }
    ProcessorYield(spin);
  }
  // A lock file we cannot write makes the database read-only; reads are
  // still protected by shared locks on it.
  FReadOnly = FLockFile.IsReadOnly() || FLockFile.IsMarkedReadOnly();
  try {
    WriteEmptyLockFile();
    ReadLockFile();
    try {
      ReadTables();
    } catch (...) {
      ReadUnlockFile();
      throw;
    }
    ReadUnlockFile();
  } catch (...) {
    FLockFile.CloseFile();
    FTableLockManagers.clear();
    throw;
  }
}

void TTARNEXDatabaseLockManager::Close() {
  FLockFile.CloseFile();
  FTableLockManagers.clear();
}

bool TTARNEXDatabaseLockManager::TryLock(int64_t offset, int64_t length) {
  return FLockFile.LockRegion(offset, length, false);
}

int64_t TTARNEXDatabaseLockManager::Deadline(int timeoutSeconds) {
  return GetTickCountMS() + int64_t(timeoutSeconds) * 1000;
}

bool TTARNEXDatabaseLockManager::ReadLock(int32_t& slot, int timeoutSeconds, int64_t firstByte) {
  return ReadLockUntil(slot, Deadline(timeoutSeconds), firstByte);
}

bool TTARNEXDatabaseLockManager::ReadLockUntil(int32_t& slot, int64_t deadline, int64_t firstByte) {
  if (!FLockFile.IsOpen()) return true;  // read-only folder without a lock file
  for (int spin = 0;; ++spin) {
    slot = DrawReadSlot();
    if (TryLock(firstByte + slot - 1, 1)) return true;
    if (GetTickCountMS() >= deadline) return false;
    ProcessorYield(spin);
  }
}

bool TTARNEXDatabaseLockManager::ReadUnlock(int32_t slot, int64_t firstByte) {
  if (!FLockFile.IsOpen()) return true;
  return FLockFile.LockRegion(firstByte + slot - 1, 1, true);
}

bool TTARNEXDatabaseLockManager::WriteLock(int timeoutSeconds, int64_t length, int64_t firstByte) {
  return WriteLockUntil(Deadline(timeoutSeconds), length, firstByte);
}

bool TTARNEXDatabaseLockManager::WriteLockUntil(int64_t deadline, int64_t length, int64_t firstByte) {
  // Nothing is written through a read-only database, so there is nothing to exclude.
  if (FReadOnly || !FLockFile.IsOpen()) return true;
  for (int spin = 0;; ++spin) {
    if (TryLock(firstByte, length)) return true;
    if (GetTickCountMS() >= deadline) return false;
    ProcessorYield(spin);
  }
}

bool TTARNEXDatabaseLockManager::WriteUnlock(int64_t length, int64_t firstByte) {
  if (FReadOnly || !FLockFile.IsOpen()) return true;
  return FLockFile.LockRegion(firstByte, length, true);
}

void TTARNEXDatabaseLockManager::ReadLockFile() {
  if (!ReadLock(FLockSlot, kLockFileTimeout, FEngineManager->FFileLockByte - FEngineManager->FFileLockRange))
    Raise(TARNEX_LOCKREADLOCK);
}

void TTARNEXDatabaseLockManager::ReadUnlockFile() {
  if (!ReadUnlock(FLockSlot, FEngineManager->FFileLockByte - FEngineManager->FFileLockRange))
    Raise(TARNEX_LOCKREADUNLOCK);
}

void TTARNEXDatabaseLockManager::WriteLockFile() {
  if (!WriteLock(kLockFileTimeout, FEngineManager->FFileLockRange,
                 FEngineManager->FFileLockByte - FEngineManager->FFileLockRange))
    Raise(TARNEX_LOCKWRITELOCK);
}

void TTARNEXDatabaseLockManager::WriteUnlockFile() {
  if (!WriteUnlock(FEngineManager->FFileLockRange, FEngineManager->FFileLockByte - FEngineManager->FFileLockRange))
    Raise(TARNEX_LOCKWRITEUNLOCK);
}

void TTARNEXDatabaseLockManager::ReadTables() {
  if (!FLockFile.IsOpen()) return;
  std::lock_guard<std::mutex> guard(FLockFile.GetBaseFile()->FFileSection);
  TTARNEXFile* file = FLockFile.GetBaseFile();
  int64_t fileSize = file->GetFileSize();
  // An unwritten file that only its maker can write: no table has an ID yet.
  if (FReadOnly && fileSize == 0) return;
  uint8_t head[kListHeader];
  if (fileSize < kListHeader || file->ReadAt(head, kListHeader, 0) != kListHeader)
    Raise(TARNEX_HEADERCORRUPT, FEngineManager->FLockFileName);
  uint32_t count = static_cast<uint32_t>(GetInt32(head));
  if (FListRead && count == FUpdateCount) return;
  int32_t listSize = GetInt32(head + 4);
  // The list must fit the file and hold no more than the table limit.
  if (listSize < 4 || int64_t(listSize) + 4 > fileSize || listSize > 4 + MAX_LOCK_FILE_TABLES * 256)
    Raise(TARNEX_HEADERCORRUPT, FEngineManager->FLockFileName);
  std::vector<uint8_t> entries(static_cast<size_t>(listSize - 4));
  if (!entries.empty() &&
      file->ReadAt(entries.data(), static_cast<int64_t>(entries.size()), kListHeader) != int64_t(entries.size()))
    Raise(TARNEX_HEADERCORRUPT, FEngineManager->FLockFileName);
  std::vector<std::string> names;
  for (size_t pos = 0; pos < entries.size();) {
    size_t len = entries[pos++];
    if (pos + len > entries.size() || names.size() >= MAX_LOCK_FILE_TABLES)
      Raise(TARNEX_HEADERCORRUPT, FEngineManager->FLockFileName);
    names.emplace_back(reinterpret_cast<const char*>(entries.data() + pos), len);
    pos += len;
  }
  FUpdateCount = count;
  FListRead = true;
  // Entries only ever get appended: known ones keep their IDs.
  for (size_t i = FTableLockManagers.size(); i < names.size(); ++i)
    FTableLockManagers.push_back(
        std::make_unique<TTARNEXTableLockManager>(this, static_cast<int32_t>(i + 1), names[i]));
}

void TTARNEXDatabaseLockManager::WriteTables() {
  if (FReadOnly || !FLockFile.IsOpen()) return;
  std::lock_guard<std::mutex> guard(FLockFile.GetBaseFile()->FFileSection);
  TTARNEXFile* file = FLockFile.GetBaseFile();
  FUpdateCount = FUpdateCount >= static_cast<uint32_t>(MAX_COUNTER_VALUE) ? 1 : FUpdateCount + 1;
  uint8_t count[4];
  PutInt32(count, static_cast<int32_t>(FUpdateCount));
  std::vector<uint8_t> list;
  BuildList(list);
  if (file->WriteAt(count, 4, 0) != 4 ||
      file->WriteAt(list.data(), static_cast<int64_t>(list.size()), 4) != int64_t(list.size()) || file->Flush() < 0)
    Raise(TARNEX_WRITEERR, FEngineManager->FLockFileName);
}

void TTARNEXDatabaseLockManager::PopulateTables() {
  if (!FTableLockManagers.empty()) return;
  std::vector<std::string> names;
  if (FEngineManager->GetFileNames(FInMemory, FDirectory + "*" + FEngineManager->FDataExtension, names, false,
                                   false) < 0)
    return;
  for (const std::string& name : names) {
    if (FTableLockManagers.size() >= MAX_LOCK_FILE_TABLES) break;
    FTableLockManagers.push_back(std::make_unique<TTARNEXTableLockManager>(
        this, static_cast<int32_t>(FTableLockManagers.size() + 1), CutUtf8(name, MAX_TABLENAME_SIZE)));
  }
}

int TTARNEXDatabaseLockManager::FindTable(const std::string& name) const {
  for (size_t i = 0; i < FTableLockManagers.size(); ++i)
    if (SameTableName(FTableLockManagers[i]->FTableName, name)) return static_cast<int>(i);
  return -1;
}

void TTARNEXDatabaseLockManager::CheckTableLimit() const {
  if (FTableLockManagers.size() >= MAX_LOCK_FILE_TABLES)
    FEngineManager->RaiseError(TARNEX_DATABASEFULL, {.DatabaseName = FDatabaseName});
}

TTARNEXTableLockManager* TTARNEXDatabaseLockManager::AddTable(const std::string& name) {
  WriteLockFile();
  try {
    ReadTables();
    int index = FindTable(name);
    TTARNEXTableLockManager* result;
    if (index >= 0) {
      result = FTableLockManagers[index].get();
    } else if (FReadOnly) {
      // An ID that only this process knew could be given to another table
      // by the next writer: such a table takes no lock-file locks here.
      result = nullptr;
    } else {
      CheckTableLimit();
      FTableLockManagers.push_back(std::make_unique<TTARNEXTableLockManager>(
          this, static_cast<int32_t>(FTableLockManagers.size() + 1), CutUtf8(name, MAX_TABLENAME_SIZE)));
      result = FTableLockManagers.back().get();
      try {
        WriteTables();
      } catch (...) {
        FTableLockManagers.pop_back();
        throw;
      }
    }
    WriteUnlockFile();
    return result;
  } catch (...) {
    try {
      WriteUnlockFile();
    } catch (...) {
      // The original failure is the one to report.
    }
    throw;
  }
}

void TTARNEXDatabaseLockManager::TransLockDatabase() {
  if (!WriteLock(FEngineManager->FTransLockTimeout, FEngineManager->FTransLockRange,
                 FEngineManager->FTransLockByte - FEngineManager->FTransLockRange))
    Raise(TARNEX_TRANSLOCK);
  for (auto& t : FTableLockManagers) t->FLockStates |= lsTransLocked;
}

void TTARNEXDatabaseLockManager::TransUnlockDatabase() {
  if (!WriteUnlock(FEngineManager->FTransLockRange, FEngineManager->FTransLockByte - FEngineManager->FTransLockRange))
    Raise(TARNEX_TRANSUNLOCK);
  for (auto& t : FTableLockManagers) t->FLockStates &= ~lsTransLocked;
}

void TTARNEXDatabaseLockManager::TransWriteLockDatabase() {
  // Read locks of this session (taken before the transaction started) lie
  // inside the region: the commit lock takes their place as a table's write
  // lock does, and gives them back afterwards.
  for (auto& t : FTableLockManagers) {
    if (!t->IsReadLocked()) continue;
    t->ReadUnlock();
    t->FReadReplaced = true;
  }
  if (!WriteLock(FEngineManager->FWriteLockTimeout, FEngineManager->FTransWriteLockRange,
                 FEngineManager->FTransWriteLockByte - FEngineManager->FTransWriteLockRange)) {
    RestoreReadLocks(0);
    Raise(TARNEX_TRANSLOCK);
  }
  for (auto& t : FTableLockManagers) t->FLockStates |= lsWriteLocked;
}

void TTARNEXDatabaseLockManager::TransWriteUnlockDatabase() {
  if (!WriteUnlock(FEngineManager->FTransWriteLockRange,
                   FEngineManager->FTransWriteLockByte - FEngineManager->FTransWriteLockRange))
    Raise(TARNEX_TRANSUNLOCK);
  for (auto& t : FTableLockManagers) t->FLockStates &= ~lsWriteLocked;
  RestoreReadLocks(FEngineManager->FReadLockTimeout);
}

void TTARNEXDatabaseLockManager::RestoreReadLocks(int timeoutSeconds) {
  for (auto& t : FTableLockManagers) {
    if (!t->FReadReplaced) continue;
    t->FReadReplaced = false;
    if (!ReadLock(t->FReadLockSlot, timeoutSeconds, t->ReadLockFirstByte())) t->Raise(TARNEX_READLOCK);
    t->FLockStates |= lsReadLocked;
  }
}

}  // namespace tarnex
