/*
 * Keeps the engine-wide state: sessions, the registry of shared file objects, the last error
 * context, signature digests, lock-byte geometry and the custom function table. GetEngineManager
 * hands out one process-wide instance. Files sit in two lists, physical and in-memory, each sorted
 * by name under its own reader/writer section. Physical files are also mapped to an OS identity,
 * so two spellings of one file reach the same object. Registry calls return handles or negated
 * codes, while RaiseError records a context and throws. Initialize sets the size limits,
 * recomputes the lock geometry and loads the custom functions; Reset frees sessions and files.
 */
#include "engine/tarnexen/engine_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexlb/locale.h"
#include "engine/tarnexlb/os_error.h"
#include "engine/tarnexlb/os_file.h"
#include "engine/tarnexlb/os_system.h"

namespace tarnex {

TTARNEXEngineManager::TTARNEXEngineManager() {
  // The default digest is kept apart, so files stamped with the default signature are still
  // accepted after SetSignature changes the current one.
  FDefaultSignatureDigest = MD5String(DEFAULT_ENGINE_SIGNATURE);
  SetSignature(DEFAULT_ENGINE_SIGNATURE);
  // This uses the default record limit; Initialize recomputes with the configured one.
  ComputeLockGeometry();
}

// Lock offsets are counted down from the top of the 64-bit range. With T = INT64_MAX: file locks
// start at T, transaction locks at T-65535, and read, write and transaction-write locks at
// T-69631. Record locks also start at T, spanning FMaximumNumRecords bytes, and semaphores start
// right below them. The transaction-write range is 4096*65535 = 268431360.
void TTARNEXEngineManager::ComputeLockGeometry() {
  constexpr int64_t kTop = INT64_MAX;
  FFileLockByte = kTop;
  FRecordLockByte = kTop;
  FFileLockRange = 65535;
  FTransLockByte = FFileLockByte - FFileLockRange;
  FTransLockRange = 4096;
  FReadLockByte = FTransLockByte - FTransLockRange;
  FWriteLockByte = FReadLockByte;
  FTransWriteLockByte = FReadLockByte;
  FReadLockRange = 65535;
  FWriteLockRange = 65535;
  FTransWriteLockRange = 4096 * FWriteLockRange;
  FRecordLockRange = FMaximumNumRecords;
  FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
  FSemaphoreLockRange = 1024;
}

void TTARNEXEngineManager::Initialize(const std::string& lockFileName, int64_t maximumFileSize,
                                      int32_t maximumNumRecords) {
  RandomSeed(static_cast<uint64_t>(GetTickCountMS()) ^ SecureRandom64());
  // An empty name keeps the lock file name already set.
  if (!lockFileName.empty()) FLockFileName = lockFileName;
  FMaximumFileSize = maximumFileSize;
  FMaximumNumRecords = maximumNumRecords;
  ComputeLockGeometry();
  // Cleared before the hook runs, so repeated Initialize calls do not pile up definitions; with no
  // hook set, the table stays empty.
  FFunctionDefinitions.Clear();
  if (FEvents.OnGetCustomFunctions) FEvents.OnGetCustomFunctions(FFunctionDefinitions);
  FInitialized = true;
}

void TTARNEXEngineManager::Reset() {
  // Sessions are moved out under the lock and destroyed after it is released, so freeing them does
  // not block StartSession or GetSessionCount. Sessions go before the files.
  std::vector<std::unique_ptr<TTARNEXSessionManager>> sessions;
  {
    std::lock_guard<std::mutex> guard(FSessionManagerSection);
    sessions.swap(FSessionManagerList);
  }
  sessions.clear();
  FFunctionDefinitions.Clear();
  ResetFiles();
  FInitialized = false;
}

const TTARNEXFunctionDefinition* TTARNEXEngineManager::GetFunctionDefinitionByName(std::string_view name) const {
  return FFunctionDefinitions.GetFunctionDefinitionByName(name);
}

void TTARNEXEngineManager::CustomFunction(TTARNEXFunctionEvent& event) {
  if (FEvents.OnCustomFunction) FEvents.OnCustomFunction(event);
}

TTARNEXEngineManager::~TTARNEXEngineManager() {
  FSessionManagerList.clear();
  ResetFiles();
}

TTARNEXSessionManager* TTARNEXEngineManager::StartSession() {
  std::lock_guard<std::mutex> guard(FSessionManagerSection);
  // The counter only grows, and Reset leaves it alone, so a session ID is never handed out twice
  // by one manager.
  FSessionManagerList.push_back(std::make_unique<TTARNEXSessionManager>(this, ++FLastSessionID));
  return FSessionManagerList.back().get();
}

void TTARNEXEngineManager::CloseSession(TTARNEXSessionManager* session) {
  // The owned pointer frees the session when the function returns, after the guard is gone; a
  // pointer not in the list is ignored.
  std::unique_ptr<TTARNEXSessionManager> owned;
  {
    std::lock_guard<std::mutex> guard(FSessionManagerSection);
    for (auto it = FSessionManagerList.begin(); it != FSessionManagerList.end(); ++it) {
      if (it->get() == session) {
        owned = std::move(*it);
        FSessionManagerList.erase(it);
        break;
      }
    }
  }
  // Freed outside the list's lock: closing its databases may take a while.
}

size_t TTARNEXEngineManager::GetSessionCount() {
  std::lock_guard<std::mutex> guard(FSessionManagerSection);
  return FSessionManagerList.size();
}

void TTARNEXEngineManager::GetLocaleNames(std::vector<std::string>& names) const {
  names.clear();
  for (const TTARNEXLocaleInfo& l : GetSupportedLocales()) names.push_back(l.Name);
}

void TTARNEXEngineManager::SetSignature(const std::string& text) {
  FSignature = text;
  FSignatureDigest = MD5String(text);
}

// Either the current signature or the default one passes.
bool TTARNEXEngineManager::IsAcceptedSignature(const TMD5Digest& digest) const {
  return digest == FSignatureDigest || digest == FDefaultSignatureDigest;
}

bool TTARNEXEngineManager::ValidVersion(uint8_t version) { return version <= VERSION_NUMBER; }

std::string TTARNEXEngineManager::VersionToStr(uint8_t version) {
  static const char* names[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // Indexed by version, so the table must keep VERSION_NUMBER+1 entries; out-of-range versions
  // give an empty string.
  return version <= VERSION_NUMBER ? names[version] : "";
}

// ------------------------------------------------------------------ errors

void TTARNEXEngineManager::RaiseError(uint16_t code, const TTARNEXErrorArgs& args) {
  // The lock is held until the exception is built, so one thread's context is
  // never mixed with another's; it is released as the exception leaves.
  std::lock_guard<std::mutex> guard(FErrorSection);
  // Cleared first, so no field of an earlier error carries over into this one.
  FErrorContext = TTARNEXErrorContext{};
  FErrorContext.LastErrorNumber = code;
  // The pending OS and socket errors are captured here and cleared at 527, so the next error does
  // not report them again.
  FErrorContext.LastOSErrorNumber = GetPendingOSError();
  FErrorContext.LastSocketErrorNumber = GetPendingSocketError();
  FErrorContext.LastErrorRemoteName = args.RemoteName;
  FErrorContext.LastErrorSessionID = args.SessionID;
  FErrorContext.LastErrorColumn = args.Column;
  FErrorContext.LastErrorLine = args.Line;
  FErrorContext.LastErrorEventName = args.EventName;
  FErrorContext.LastErrorProcedureName = args.ProcedureName;
  FErrorContext.LastErrorMessage = args.Message;
  FErrorContext.LastErrorIndexName = args.IndexName;
  FErrorContext.LastErrorFieldName = args.FieldName;
  FErrorContext.LastErrorTableName = args.TableName;
  FErrorContext.LastErrorDatabaseName = args.DatabaseName;
  FErrorContext.LastErrorUserName = args.UserName;
  ResetPendingErrors();
  throw ETARNEXEngineError(code, FErrorContext);
}

std::string TTARNEXEngineManager::GetErrorString(uint16_t code) {
  std::lock_guard<std::mutex> guard(FErrorSection);
  // Formats from the most recently raised context, not from a context tied to the code passed in.
  return FormatErrorMessage(code, FErrorContext);
}

uint16_t TTARNEXEngineManager::OSError(int err) { return tarnex::OSError(err); }

void TTARNEXEngineManager::SetSocketErrorNumber(int32_t number) { tarnex::SetSocketErrorNumber(number); }

TTARNEXErrorContext TTARNEXEngineManager::GetErrorContext() {
  std::lock_guard<std::mutex> guard(FErrorSection);
  return FErrorContext;
}

// ----------------------------------------------------------- file registry

int TTARNEXEngineManager::FindFile(FileList& list, const std::string& name, bool isMemory,
                                   const TOSFileIdentity* identity) {
  // Binary search on the exact name; InsertSorted and the resort in RenameFiles keep the list in
  // name order. The identity fallback is a linear scan.
  auto it = std::lower_bound(list.Files.begin(), list.Files.end(), name,
                             [](const std::unique_ptr<TTARNEXFile>& f, const std::string& n) {
                               return f->GetFileName() < n;
                             });
  if (it != list.Files.end() && (*it)->GetFileName() == name) return static_cast<int>(it - list.Files.begin());
  if (!isMemory && identity) {
    // Another spelling of the same file shares its object.
    for (size_t i = 0; i < list.Files.size(); ++i) {
      auto id = FIdentities.find(list.Files[i].get());
      if (id != FIdentities.end() && id->second == *identity) return static_cast<int>(i);
    }
  }
  return -1;
}

void TTARNEXEngineManager::InsertSorted(FileList& list, std::unique_ptr<TTARNEXFile> file) {
  auto it = std::lower_bound(list.Files.begin(), list.Files.end(), file->GetFileName(),
                             [](const std::unique_ptr<TTARNEXFile>& f, const std::string& n) {
                               return f->GetFileName() < n;
                             });
  list.Files.insert(it, std::move(file));
}

bool TTARNEXEngineManager::FileExists(const std::string& name, bool isMemory, bool /*isHidden*/) {
  // Physical existence is asked of the disk, not the registry; the hidden flag plays no part.
  if (!isMemory) return FileLayer().Exists(name);
  TTARNEXReadLocker lock(FMemoryFileList.Section);
  return FindFile(FMemoryFileList, name, true, nullptr) >= 0;
}

int32_t TTARNEXEngineManager::CreateFile(const std::string& name, bool isMemory, bool hidden, bool temporary,
                                         TTARNEXFile*& file) {
  file = nullptr;
  FileList& list = ListFor(isMemory);
  TTARNEXWriteLocker lock(list.Section);
  TOSFileIdentity identity;
  // An identity exists only when the name is already on disk, so a brand-new name is matched by
  // spelling alone.
  bool hasIdentity = !isMemory && FileLayer().GetIdentity(name, identity) >= 0;
  int index = FindFile(list, name, isMemory, hasIdentity ? &identity : nullptr);
  if (index >= 0) {
    TTARNEXFile* existing = list.Files[index].get();
    // An unused registered object is recreated in place and keeps its slot; one with users is
    // refused.
    if (existing->GetUseCount() > 0) return -TARNEX_OSEACCES;
    int32_t handle = existing->CreateNew(hidden, temporary);
    // Only a positive handle counts as success; otherwise file stays nullptr.
    if (handle > 0) file = existing;
    return handle;
  }
  std::unique_ptr<TTARNEXFile> created;
  if (isMemory) created = std::make_unique<TTARNEXMemoryFile>(this, name);
  else created = std::make_unique<TTARNEXPhysicalFile>(this, name);
  int32_t handle = created->CreateNew(hidden, temporary);
  // A failed creation destroys the new object unregistered.
  if (handle <= 0) return handle;
  if (!isMemory) {
    // The identity is taken after creation, because only now does the file exist.
    if (FileLayer().GetIdentity(name, identity) >= 0) FIdentities[created.get()] = identity;
  }
  file = created.get();
  InsertSorted(list, std::move(created));
  return handle;
}

int32_t TTARNEXEngineManager::OpenFile(const std::string& name, bool isMemory, bool hidden, bool temporary,
                                       bool exclusive, bool& readOnly, bool& markedReadOnly, TTARNEXFile*& file) {
  file = nullptr;
  markedReadOnly = false;
  FileList& list = ListFor(isMemory);
  TTARNEXWriteLocker lock(list.Section);
  TOSFileIdentity identity;
  if (!isMemory) {
    int r = FileLayer().GetIdentity(name, identity);
    // For physical files, the identity lookup also serves as the existence check.
    if (r < 0) return r;  // typically 11010: the file does not exist
  }
  int index = FindFile(list, name, isMemory, isMemory ? nullptr : &identity);
  if (index >= 0) {
    TTARNEXFile* existing = list.Files[index].get();
    // Sharing rule: a second opening is refused when the current holder is exclusive or the caller
    // asks for exclusive. Two shared opens succeed; a shared open after an exclusive one is
    // refused.
    if (existing->GetUseCount() > 0 && (existing->IsExclusive() || exclusive)) return -TARNEX_OSEACCES;
    int32_t handle = existing->Open(exclusive, readOnly, markedReadOnly, hidden, temporary);
    if (handle > 0) file = existing;
    return handle;
  }
  // Memory files exist only in the registry, so an unregistered name is missing.
  if (isMemory) return -TARNEX_OSENOENT;
  auto opened = std::make_unique<TTARNEXPhysicalFile>(this, name);
  int32_t handle = opened->Open(exclusive, readOnly, markedReadOnly, hidden, temporary);
  if (handle <= 0) return handle;
  FIdentities[opened.get()] = identity;
  file = opened.get();
  InsertSorted(list, std::move(opened));
  return handle;
}

int32_t TTARNEXEngineManager::CloseFile(TTARNEXFile* file, bool isMemory, int32_t handle) {
  FileList& list = ListFor(isMemory);
  TTARNEXWriteLocker lock(list.Section);
  auto it = std::find_if(list.Files.begin(), list.Files.end(),
                         [file](const std::unique_ptr<TTARNEXFile>& f) { return f.get() == file; });
  if (it == list.Files.end() || file->GetUseCount() == 0) return -TARNEX_OSENOENT;
  int r = file->Close(handle);
  // Other holders remain, so the object stays registered.
  if (file->GetUseCount() > 0) return r;
  if (file->IsTemporary()) {
    int d = file->Delete();
    // A delete failure is reported only when the close itself succeeded.
    if (r >= 0 && d < 0) r = d;
  }
  // On the last close, physical objects are dropped, while memory files stay registered unless
  // temporary, since they are found only through the registry.
  if (!isMemory || file->IsTemporary()) {
    FIdentities.erase(file);
    list.Files.erase(it);
  }
  return r;
}

int32_t TTARNEXEngineManager::RenameFile(const std::string& name, bool isMemory, const std::string& newName) {
  return RenameFiles({{name, newName}}, isMemory);
}

int32_t TTARNEXEngineManager::RenameFiles(const std::vector<std::pair<std::string, std::string>>& names,
                                          bool isMemory) {
  FileList& list = ListFor(isMemory);
  TTARNEXWriteLocker lock(list.Section);
  TTARNEXFileLayer& layer = FileLayer();
  // The first pass checks every pair before anything moves: a taken new name or an open source is
  // refused, and a missing memory source is not found. An unregistered physical source is recorded
  // as nullptr.
  std::vector<TTARNEXFile*> registered;  // unused objects of the old names, or nullptr
  for (const auto& [name, newName] : names) {
    TOSFileIdentity identity;
    bool hasIdentity = !isMemory && layer.GetIdentity(name, identity) >= 0;
    int index = FindFile(list, name, isMemory, hasIdentity ? &identity : nullptr);
    if (FindFile(list, newName, isMemory, nullptr) >= 0) return -TARNEX_OSEACCES;
    if (index < 0 && isMemory) return -TARNEX_OSENOENT;
    TTARNEXFile* file = index < 0 ? nullptr : list.Files[static_cast<size_t>(index)].get();
    if (file && file->GetUseCount() > 0) return -TARNEX_OSEACCES;
    registered.push_back(file);
  }
  auto resort = [&list] {
    std::sort(list.Files.begin(), list.Files.end(),
              [](const std::unique_ptr<TTARNEXFile>& a, const std::unique_ptr<TTARNEXFile>& b) {
                return a->GetFileName() < b->GetFileName();
              });
  };
  if (isMemory) {
    // Every entry is non-null here, because a missing memory source already returned.
    for (size_t i = 0; i < names.size(); ++i) registered[i]->Rename(names[i].second);
    // Re-sorting restores the name order FindFile's binary search relies on.
    resort();
    return 0;
  }
  // Every file is held exclusively until all have their new names: another
  // process that has one open makes the rename fail before anything moved,
  // and nobody opens a file under either name half-way.
  std::vector<int> held;
  auto release = [&] {
    // Read-only descriptors that only carried the sharing lock: closing
    // them cannot lose anything.
    for (int fd : held) layer.Close(fd);
  };
  for (const auto& entry : names) {
    // Any failure to hold a file closes those already held and returns before any rename.
    int fd = layer.Open(entry.first, false, true);
    if (fd < 0) {
      release();
      return fd;
    }
    held.push_back(fd);
  }
  int32_t result = 0;
  size_t moved = 0;
  for (; moved < names.size(); ++moved) {
    result = layer.Rename(names[moved].first, names[moved].second);
    if (result < 0) break;
  }
  if (result < 0) {
    // The failure is what the caller must hear about; giving back the
    // names is the best that can be done, and nobody else holds the files.
    int32_t pending = GetPendingOSError();
    while (moved-- > 0) layer.Rename(names[moved].second, names[moved].first);
    SetPendingOSError(pending);
  } else {
    for (size_t i = 0; i < names.size(); ++i)
      if (registered[i]) registered[i]->SetFileName(names[i].second);
    resort();
  }
  release();
  return result;
}

int32_t TTARNEXEngineManager::DeleteFile(const std::string& name, bool isMemory) {
  FileList& list = ListFor(isMemory);
  TTARNEXWriteLocker lock(list.Section);
  TOSFileIdentity identity;
  bool hasIdentity = !isMemory && FileLayer().GetIdentity(name, identity) >= 0;
  int index = FindFile(list, name, isMemory, hasIdentity ? &identity : nullptr);
  if (index < 0) {
    if (isMemory) return -TARNEX_OSENOENT;
    // An unregistered physical file is deleted directly on disk.
    return FileLayer().Delete(name);
  }
  TTARNEXFile* file = list.Files[index].get();
  if (file->GetUseCount() > 0) return -TARNEX_OSEACCES;
  int r = file->Delete();
  // On failure the object stays registered.
  if (r < 0) return r;
  FIdentities.erase(file);
  list.Files.erase(list.Files.begin() + index);
  return 0;
}

int32_t TTARNEXEngineManager::CopyFile(const std::string& name, bool isMemory, const std::string& newName) {
  TTARNEXFile* source = nullptr;
  bool readOnly = true, marked = false;
  // The source is opened shared, asking for read-only; the target is created, reusing an unused
  // registered object of that name.
  int32_t inHandle = OpenFile(name, isMemory, false, false, false, readOnly, marked, source);
  if (inHandle <= 0) return inHandle;
  TTARNEXFile* target = nullptr;
  int32_t outHandle = CreateFile(newName, isMemory, false, false, target);
  if (outHandle <= 0) {
    CloseFile(source, isMemory, inHandle);
    return outHandle;
  }
  // Copies in 1 MiB chunks: a 2.5 MiB file is read at offsets 0, 1 MiB and 2 MiB, the last read
  // returns 0.5 MiB, and the next read returns 0, which ends the loop.
  std::vector<uint8_t> buffer(1 << 20);
  int32_t result = 0;
  for (int64_t pos = 0;;) {
    int64_t n = source->ReadAt(buffer.data(), static_cast<int64_t>(buffer.size()), pos);
    if (n < 0) {
      result = static_cast<int32_t>(n);
      break;
    }
    if (n == 0) break;
    int64_t w = target->WriteAt(buffer.data(), n, pos);
    if (w != n) {
      // A short write without an error code becomes TARNEX_WRITEERR.
      result = w < 0 ? static_cast<int32_t>(w) : -TARNEX_WRITEERR;
      break;
    }
    pos += n;
  }
  if (result == 0) result = target->Flush();
  CloseFile(source, isMemory, inHandle);
  CloseFile(target, isMemory, outHandle);
  // Deleted only after both closes, so the partial copy is no longer in use.
  if (result < 0) DeleteFile(newName, isMemory);
  return result < 0 ? result : 0;
}

int32_t TTARNEXEngineManager::GetFileNames(bool isMemory, const std::string& mask, std::vector<std::string>& list,
                                           bool withExtensions, bool withPath) {
  list.clear();
  // The mask splits into a directory and a name pattern; memory files match when their own
  // directory equals it exactly.
  std::string dir = ExtractFilePath(mask);
  std::string fileMask = ExtractFileName(mask);
  std::vector<std::string> names;
  if (isMemory) {
    TTARNEXReadLocker lock(FMemoryFileList.Section);
    for (auto& f : FMemoryFileList.Files) {
      const std::string& full = f->GetFileName();
      if (ExtractFilePath(full) == dir && MatchesFileMask(ExtractFileName(full), fileMask))
        names.push_back(ExtractFileName(full));
    }
  } else {
    int r = FileLayer().ListDirectory(dir, fileMask, names);
    if (r < 0) return r;
  }
  for (std::string& n : names) {
    if (!withExtensions) n = ChangeFileExt(n, "");
    // With withPath, names get the mask's directory, not their own full path.
    list.push_back(withPath ? dir + n : n);
  }
  return 0;
}

std::string TTARNEXEngineManager::GetTempFileName(const std::string& directory, const std::string& extension,
                                                  bool isHidden, bool isMemory) {
  std::string dir = IncludeTrailingPathDelimiter(directory);
  // The name is the directory, up to five digits of the thread ID, eight random hex digits, the
  // counter and the extension.
  std::string thread = std::to_string(std::llabs(GetCurrentThreadID())).substr(0, 5);
  std::lock_guard<std::mutex> guard(FTempSection);
  for (;;) {
    char random[16];
    std::snprintf(random, sizeof random, "%08X", static_cast<unsigned>(SecureRandom64() & 0xFFFFFFFFu));
    std::string name = dir + thread + random + std::to_string(FTempCounter++) + extension;
    // A memory name must be free on disk as well; the loop retries until a name is unused, and
    // FTempSection serializes the counter.
    if (!FileExists(name, isMemory, isHidden) && (isMemory || !FileExists(name, false, isHidden))) return name;
  }
}

bool TTARNEXEngineManager::GetFileIdentity(const TTARNEXFile* file, TOSFileIdentity& identity) {
  // FIdentities is read under the physical list's section.
  TTARNEXReadLocker lock(FPhysicalFileList.Section);
  auto it = FIdentities.find(file);
  if (it == FIdentities.end()) return false;
  identity = it->second;
  return true;
}

size_t TTARNEXEngineManager::GetFileCount(bool isMemory) {
  FileList& list = ListFor(isMemory);
  TTARNEXReadLocker lock(list.Section);
  return list.Files.size();
}

void TTARNEXEngineManager::ResetFiles() {
  // Each list is cleared under its own write lock; the owning pointers free the objects.
  for (bool isMemory : {false, true}) {
    FileList& list = ListFor(isMemory);
    TTARNEXWriteLocker lock(list.Section);
    list.Files.clear();
  }
  FIdentities.clear();
}

TTARNEXEngineManager& GetEngineManager() {
  // A function-local static: built on the first call, with thread-safe initialization.
  static TTARNEXEngineManager manager;
  return manager;
}

}  // namespace tarnex
