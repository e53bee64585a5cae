/*
 * Wraps one opening of a shared file object that the engine manager registers, turning the
 * negative codes of the manager and the shared object into raised engine errors that name the
 * file. OpenFile or CreateFile gets the shared TTARNEXFile and a handle from the manager and
 * records the granted flags. The transfers then go through that object with the handle. CloseFile
 * or the destructor gives the handle back. ReadAt, WriteAt and SetEndOfFile take the shared
 * object's FFileSection, the same mutex LockFile holds, so a bracketed seek-and-transfer and a
 * positioned transfer never interleave.
 */
#include "engine/tarnexen/engine_file.h"

#include "engine/tarnexen/engine_manager.h"

namespace tarnex {

TTARNEXEngineFile::TTARNEXEngineFile(TTARNEXEngineManager* engineManager, bool inMemory)
    : FEngineManager(engineManager), FInMemory(inMemory) {}

TTARNEXEngineFile::~TTARNEXEngineFile() {
  // The close result is ignored here: a destructor is implicitly noexcept, so raising from it
  // would terminate the program.
  if (FIsOpen) FEngineManager->CloseFile(FBaseFile, FInMemory, FHandle);
}

std::string TTARNEXEngineFile::GetProperFileName() const { return FFileName; }

void TTARNEXEngineFile::RaiseFileError(uint16_t code) {
  // The file name travels in the TableName slot of the error arguments.
  FEngineManager->RaiseError(code, {.TableName = GetProperFileName()});
}

void TTARNEXEngineFile::CheckResult(int64_t result) {
  // Failures come back as negated codes, so -9217 raises 9217; counts, positions and handles are
  // never negative and pass through.
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

void TTARNEXEngineFile::OpenFile(const std::string& fileName, bool exclusive, bool readOnly, bool hidden,
                                 bool temporary) {
  FFileName = fileName;
  // FFileName is set first so that this error, and any later one, names the requested file.
  if (!FEngineManager->FileExists(fileName, FInMemory, hidden)) RaiseFileError(TARNEX_OSENOENT);
  // In and out: it carries the requested read-only flag in, and comes back as what the registry
  // granted; marked reports a file flagged read-only.
  bool granted = readOnly;
  bool marked = false;
  TTARNEXFile* file = nullptr;
  int32_t handle = FEngineManager->OpenFile(fileName, FInMemory, hidden, temporary, exclusive, granted, marked, file);
  // Raises before any field is stored, so a failed open leaves the object closed.
  CheckResult(handle);
  FBaseFile = file;
  FHandle = handle;
  FExclusive = exclusive;
  FReadOnly = granted;
  FMarkedReadOnly = marked;
  FHidden = hidden;
  FTemporary = temporary;
  FIsOpen = true;
}

void TTARNEXEngineFile::CloseFile() {
  if (!FIsOpen) return;
  // Cleared before the close call, so if CheckResult raises, the destructor does not close the
  // same handle a second time.
  FIsOpen = false;
  int32_t r = FEngineManager->CloseFile(FBaseFile, FInMemory, FHandle);
  FBaseFile = nullptr;
  FHandle = 0;
  CheckResult(r);
}

void TTARNEXEngineFile::CreateFile(const std::string& fileName, bool hidden, bool temporary) {
  FFileName = fileName;
  TTARNEXFile* file = nullptr;
  int32_t handle = FEngineManager->CreateFile(fileName, FInMemory, hidden, temporary, file);
  CheckResult(handle);
  FBaseFile = file;
  FHandle = handle;
  // A freshly created file is held exclusively and writable.
  FExclusive = true;
  FReadOnly = false;
  FMarkedReadOnly = false;
  FHidden = hidden;
  FTemporary = temporary;
  FIsOpen = true;
}

// These work on names through the manager, not on the open handle; FFileName is set only so errors
// name the file.
void TTARNEXEngineFile::DeleteFile(const std::string& fileName) {
  FFileName = fileName;
  CheckResult(FEngineManager->DeleteFile(fileName, FInMemory));
}

void TTARNEXEngineFile::RenameFile(const std::string& fileName, const std::string& newName) {
  FFileName = fileName;
  CheckResult(FEngineManager->RenameFile(fileName, FInMemory, newName));
}

void TTARNEXEngineFile::CopyToFile(const std::string& fileName, const std::string& newName) {
  FFileName = fileName;
  CheckResult(FEngineManager->CopyFile(fileName, FInMemory, newName));
}

void TTARNEXEngineFile::CopyFromFile(const std::string& sourceName, const std::string& fileName) {
  FFileName = fileName;
  // Copies sourceName into fileName; errors name the destination.
  CheckResult(FEngineManager->CopyFile(sourceName, FInMemory, fileName));
}

int64_t TTARNEXEngineFile::Read(void* buffer, int64_t count, bool ignoreLessBytes) {
  if (!FIsOpen) RaiseFileError(TARNEX_OSEBADF);
  int64_t n = FBaseFile->Read(FHandle, buffer, count);
  CheckResult(n);
  // With ignoreLessBytes, a read at the end of the file returns 0 without raising.
  if (n < count && !ignoreLessBytes) RaiseFileError(TARNEX_READERR);
  return n;
}

std::string TTARNEXEngineFile::ReadString() {
  uint8_t length = 0;
  // One length byte comes first; a length of 0 gives an empty string without a second read.
  Read(&length, 1);
  std::string text(length, '\0');
  if (length) Read(text.data(), length);
  return text;
}

void TTARNEXEngineFile::Write(const void* buffer, int64_t count) {
  if (!FIsOpen) RaiseFileError(TARNEX_OSEBADF);
  int64_t n = FBaseFile->Write(FHandle, buffer, count);
  CheckResult(n);
  if (n < count) RaiseFileError(TARNEX_WRITEERR);
}

void TTARNEXEngineFile::WriteString(const std::string& text) {
  // Longer text is cut to 255: a 300-character string writes length 255 and its first 255
  // characters, which is all ReadString returns.
  uint8_t length = static_cast<uint8_t>(text.size() > 255 ? 255 : text.size());
  Write(&length, 1);
  if (length) Write(text.data(), length);
}

void TTARNEXEngineFile::Flush() {
  if (!FIsOpen) RaiseFileError(TARNEX_OSEBADF);
  CheckResult(FBaseFile->Flush());
}

int64_t TTARNEXEngineFile::Seek(int64_t offset, int origin) {
  if (!FIsOpen) RaiseFileError(TARNEX_OSEBADF);
  int64_t pos = FBaseFile->Seek(FHandle, offset, origin);
  CheckResult(pos);
  return pos;
}

// A zero move from the current position returns where the file stands, without moving it.
int64_t TTARNEXEngineFile::GetPos() { return Seek(0, SEEK_FROM_CURRENT); }

int64_t TTARNEXEngineFile::GetSize() {
  if (!FIsOpen) RaiseFileError(TARNEX_OSEBADF);
  int64_t size = FBaseFile->GetFileSize();
  CheckResult(size);
  return size;
}

bool TTARNEXEngineFile::Exists(const std::string& fileName) {
  return FEngineManager->FileExists(fileName, FInMemory, FHidden);
}

// FFileSection is a plain std::mutex, so ReadAt, WriteAt and SetEndOfFile must not be called on
// the same thread between LockFile and UnlockFile. The file must be open.
void TTARNEXEngineFile::LockFile() { FBaseFile->FFileSection.lock(); }
void TTARNEXEngineFile::UnlockFile() { FBaseFile->FFileSection.unlock(); }

bool TTARNEXEngineFile::LockRegion(int64_t offset, int64_t length, bool unlock) {
  // Unlike the transfers, a closed file gives false rather than raising; a negative result from
  // the shared file also means refused.
  if (!FIsOpen) return false;
  return (unlock ? FBaseFile->Unlock(offset, length) : FBaseFile->Lock(offset, length)) >= 0;
}

int64_t TTARNEXEngineFile::ReadAt(void* buffer, int64_t count, int64_t offset, bool ignoreLessBytes) {
  if (!FIsOpen) RaiseFileError(TARNEX_OSEBADF);
  int64_t n;
  {
    // The guard's scope ends before CheckResult, so any raise happens with the section released.
    std::lock_guard<std::mutex> guard(FBaseFile->FFileSection);
    n = FBaseFile->ReadAt(buffer, count, offset);
  }
  CheckResult(n);
  if (n < count && !ignoreLessBytes) RaiseFileError(TARNEX_READERR);
  return n;
}

void TTARNEXEngineFile::WriteAt(const void* buffer, int64_t count, int64_t offset) {
  if (!FIsOpen) RaiseFileError(TARNEX_OSEBADF);
  int64_t n;
  {
    std::lock_guard<std::mutex> guard(FBaseFile->FFileSection);
    n = FBaseFile->WriteAt(buffer, count, offset);
  }
  CheckResult(n);
  if (n < count) RaiseFileError(TARNEX_WRITEERR);
}

void TTARNEXEngineFile::SetEndOfFile(int64_t size) {
  if (!FIsOpen) RaiseFileError(TARNEX_OSEBADF);
  int r;
  {
    std::lock_guard<std::mutex> guard(FBaseFile->FFileSection);
    r = FBaseFile->SetEndOfFile(size);
  }
  CheckResult(r);
}

}  // namespace tarnex
