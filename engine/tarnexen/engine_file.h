// One logical opening of a shared file by one owner. Unlike the shared file
// objects, these raise engine errors instead of returning codes; errors name
// the file by GetProperFileName.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tarnexen/base_object.h"
#include "engine/tarnexen/file.h"

namespace tarnex {

class TTARNEXEngineManager;

class TTARNEXEngineFile : public TTARNEXBaseObject {
 public:
  TTARNEXEngineFile(TTARNEXEngineManager* engineManager, bool inMemory);
  ~TTARNEXEngineFile() override;

  // The name used in error messages.
  virtual std::string GetProperFileName() const;
  // Raises 11010 when the file does not exist, else the registry's error.
  virtual void OpenFile(const std::string& fileName, bool exclusive, bool readOnly, bool hidden = false,
                        bool temporary = false);
  virtual void CloseFile();
  virtual void CreateFile(const std::string& fileName, bool hidden = false, bool temporary = false);
  virtual void DeleteFile(const std::string& fileName);
  virtual void RenameFile(const std::string& fileName, const std::string& newName);
  // Copies this (closed) file's contents to / from another file name.
  virtual void CopyToFile(const std::string& fileName, const std::string& newName);
  virtual void CopyFromFile(const std::string& sourceName, const std::string& fileName);
  // Reads count bytes at the current position; fewer raise 9217 unless
  // ignoreLessBytes. Returns the bytes read.
  virtual int64_t Read(void* buffer, int64_t count, bool ignoreLessBytes = false);
  virtual std::string ReadString();
  // A short write raises 9218. A zero-byte write sets the end of the file.
  virtual void Write(const void* buffer, int64_t count);
  virtual void Flush();

  int64_t Seek(int64_t offset, int origin = SEEK_FROM_BEGINNING);
  int64_t GetPos();
  int64_t GetSize();
  bool Exists(const std::string& fileName);
  // Bracket a seek and its transfer so another thread's seek cannot intervene.
  void LockFile();
  void UnlockFile();
  // Byte-range lock or unlock through the shared file; false when refused.
  bool LockRegion(int64_t offset, int64_t length, bool unlock);
  // A length byte followed by at most 255 characters.
  void WriteString(const std::string& text);

  // Positioned transfer under the file's section.
  int64_t ReadAt(void* buffer, int64_t count, int64_t offset, bool ignoreLessBytes = false);
  void WriteAt(const void* buffer, int64_t count, int64_t offset);
  void SetEndOfFile(int64_t size);

  bool IsOpen() const { return FIsOpen; }
  bool IsInMemory() const { return FInMemory; }
  bool IsExclusive() const { return FExclusive; }
  bool IsReadOnly() const { return FReadOnly; }
  bool IsMarkedReadOnly() const { return FMarkedReadOnly; }
  const std::string& GetFileName() const { return FFileName; }
  TTARNEXFile* GetBaseFile() const { return FBaseFile; }
  TTARNEXEngineManager* GetEngineManager() const { return FEngineManager; }

 protected:
  // Raises code naming this file.
  [[noreturn]] virtual void RaiseFileError(uint16_t code);
  void CheckResult(int64_t result);

  TTARNEXEngineManager* FEngineManager;
  bool FInMemory;
  TTARNEXFile* FBaseFile = nullptr;
  std::string FFileName;
  int32_t FHandle = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FIsOpen = false;
  bool FTemporary = false;
  bool FHidden = false;
};

}  // namespace tarnex
