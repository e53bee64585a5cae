// The engine manager: one per process. Settings, the error context through
// which every failure is raised, the engine signature and the registry of
// shared file objects.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tarnexcn/errors.h"
#include "engine/tarnexcn/types.h"
#include "engine/tarnexcr/md5.h"
#include "engine/tarnexen/base_object.h"
#include "engine/tarnexen/engine_events.h"
#include "engine/tarnexen/engine_hooks.h"
#include "engine/tarnexen/file.h"
#include "engine/tarnexen/read_write_lock.h"

namespace tarnex {

class TTARNEXSessionManager;

// Context values of a raised error, in the order the engine has always taken
// them; all may be left empty.
struct TTARNEXErrorArgs {
  std::string RemoteName{};
  int32_t SessionID = 0;
  int32_t Column = 0;
  int32_t Line = 0;
  std::string EventName{};
  std::string ProcedureName{};
  std::string Message{};
  std::string IndexName{};
  std::string FieldName{};
  std::string TableName{};
  std::string DatabaseName{};
  std::string UserName{};
};

// The fixed default signature text; files carrying its digest are always accepted.
constexpr const char* DEFAULT_ENGINE_SIGNATURE = "TARNEX4.51";

class TTARNEXEngineManager : public TTARNEXBaseObject, public TTARNEXExprFunctionHost {
 public:
  TTARNEXEngineManager();
  ~TTARNEXEngineManager() override;
  TTARNEXEngineManager(const TTARNEXEngineManager&) = delete;
  TTARNEXEngineManager& operator=(const TTARNEXEngineManager&) = delete;

  // ------------------------------------------------------------- settings
  std::string FDataExtension = DEFAULT_DATA_EXTENSION;
  std::string FIndexExtension = DEFAULT_INDEX_EXTENSION;
  std::string FBlobExtension = DEFAULT_BLOB_EXTENSION;
  std::string FDataBackupExtension = DEFAULT_DATA_BACKUP_EXTENSION;
  std::string FIndexBackupExtension = DEFAULT_INDEX_BACKUP_EXTENSION;
  std::string FBlobBackupExtension = DEFAULT_BLOB_BACKUP_EXTENSION;
  std::string FDataUpgradeExtension = DEFAULT_DATA_UPGRADE_EXTENSION;
  std::string FIndexUpgradeExtension = DEFAULT_INDEX_UPGRADE_EXTENSION;
  std::string FBlobUpgradeExtension = DEFAULT_BLOB_UPGRADE_EXTENSION;
  std::string FDataTempExtension = DEFAULT_DATA_EXTENSION;
  std::string FIndexTempExtension = DEFAULT_INDEX_EXTENSION;
  std::string FBlobTempExtension = DEFAULT_BLOB_EXTENSION;
  int32_t FMaxDataBufferSize = DEFAULT_RECORD_BUFFER_SIZE;
  uint32_t FMaxDataBufferCount = DEFAULT_RECORD_BUFFER_COUNT;
  int32_t FMaxIndexBufferSize = DEFAULT_PAGE_BUFFER_SIZE;
  uint32_t FMaxIndexBufferCount = DEFAULT_PAGE_BUFFER_COUNT;
  int32_t FMaxBlobBufferSize = DEFAULT_BLOCK_BUFFER_SIZE;
  uint32_t FMaxBlobBufferCount = DEFAULT_BLOCK_BUFFER_COUNT;
  uint8_t FFilterIndexThreshhold = 1;
  std::string FLockFileName = DEFAULT_LOCK_FILE_NAME;
  int16_t FReadLockTimeout = 90;
  int16_t FWriteLockTimeout = 90;
  int16_t FTransLockTimeout = 90;
  int16_t FMaxReadLockCount = 100;
  int64_t FMaximumFileSize = DEFAULT_MAXIMUM_FILE_SIZE;
  int32_t FMaximumNumRecords = DEFAULT_MAXIMUM_NUM_RECORDS;
  bool FTempTablesInDatabase = false;
  bool FIsServer = false;
  bool FInitialized = false;

  // Lock geometry: every lock lies at the top of the 63-bit offset space,
  // far beyond the end of any file. Computed by Initialize.
  int64_t FFileLockByte = 0;
  int64_t FFileLockRange = 0;
  int64_t FTransLockByte = 0;
  int64_t FTransLockRange = 0;
  int64_t FReadLockByte = 0;
  int64_t FReadLockRange = 0;
  int64_t FWriteLockByte = 0;
  int64_t FWriteLockRange = 0;
  int64_t FTransWriteLockByte = 0;
  int64_t FTransWriteLockRange = 0;
  int64_t FRecordLockByte = 0;
  int64_t FRecordLockRange = 0;
  int64_t FSemaphoreLockByte = 0;
  int64_t FSemaphoreLockRange = 0;

  // Starts the engine: seeds the random generator, stores the lock file
  // name and limits, computes the lock geometry. An empty lock file name
  // keeps the current one.
  void Initialize(const std::string& lockFileName = std::string(), int64_t maximumFileSize = DEFAULT_MAXIMUM_FILE_SIZE,
                  int32_t maximumNumRecords = DEFAULT_MAXIMUM_NUM_RECORDS);
  // Stops the engine: frees every session and every cached file.
  void Reset();
  void ComputeLockGeometry();

  // Encryption and compression hooks.
  TTARNEXEngineHooks FHooks;
  // Triggers, error handling and custom functions.
  TTARNEXEngineEvents FEvents;

  // -------------------------------------------------------------- sessions
  TTARNEXSessionManager* StartSession();
  void CloseSession(TTARNEXSessionManager* session);
  size_t GetSessionCount();

  // --------------------------------------------------------------- locales
  // Long names of the supported locales, "ANSI Standard" first.
  void GetLocaleNames(std::vector<std::string>& names) const;

  // ------------------------------------------------------ custom functions
  const TTARNEXFunctionDefinitions& GetFunctionDefinitions() const { return FFunctionDefinitions; }
  const TTARNEXFunctionDefinition* GetFunctionDefinitionByName(std::string_view name) const override;
  void CustomFunction(TTARNEXFunctionEvent& event) override;

  // ------------------------------------------------------------ signature
  void SetSignature(const std::string& text);
  const std::string& GetSignature() const { return FSignature; }
  const TMD5Digest& GetSignatureDigest() const { return FSignatureDigest; }
  // A file signature is accepted when it is the digest of the current or of
  // the default signature text.
  bool IsAcceptedSignature(const TMD5Digest& digest) const;

  // Table format versions 0..6 ("1.00" .. "4.00").
  static bool ValidVersion(uint8_t version);
  static std::string VersionToStr(uint8_t version);

  // --------------------------------------------------------------- errors
  // The single way the engine reports a failure. Never returns.
  [[noreturn]] void RaiseError(uint16_t code, const TTARNEXErrorArgs& args = {});
  // Message of a code formatted from the current error context.
  std::string GetErrorString(uint16_t code);
  uint16_t ConvertExceptionToCode(const std::exception& e) const { return tarnex::ConvertExceptionToCode(e); }
  // Maps errno, keeps it as this thread's pending error number, returns the code.
  uint16_t OSError(int err);
  void SetSocketErrorNumber(int32_t number);
  TTARNEXErrorContext GetErrorContext();

  // -------------------------------------------------------- file registry
  // Results: a handle (> 0) or 0 for success, else a negated engine code.
  bool FileExists(const std::string& name, bool isMemory, bool isHidden);
  int32_t CreateFile(const std::string& name, bool isMemory, bool hidden, bool temporary, TTARNEXFile*& file);
  int32_t OpenFile(const std::string& name, bool isMemory, bool hidden, bool temporary, bool exclusive,
                   bool& readOnly, bool& markedReadOnly, TTARNEXFile*& file);
  int32_t CloseFile(TTARNEXFile* file, bool isMemory, int32_t handle);
  int32_t RenameFile(const std::string& name, bool isMemory, const std::string& newName);
  // Renames files (old name, new name) as one step: no file in use here or
  // in another process (-11013), no new name taken (-11013), and a file
  // renamed already gets its old name back when a later one fails.
  int32_t RenameFiles(const std::vector<std::pair<std::string, std::string>>& names, bool isMemory);
  int32_t DeleteFile(const std::string& name, bool isMemory);
  // Copies a closed file's contents to a new file of the same kind.
  int32_t CopyFile(const std::string& name, bool isMemory, const std::string& newName);
  // Names of files matching mask (a path whose file part may hold wildcards).
  int32_t GetFileNames(bool isMemory, const std::string& mask, std::vector<std::string>& list,
                       bool withExtensions, bool withPath);
  // A fresh name in directory that exists neither on disk nor in the registry:
  // directory + five digits of the thread id + random bits + a counter +
  // extension, so that processes and threads never collide and the name
  // cannot be guessed in advance.
  std::string GetTempFileName(const std::string& directory, const std::string& extension, bool isHidden,
                              bool isMemory);
  // Registered file objects (open physical files, all memory files).
  size_t GetFileCount(bool isMemory);
  // Device and inode of an open physical file as they were when it was
  // opened; false for memory files and unknown objects.
  bool GetFileIdentity(const TTARNEXFile* file, TOSFileIdentity& identity);
  // Drops every registered file object; memory files lose their contents.
  void ResetFiles();

 private:
  struct FileList {
    std::vector<std::unique_ptr<TTARNEXFile>> Files;  // sorted by name
    TTARNEXReadWriteLock Section;
  };
  FileList& ListFor(bool isMemory) { return isMemory ? FMemoryFileList : FPhysicalFileList; }
  // Index of the file of that name, or of the physical file with the same
  // identity; -1 when none. Caller holds the list's lock.
  int FindFile(FileList& list, const std::string& name, bool isMemory, const TOSFileIdentity* identity);
  void InsertSorted(FileList& list, std::unique_ptr<TTARNEXFile> file);

  std::string FSignature;
  TMD5Digest FSignatureDigest;
  TMD5Digest FDefaultSignatureDigest;

  std::mutex FErrorSection;
  TTARNEXErrorContext FErrorContext;

  FileList FPhysicalFileList;
  FileList FMemoryFileList;
  std::map<const TTARNEXFile*, TOSFileIdentity> FIdentities;  // physical files, guarded by their list's lock
  uint16_t FTempCounter = 0;
  TTARNEXFunctionDefinitions FFunctionDefinitions;
  std::vector<std::unique_ptr<TTARNEXSessionManager>> FSessionManagerList;
  std::mutex FSessionManagerSection;
  int32_t FLastSessionID = 0;
  std::mutex FTempSection;
};

// The process's engine manager (initialised on first use).
TTARNEXEngineManager& GetEngineManager();

}  // namespace tarnex
