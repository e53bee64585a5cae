/*
 * Wraps another file layer and, once constructed, stands in for it as the process file layer until
 * destroyed. Every call first passes through Enter, which counts calls per operation kind and can
 * fail the nth call with an OS error, or halve the byte count of a read or write. Writes and size
 * changes on files opened here also save the bytes and size they replace, so DropUnflushedWrites
 * can roll each file back to its state at its last successful Flush. One mutex guards the counts,
 * faults, open paths and undo records, and inner calls mostly run outside it.
 */
#include "engine/tarnexlb/fault_file_layer.h"

#include <cerrno>

#include "engine/tarnexlb/os_error.h"

namespace tarnex {

// FPrevious is read before SetFileLayer installs this object, so a null inner delegates to the
// layer that was active before and never back to itself. Layers must be destroyed in reverse order
// of construction, or the destructor reinstalls a layer that no longer exists.
TTARNEXFaultFileLayer::TTARNEXFaultFileLayer(TTARNEXFileLayer* inner)
    : FInner(inner), FPrevious(&FileLayer()) {
  if (!FInner) FInner = FPrevious;
  SetFileLayer(this);
}

TTARNEXFaultFileLayer::~TTARNEXFaultFileLayer() { SetFileLayer(FPrevious); }

// Counts every call that reached Enter, including calls that an armed fault then failed.
int TTARNEXFaultFileLayer::Count(TOSFileOp op) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FCounts[static_cast<size_t>(op)];
}

void TTARNEXFaultFileLayer::ResetCounts() {
  std::lock_guard<std::mutex> lock(FMutex);
  FCounts.fill(0);
}

// Replaces any fault already armed for this operation. With nth 1 the very next call fails; nth 0
// or less disarms it.
void TTARNEXFaultFileLayer::FailAt(TOSFileOp op, int nth, int err, bool persistent) {
  std::lock_guard<std::mutex> lock(FMutex);
  FFaults[static_cast<size_t>(op)] = {nth, err, persistent, false};
}

// Arms a short transfer instead of an error: the nth call still runs, but read and write pass on
// only half the requested count.
void TTARNEXFaultFileLayer::ShortAt(TOSFileOp op, int nth) {
  std::lock_guard<std::mutex> lock(FMutex);
  FFaults[static_cast<size_t>(op)] = {nth, 0, false, true};
}

void TTARNEXFaultFileLayer::ClearFaults() {
  std::lock_guard<std::mutex> lock(FMutex);
  FFaults.fill(Fault{});
}

// Returns 0 to let the call proceed, 1 for a short transfer, or a negative error. For example,
// after FailAt(Write, 3, err, false), Nth goes 3 to 2 on the first write and 2 to 1 on the second,
// both passing, and the third write reaches 0 and fails. Nth is left at 0 afterwards, so the fault
// fires once.
int TTARNEXFaultFileLayer::Enter(TOSFileOp op) {
  std::lock_guard<std::mutex> lock(FMutex);
  size_t i = static_cast<size_t>(op);
  ++FCounts[i];
  Fault& f = FFaults[i];
  if (f.Nth <= 0) return 0;
  if (--f.Nth > 0) return 0;
  Fault hit = f;
  // A persistent fault resets to 1, so every later call of this kind fails too; ShortAt always
  // clears Persistent.
  if (hit.Persistent) f.Nth = 1;  // stays armed
  if (hit.Short) return 1;
  return -static_cast<int>(OSError(hit.Err));
}

// Only descriptors opened or created through this layer have a path and get undo records. For a
// 100-byte file and a 50-byte write at offset 80, it saves the 20 existing bytes at 80 and an old
// size of 100. If GetSize fails, nothing is recorded.
void TTARNEXFaultFileLayer::RecordUndo(int fd, int64_t offset, size_t count) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FPaths.find(fd);
    if (it == FPaths.end()) return;
    path = it->second;
  }
  UndoEntry entry;
  entry.Offset = offset;
  entry.OldSize = FInner->GetSize(fd);
  if (entry.OldSize < 0) return;
  int64_t existing = entry.OldSize > offset ? std::min<int64_t>(count, entry.OldSize - offset) : 0;
  entry.Old.resize(static_cast<size_t>(existing));
  if (existing > 0) FInner->ReadAt(fd, entry.Old.data(), entry.Old.size(), offset);
  std::lock_guard<std::mutex> lock(FMutex);
  FUndo[path].push_back(std::move(entry));
}

// Takes all records under the lock and replays them without it. Each file's entries run newest
// first, so the bytes and size saved before the earliest unflushed change are the last ones
// written. Each entry rewrites its saved bytes, then truncates to its saved size.
void TTARNEXFaultFileLayer::DropUnflushedWrites() {
  std::map<std::string, std::vector<UndoEntry>> undo;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    undo.swap(FUndo);
  }
  for (auto& [path, entries] : undo) {
    int fd = FInner->Open(path, true, false);
    if (fd < 0) fd = FInner->Create(path, false, 0644);  // a file created and never synced
    if (fd < 0) continue;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (!it->Old.empty()) FInner->WriteAt(fd, it->Old.data(), it->Old.size(), it->Offset);
      FInner->SetEndOfFile(fd, it->OldSize);
    }
    FInner->Close(fd);
  }
}

int TTARNEXFaultFileLayer::Open(const std::string& path, bool write, bool exclusive) {
  if (int r = Enter(TOSFileOp::Open); r < 0) return r;
  int fd = FInner->Open(path, write, exclusive);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(FMutex);
    FPaths[fd] = path;
  }
  return fd;
}

int TTARNEXFaultFileLayer::Create(const std::string& path, bool mustNotExist, int mode) {
  if (int r = Enter(TOSFileOp::Create); r < 0) return r;
  int fd = FInner->Create(path, mustNotExist, mode);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(FMutex);
    FPaths[fd] = path;
  }
  return fd;
}

int TTARNEXFaultFileLayer::Close(int fd) {
  if (int r = Enter(TOSFileOp::Close); r < 0) return r;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FPaths.erase(fd);
  }
  return FInner->Close(fd);
}

int64_t TTARNEXFaultFileLayer::ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  int r = Enter(TOSFileOp::Read);
  if (r < 0) return r;
  // A short transfer halves the request, e.g. 4096 bytes become 2048, and the caller sees the
  // smaller count from the inner layer.
  if (r == 1) count /= 2;
  return FInner->ReadAt(fd, buffer, count, offset);
}

int64_t TTARNEXFaultFileLayer::WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  int r = Enter(TOSFileOp::Write);
  if (r < 0) return r;
  if (r == 1) count /= 2;
  // Undo is saved before the write and covers only the halved count that will actually be written.
  RecordUndo(fd, offset, count);
  return FInner->WriteAt(fd, buffer, count, offset);
}

int TTARNEXFaultFileLayer::SetEndOfFile(int fd, int64_t size) {
  if (int r = Enter(TOSFileOp::SetEnd); r < 0) return r;
  int64_t old = FInner->GetSize(fd);
  // A shrink saves the bytes that will be cut off; a growth saves an empty entry at the old end so
  // replay truncates back to the old size.
  if (old > size) RecordUndo(fd, size, static_cast<size_t>(old - size));
  else RecordUndo(fd, old, 0);
  return FInner->SetEndOfFile(fd, size);
}

int TTARNEXFaultFileLayer::Flush(int fd) {
  if (int r = Enter(TOSFileOp::Flush); r < 0) return r;
  int result = FInner->Flush(fd);
  // Only a successful flush forgets the undo records for this path; after a failed flush,
  // DropUnflushedWrites still rolls them back.
  if (result == 0) {
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FPaths.find(fd);
    if (it != FPaths.end()) FUndo.erase(it->second);
  }
  return result;
}

int64_t TTARNEXFaultFileLayer::GetSize(int fd) {
  if (int r = Enter(TOSFileOp::GetSize); r < 0) return r;
  return FInner->GetSize(fd);
}

int TTARNEXFaultFileLayer::Rename(const std::string& from, const std::string& to) {
  if (int r = Enter(TOSFileOp::Rename); r < 0) return r;
  return FInner->Rename(from, to);
}

int TTARNEXFaultFileLayer::Delete(const std::string& path) {
  if (int r = Enter(TOSFileOp::Delete); r < 0) return r;
  return FInner->Delete(path);
}

bool TTARNEXFaultFileLayer::Exists(const std::string& path) {
  // Exists cannot return an error code, so an injected failure shows up as the file not existing.
  if (Enter(TOSFileOp::Exists) < 0) return false;
  return FInner->Exists(path);
}

int TTARNEXFaultFileLayer::ListDirectory(const std::string& dir, const std::string& mask,
                                         std::vector<std::string>& names) {
  if (int r = Enter(TOSFileOp::List); r < 0) return r;
  return FInner->ListDirectory(dir, mask, names);
}

int TTARNEXFaultFileLayer::GetReadOnly(const std::string& path, bool& readOnly) {
  // GetReadOnly, SetReadOnly, GetPermissions and AddPermissions share one Attributes counter and
  // one armed fault.
  if (int r = Enter(TOSFileOp::Attributes); r < 0) return r;
  return FInner->GetReadOnly(path, readOnly);
}

int TTARNEXFaultFileLayer::SetReadOnly(const std::string& path, bool readOnly) {
  if (int r = Enter(TOSFileOp::Attributes); r < 0) return r;
  return FInner->SetReadOnly(path, readOnly);
}

int TTARNEXFaultFileLayer::GetPermissions(const std::string& path, int& mode) {
  if (int r = Enter(TOSFileOp::Attributes); r < 0) return r;
  return FInner->GetPermissions(path, mode);
}

int TTARNEXFaultFileLayer::AddPermissions(int fd, int bits) {
  if (int r = Enter(TOSFileOp::Attributes); r < 0) return r;
  return FInner->AddPermissions(fd, bits);
}

int TTARNEXFaultFileLayer::Access(const std::string& path, bool write) {
  if (int r = Enter(TOSFileOp::Access); r < 0) return r;
  return FInner->Access(path, write);
}

int TTARNEXFaultFileLayer::LockRange(int fd, int64_t offset, int64_t length, bool shared) {
  if (int r = Enter(TOSFileOp::Lock); r < 0) return r;
  return FInner->LockRange(fd, offset, length, shared);
}

int TTARNEXFaultFileLayer::UnlockRange(int fd, int64_t offset, int64_t length) {
  if (int r = Enter(TOSFileOp::Unlock); r < 0) return r;
  return FInner->UnlockRange(fd, offset, length);
}

int TTARNEXFaultFileLayer::GetIdentity(const std::string& path, TOSFileIdentity& identity) {
  if (int r = Enter(TOSFileOp::Identity); r < 0) return r;
  return FInner->GetIdentity(path, identity);
}

int TTARNEXFaultFileLayer::MakeDirectory(const std::string& path, int mode) {
  if (int r = Enter(TOSFileOp::MakeDirectory); r < 0) return r;
  return FInner->MakeDirectory(path, mode);
}

int TTARNEXFaultFileLayer::PublishFile(const std::string& privateName, const std::string& publicName) {
  if (int r = Enter(TOSFileOp::Publish); r < 0) return r;
  return FInner->PublishFile(privateName, publicName);
}

}  // namespace tarnex
