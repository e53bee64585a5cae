// Shared file objects: one per path and process, registered with the engine
// manager. Every logical opening gets a handle in the object; all openings of
// a physical file share one operating-system descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tarnexen/base_object.h"
#include "engine/tarnexlb/os_file.h"

namespace tarnex {

class TTARNEXEngineManager;

struct TTARNEXLockRecord {
  int64_t BeginOffset = 0;
  int64_t EndOffset = 0;  // last locked byte
  int64_t ByteLength = 0;
};

struct TTARNEXFileHandleRecord {
  int32_t Handle = 0;
  int64_t FilePos = 0;
};

// Seek origins.
constexpr int SEEK_FROM_BEGINNING = 0;
constexpr int SEEK_FROM_CURRENT = 1;
constexpr int SEEK_FROM_END = 2;  // backwards from the end: size - offset

class TTARNEXFile : public TTARNEXBaseObject {
 public:
  TTARNEXFile(TTARNEXEngineManager* engineManager, std::string fileName);

  // All results follow the file layer's convention: >= 0 on success, a
  // negated engine code on failure.
  virtual int64_t GetFileSize() = 0;
  // Creates (or truncates) the file and returns the first handle.
  virtual int32_t CreateNew(bool hidden, bool temporary) = 0;
  // Opens one more handle. readOnly is in/out: asked for, and granted.
  virtual int32_t Open(bool exclusive, bool& readOnly, bool& markedReadOnly, bool hidden, bool temporary) = 0;
  virtual int Close(int32_t handle) = 0;
  virtual int Rename(const std::string& newName) = 0;
  virtual int Delete() = 0;
  // Transfer at the handle's position, which advances by the bytes moved. A
  // zero-byte write sets the end of the file at the position.
  virtual int64_t Read(int32_t handle, void* buffer, int64_t count);
  virtual int64_t Write(int32_t handle, const void* buffer, int64_t count);
  virtual int Flush() = 0;
  virtual int64_t Seek(int32_t handle, int64_t offset, int origin);
  // Exclusive byte-range lock; a second lock of an overlapping range through
  // this object fails as it would from another process.
  virtual int Lock(int64_t offset, int64_t length);
  virtual int Unlock(int64_t offset, int64_t length);

  // Positioned transfer without a handle position; callers hold FFileSection
  // when a seek and a transfer must not be separated.
  virtual int64_t ReadAt(void* buffer, int64_t count, int64_t offset) = 0;
  virtual int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) = 0;
  virtual int SetEndOfFile(int64_t size) = 0;

  const std::string& GetFileName() const { return FFileName; }
  void SetFileName(const std::string& name) { FFileName = name; }
  uint16_t GetUseCount() const { return FUseCount; }
  bool IsExclusive() const { return FExclusive; }
  bool IsTemporary() const { return FTemporary; }
  bool IsReadOnly() const { return FReadOnly; }
  bool IsMarkedReadOnly() const { return FMarkedReadOnly; }
  TTARNEXEngineManager* GetEngineManager() const { return FEngineManager; }
  // Number of byte ranges locked through this object.
  size_t GetLockCount();

  std::mutex FFileSection;  // positioning and transfer
  std::mutex FLockSection;  // the lock list

 protected:
  int32_t AddHandle();
  bool RemoveHandle(int32_t handle);
  TTARNEXFileHandleRecord* FindHandle(int32_t handle);
  // In-process part of Lock/Unlock.
  bool InsertLockRange(int64_t offset, int64_t length);
  bool RemoveLockRange(int64_t offset);

  TTARNEXEngineManager* FEngineManager;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  std::string FFileName;
  int64_t FFileSize = 0;
  std::vector<TTARNEXLockRecord> FLocksList;
  uint16_t FUseCount = 0;
  std::vector<TTARNEXFileHandleRecord> FHandlesList;
  int32_t FLastHandle = 0;
};

class TTARNEXPhysicalFile : public TTARNEXFile {
 public:
  using TTARNEXFile::TTARNEXFile;
  ~TTARNEXPhysicalFile() override;

  int64_t GetFileSize() override;
  int32_t CreateNew(bool hidden, bool temporary) override;
  int32_t Open(bool exclusive, bool& readOnly, bool& markedReadOnly, bool hidden, bool temporary) override;
  int Close(int32_t handle) override;
  int Rename(const std::string& newName) override;
  int Delete() override;
  int Flush() override;
  int Lock(int64_t offset, int64_t length) override;
  int Unlock(int64_t offset, int64_t length) override;
  int64_t ReadAt(void* buffer, int64_t count, int64_t offset) override;
  int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) override;
  int SetEndOfFile(int64_t size) override;

  int GetPhysicalHandle() const { return FPhysicalHandle; }

 private:
  int FPhysicalHandle = -1;
};

class TTARNEXMemoryFile : public TTARNEXFile {
 public:
  using TTARNEXFile::TTARNEXFile;

  int64_t GetFileSize() override;
  int32_t CreateNew(bool hidden, bool temporary) override;
  int32_t Open(bool exclusive, bool& readOnly, bool& markedReadOnly, bool hidden, bool temporary) override;
  int Close(int32_t handle) override;
  int Rename(const std::string& newName) override;
  int Delete() override;
  int Flush() override;
  int64_t ReadAt(void* buffer, int64_t count, int64_t offset) override;
  int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) override;
  int SetEndOfFile(int64_t size) override;

  int64_t GetAllocatedSize() const { return FFileBufferSize; }

 private:
  void Reserve(int64_t size);
  std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;  // 64 KiB chunks
  int64_t FFileBufferSize = 0;
};

}  // namespace tarnex
