/*
 * Implements the shared file objects: the base class gives every logical opening a numbered handle
 * with its own position, and keeps an in-process list of locked byte ranges, sorted and never
 * overlapping. Read, Write and Seek take FFileSection, look up the handle and call the subclass's
 * positioned ReadAt, WriteAt or SetEndOfFile. The physical variant shares one descriptor, obtained
 * through FileLayer(), among all handles and closes it when the last handle goes. The memory
 * variant keeps its contents in zero-filled chunks of INMEMORY_ALLOCATION_SIZE bytes. Results are
 * >= 0 on success or a negated engine code.
 */
#include "engine/tarnexen/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/tarnexcn/error_codes.h"
#include "engine/tarnexcn/types.h"
#include "engine/tarnexlb/os_error.h"

namespace tarnex {

namespace {
// Mode for files that are not temporary; temporary files are created with 0600 instead.
constexpr int kFileMode = 0644;
}

// ---------------------------------------------------------------- TTARNEXFile

TTARNEXFile::TTARNEXFile(TTARNEXEngineManager* engineManager, std::string fileName)
    : FEngineManager(engineManager), FFileName(std::move(fileName)) {
  FLocksList.reserve(64);
  FHandlesList.reserve(8);
}

// Handles count up from 1 within each object and are not reused while it lives; each new handle
// starts at position 0, and FUseCount counts the open ones.
int32_t TTARNEXFile::AddHandle() {
  std::lock_guard<std::mutex> guard(FFileSection);
  int32_t handle = ++FLastHandle;
  FHandlesList.push_back({handle, 0});
  ++FUseCount;
  return handle;
}

// An unknown or already removed handle returns false and leaves FUseCount alone, so closing twice
// cannot drive the count down.
bool TTARNEXFile::RemoveHandle(int32_t handle) {
  std::lock_guard<std::mutex> guard(FFileSection);
  auto it = std::find_if(FHandlesList.begin(), FHandlesList.end(),
                         [handle](const TTARNEXFileHandleRecord& r) { return r.Handle == handle; });
  if (it == FHandlesList.end()) return false;
  FHandlesList.erase(it);
  --FUseCount;
  return true;
}

// Read, Write and Seek call this while holding FFileSection, which AddHandle and RemoveHandle also
// take, so the list cannot change during the search.
TTARNEXFileHandleRecord* TTARNEXFile::FindHandle(int32_t handle) {
  for (TTARNEXFileHandleRecord& r : FHandlesList)
    if (r.Handle == handle) return &r;
  return nullptr;
}

int64_t TTARNEXFile::Read(int32_t handle, void* buffer, int64_t count) {
  std::lock_guard<std::mutex> guard(FFileSection);
  TTARNEXFileHandleRecord* h = FindHandle(handle);
  if (!h) return -TARNEX_OSEBADF;
  int64_t n = ReadAt(buffer, count, h->FilePos);
  // The position moves only by the bytes actually moved; an error or end of file leaves it
  // unchanged.
  if (n > 0) h->FilePos += n;
  return n;
}

int64_t TTARNEXFile::Write(int32_t handle, const void* buffer, int64_t count) {
  std::lock_guard<std::mutex> guard(FFileSection);
  TTARNEXFileHandleRecord* h = FindHandle(handle);
  if (!h) return -TARNEX_OSEBADF;
  // A zero-byte write truncates or extends the file at the handle's position, so position 100
  // gives a size of 100; it returns 0, not the new size.
  if (count == 0) {
    int r = SetEndOfFile(h->FilePos);
    return r < 0 ? r : 0;
  }
  int64_t n = WriteAt(buffer, count, h->FilePos);
  if (n > 0) h->FilePos += n;
  return n;
}

int64_t TTARNEXFile::Seek(int32_t handle, int64_t offset, int origin) {
  std::lock_guard<std::mutex> guard(FFileSection);
  TTARNEXFileHandleRecord* h = FindHandle(handle);
  if (!h) return -TARNEX_OSEBADF;
  int64_t pos;
  switch (origin) {
    case SEEK_FROM_BEGINNING: pos = offset; break;
    case SEEK_FROM_CURRENT: pos = h->FilePos + offset; break;
    case SEEK_FROM_END: {
      int64_t size = GetFileSize();
      if (size < 0) return size;
      // Counts backwards from the end: a size of 1000 and an offset of 200 give position 800.
      pos = size - offset;
      break;
    }
    default: return -TARNEX_OSUNKNOWN;
  }
  // Positions past the end are allowed, but negative ones are refused, e.g. current 10 with offset
  // -20.
  if (pos < 0) return -TARNEX_OSUNKNOWN;
  h->FilePos = pos;
  return pos;
}

// Refuses a non-positive length or a negative offset. With [100,149] already held, offset 120
// length 10 finds no following range, but its predecessor ends at 149 >= 120, so it fails; offset
// 150 succeeds.
bool TTARNEXFile::InsertLockRange(int64_t offset, int64_t length) {
  if (length <= 0 || offset < 0) return false;
  std::lock_guard<std::mutex> guard(FLockSection);
  // EndOffset is inclusive: offset 100 with length 50 covers 100..149.
  TTARNEXLockRecord record{offset, offset + length - 1, length};
  auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), offset,
                             [](const TTARNEXLockRecord& r, int64_t o) { return r.BeginOffset < o; });
  if (it != FLocksList.end() && it->BeginOffset <= record.EndOffset) return false;  // following range
  if (it != FLocksList.begin() && std::prev(it)->EndOffset >= offset) return false;  // preceding range
  FLocksList.insert(it, record);
  return true;
}

// Only a range that begins exactly at offset is removed; the length plays no part.
bool TTARNEXFile::RemoveLockRange(int64_t offset) {
  std::lock_guard<std::mutex> guard(FLockSection);
  auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), offset,
                             [](const TTARNEXLockRecord& r, int64_t o) { return r.BeginOffset < o; });
  if (it == FLocksList.end() || it->BeginOffset != offset) return false;
  FLocksList.erase(it);
  return true;
}

size_t TTARNEXFile::GetLockCount() {
  std::lock_guard<std::mutex> guard(FLockSection);
  return FLocksList.size();
}

// Memory files use this purely in-process form, so an overlap fails with -TARNEX_OSEACCES.
int TTARNEXFile::Lock(int64_t offset, int64_t length) {
  return InsertLockRange(offset, length) ? 0 : -TARNEX_OSEACCES;
}

int TTARNEXFile::Unlock(int64_t offset, int64_t /*length*/) {
  return RemoveLockRange(offset) ? 0 : -TARNEX_OSEACCES;
}

// -------------------------------------------------------- TTARNEXPhysicalFile

TTARNEXPhysicalFile::~TTARNEXPhysicalFile() {
  if (FPhysicalHandle >= 0) FileLayer().Close(FPhysicalHandle);
}

int64_t TTARNEXPhysicalFile::GetFileSize() {
  if (FPhysicalHandle < 0) return -TARNEX_OSEBADF;
  return FileLayer().GetSize(FPhysicalHandle);
}

int32_t TTARNEXPhysicalFile::CreateNew(bool hidden, bool temporary) {
  // An object that already holds a descriptor cannot be created again.
  if (FPhysicalHandle >= 0) return -TARNEX_OSEACCES;
  // Temporary files must never land on a name someone prepared for us.
  int fd = FileLayer().Create(FFileName, temporary, temporary ? 0600 : kFileMode);
  if (fd < 0) return fd;
  FPhysicalHandle = fd;
  // The creator holds the only handle and is exclusive and writable.
  FExclusive = true;
  FReadOnly = false;
  FMarkedReadOnly = false;
  FHidden = hidden;
  FTemporary = temporary;
  return AddHandle();
}

int32_t TTARNEXPhysicalFile::Open(bool exclusive, bool& readOnly, bool& markedReadOnly, bool hidden,
                                  bool temporary) {
  // A later opening reuses the shared descriptor: readOnly can be raised to match it but never
  // lowered, and the exclusive argument is not applied.
  if (FUseCount > 0 && FPhysicalHandle >= 0) {
    // Another opening already holds the descriptor; the registry checked sharing.
    readOnly = readOnly || FReadOnly;
    markedReadOnly = FMarkedReadOnly;
    return AddHandle();
  }
  TTARNEXFileLayer& layer = FileLayer();
  bool marked = false;
  int r = layer.GetReadOnly(FFileName, marked);
  if (r < 0) return r;
  int fd;
  // A file marked read-only is opened for reading whatever the caller asked.
  if (marked) {
    fd = layer.Open(FFileName, false, exclusive);
    readOnly = true;
  } else {
    fd = layer.Open(FFileName, !readOnly, exclusive);
    if (fd < 0 && !readOnly) {
      // Not writable for us: fall back to reading. A sharing conflict fails again.
      int ro = layer.Open(FFileName, false, exclusive);
      if (ro >= 0) {
        fd = ro;
        readOnly = true;
      }
    }
  }
  if (fd < 0) return fd;
  FPhysicalHandle = fd;
  FExclusive = exclusive;
  FReadOnly = readOnly;
  FMarkedReadOnly = marked;
  markedReadOnly = marked;
  FHidden = hidden;
  FTemporary = temporary;
  return AddHandle();
}

// The descriptor is closed only when the last handle is removed; FPhysicalHandle is cleared first,
// so the object counts as closed even if the close fails.
int TTARNEXPhysicalFile::Close(int32_t handle) {
  if (!RemoveHandle(handle)) return -TARNEX_OSEBADF;
  if (FUseCount == 0 && FPhysicalHandle >= 0) {
    int fd = FPhysicalHandle;
    FPhysicalHandle = -1;
    {
      std::lock_guard<std::mutex> guard(FLockSection);
      FLocksList.clear();  // closing the descriptor drops its byte-range locks
    }
    int r = FileLayer().Close(fd);
    if (r < 0) return r;
  }
  return 0;
}

int TTARNEXPhysicalFile::Rename(const std::string& newName) {
  int r = FileLayer().Rename(FFileName, newName);
  if (r < 0) return r;
  FFileName = newName;
  return 0;
}

int TTARNEXPhysicalFile::Delete() { return FileLayer().Delete(FFileName); }

int TTARNEXPhysicalFile::Flush() {
  if (FPhysicalHandle < 0) return -TARNEX_OSEBADF;
  return FileLayer().Flush(FPhysicalHandle);
}

// Recording the range in-process first makes an overlap between this process's own openings fail
// before the operating system is asked; FReadOnly is passed on to the file layer.
int TTARNEXPhysicalFile::Lock(int64_t offset, int64_t length) {
  if (FPhysicalHandle < 0) return -TARNEX_OSEBADF;
  if (!InsertLockRange(offset, length)) return -TARNEX_OSEACCES;
  int r = FileLayer().LockRange(FPhysicalHandle, offset, length, FReadOnly);
  // Undoes the record so a failed lock leaves no range behind.
  if (r < 0) RemoveLockRange(offset);
  return r;
}

// The length argument is replaced by the recorded one, and the in-process record is dropped only
// once the operating-system unlock succeeds.
int TTARNEXPhysicalFile::Unlock(int64_t offset, int64_t length) {
  if (FPhysicalHandle < 0) return -TARNEX_OSEBADF;
  {
    std::lock_guard<std::mutex> guard(FLockSection);
    auto it = std::find_if(FLocksList.begin(), FLocksList.end(),
                           [offset](const TTARNEXLockRecord& rec) { return rec.BeginOffset == offset; });
    if (it == FLocksList.end()) return -TARNEX_OSEACCES;
    length = it->ByteLength;  // release exactly what was locked
  }
  int r = FileLayer().UnlockRange(FPhysicalHandle, offset, length);
  if (r < 0) return r;
  RemoveLockRange(offset);
  return 0;
}

int64_t TTARNEXPhysicalFile::ReadAt(void* buffer, int64_t count, int64_t offset) {
  if (FPhysicalHandle < 0) return -TARNEX_OSEBADF;
  return FileLayer().ReadAt(FPhysicalHandle, buffer, static_cast<size_t>(count), offset);
}

int64_t TTARNEXPhysicalFile::WriteAt(const void* buffer, int64_t count, int64_t offset) {
  if (FPhysicalHandle < 0) return -TARNEX_OSEBADF;
  // Writes are refused on a read-only opening; reads still go through.
  if (FReadOnly) return -TARNEX_OSEACCES;
  return FileLayer().WriteAt(FPhysicalHandle, buffer, static_cast<size_t>(count), offset);
}

int TTARNEXPhysicalFile::SetEndOfFile(int64_t size) {
  if (FPhysicalHandle < 0) return -TARNEX_OSEBADF;
  if (FReadOnly) return -TARNEX_OSEACCES;
  return FileLayer().SetEndOfFile(FPhysicalHandle, size);
}

// ---------------------------------------------------------- TTARNEXMemoryFile

int64_t TTARNEXMemoryFile::GetFileSize() { return FFileSize; }

int32_t TTARNEXMemoryFile::CreateNew(bool hidden, bool temporary) {
  // Refused while any handle is open; otherwise the old contents are discarded.
  if (FUseCount > 0) return -TARNEX_OSEACCES;
  FFileBuffers.clear();
  FFileBufferSize = 0;
  FFileSize = 0;
  FExclusive = true;
  FReadOnly = false;
  FHidden = hidden;
  FTemporary = temporary;
  return AddHandle();
}

int32_t TTARNEXMemoryFile::Open(bool exclusive, bool& readOnly, bool& markedReadOnly, bool hidden,
                                bool temporary) {
  // Only the first opening sets the flags that later ones share; the temporary flag, once set,
  // stays set.
  if (FUseCount == 0) {
    FExclusive = exclusive;
    FReadOnly = readOnly;
    FHidden = hidden;
    FTemporary = FTemporary || temporary;
  }
  // Memory files are never marked read-only.
  markedReadOnly = false;
  return AddHandle();
}

int TTARNEXMemoryFile::Close(int32_t handle) { return RemoveHandle(handle) ? 0 : -TARNEX_OSEBADF; }

int TTARNEXMemoryFile::Rename(const std::string& newName) {
  FFileName = newName;
  return 0;
}

// Frees the contents but keeps the name and any open handles.
int TTARNEXMemoryFile::Delete() {
  FFileBuffers.clear();
  FFileBufferSize = 0;
  FFileSize = 0;
  return 0;
}

int TTARNEXMemoryFile::Flush() { return 0; }

// With chunk size C, Reserve(C + 1) on an empty file adds two chunks and FFileBufferSize becomes
// 2C.
void TTARNEXMemoryFile::Reserve(int64_t size) {
  // Grow to the next multiple of the chunk size, one chunk at a time, so no
  // large reallocation of file contents ever happens.
  while (FFileBufferSize < size) {
    auto chunk = std::make_unique<uint8_t[]>(INMEMORY_ALLOCATION_SIZE);
    std::memset(chunk.get(), 0, INMEMORY_ALLOCATION_SIZE);
    FFileBuffers.push_back(std::move(chunk));
    FFileBufferSize += INMEMORY_ALLOCATION_SIZE;
  }
}

int64_t TTARNEXMemoryFile::ReadAt(void* buffer, int64_t count, int64_t offset) {
  if (offset < 0 || count < 0) return -TARNEX_OSUNKNOWN;
  // A read at or past the end returns 0; one that crosses the end is cut short.
  if (offset >= FFileSize) return 0;
  int64_t n = std::min(count, FFileSize - offset);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (int64_t done = 0; done < n;) {
    int64_t pos = offset + done;
    // Chunk index and offset within it: position C + 5 is byte 5 of chunk 1.
    size_t chunk = static_cast<size_t>(pos / INMEMORY_ALLOCATION_SIZE);
    int64_t within = pos % INMEMORY_ALLOCATION_SIZE;
    int64_t take = std::min(n - done, INMEMORY_ALLOCATION_SIZE - within);
    std::memcpy(out + done, FFileBuffers[chunk].get() + within, static_cast<size_t>(take));
    done += take;
  }
  return n;
}

int64_t TTARNEXMemoryFile::WriteAt(const void* buffer, int64_t count, int64_t offset) {
  if (offset < 0 || count < 0) return -TARNEX_OSUNKNOWN;
  if (FReadOnly) return -TARNEX_OSEACCES;
  if (count == 0) return 0;
  try {
    // Writing beyond the end leaves a gap that reads as zeros, because new chunks are zeroed and
    // truncation zeroes any cut-off tail.
    Reserve(offset + count);
  } catch (const std::bad_alloc&) {
    return -static_cast<int64_t>(OSError(ENOMEM));
  }
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  for (int64_t done = 0; done < count;) {
    int64_t pos = offset + done;
    size_t chunk = static_cast<size_t>(pos / INMEMORY_ALLOCATION_SIZE);
    int64_t within = pos % INMEMORY_ALLOCATION_SIZE;
    int64_t take = std::min(count - done, INMEMORY_ALLOCATION_SIZE - within);
    std::memcpy(FFileBuffers[chunk].get() + within, in + done, static_cast<size_t>(take));
    done += take;
  }
  // The size only grows here; only SetEndOfFile shrinks it.
  if (offset + count > FFileSize) FFileSize = offset + count;
  return count;
}

int TTARNEXMemoryFile::SetEndOfFile(int64_t size) {
  if (size < 0) return -TARNEX_OSUNKNOWN;
  if (FReadOnly) return -TARNEX_OSEACCES;
  if (size > FFileSize) {
    try {
      Reserve(size);
    } catch (const std::bad_alloc&) {
      return -static_cast<int>(OSError(ENOMEM));
    }
  } else {
    // Zero the cut-off tail of the last kept chunk so a later growth reads zeros.
    int64_t keepChunks = (size + INMEMORY_ALLOCATION_SIZE - 1) / INMEMORY_ALLOCATION_SIZE;
    FFileBuffers.resize(static_cast<size_t>(keepChunks));
    FFileBufferSize = keepChunks * INMEMORY_ALLOCATION_SIZE;
    int64_t within = size % INMEMORY_ALLOCATION_SIZE;
    // Skipped when the size is an exact multiple of C, which includes 0, so back() is never called
    // on an empty list.
    if (within != 0)
      std::memset(FFileBuffers.back().get() + within, 0, static_cast<size_t>(INMEMORY_ALLOCATION_SIZE - within));
  }
  FFileSize = size;
  return 0;
}

}  // namespace tarnex
