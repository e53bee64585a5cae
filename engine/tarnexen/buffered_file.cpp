#include "engine/tarnexen/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/tarnexen/engine_manager.h"

namespace tarnex {

// --------------------------------------------------------------- TTARNEXBuffer

TTARNEXBuffer::TTARNEXBuffer(TTARNEXBufferedFile* owner, int32_t bufferSize)
    : FBufferedFile(owner), FBuffer(static_cast<size_t>(bufferSize)), FBufferSize(bufferSize), FSize(bufferSize) {}

void TTARNEXBuffer::Copy(const TTARNEXBuffer& source) {
  std::memcpy(FBuffer.data(), source.FBuffer.data(), static_cast<size_t>(std::min(FSize, source.FSize)));
}

void TTARNEXBuffer::CopyBuffer(const uint8_t* source) { std::memcpy(FBuffer.data(), source, FSize); }

void TTARNEXBuffer::CopyToBuffer(uint8_t* target) const { std::memcpy(target, FBuffer.data(), FSize); }

void TTARNEXBuffer::Initialize(int definitionPos) {
  std::memset(FBuffer.data(), 0, FBuffer.size());
  FIsDirty = false;
  FWriteFlag = false;
  FDefinitionPos = definitionPos;
}

void TTARNEXBuffer::Read(uint8_t* raw) {
  if (TTARNEXUnitCipher* cipher = FBufferedFile->GetOwner()->GetCipher()) cipher->DecryptUnit(raw, FSize);
  std::memcpy(FBuffer.data(), raw, FSize);
}

void TTARNEXBuffer::Write(uint8_t* raw) {
  std::memcpy(raw, FBuffer.data(), FSize);
  if (TTARNEXUnitCipher* cipher = FBufferedFile->GetOwner()->GetCipher()) cipher->EncryptUnit(raw, FSize);
}

bool TTARNEXBuffer::IsEqualTo(const TTARNEXBuffer& other) const {
  return FSize == other.FSize && std::memcmp(FBuffer.data(), other.FBuffer.data(), FSize) == 0;
}

bool TTARNEXBuffer::IsEqualToBuffer(const uint8_t* data) const {
  return std::memcmp(FBuffer.data(), data, FSize) == 0;
}

// --------------------------------------------------------- TTARNEXBufferedFile

TTARNEXBufferedFile::TTARNEXBufferedFile(TTARNEXBufferedFileOwner* owner, TTARNEXEngineManager* engineManager,
                                         bool inMemory)
    : TTARNEXEngineFile(engineManager, inMemory), FOwner(owner) {}

TTARNEXBufferedFile::~TTARNEXBufferedFile() = default;

std::string TTARNEXBufferedFile::GetProperFileName() const { return FOwner->GetTableName(); }

void TTARNEXBufferedFile::RaiseFileError(uint16_t code) {
  FEngineManager->RaiseError(code, {.TableName = FOwner->GetTableName(), .DatabaseName = FOwner->GetDatabaseName()});
}

void TTARNEXBufferedFile::RaiseCorruptError() {
  RaiseFileError(CorruptError());
  std::terminate();  // not reached: RaiseFileError always throws
}

void TTARNEXBufferedFile::CloseFile() {
  FreeBuffers();
  TTARNEXEngineFile::CloseFile();
}

std::unique_ptr<TTARNEXBuffer> TTARNEXBufferedFile::CreateBuffer() {
  return std::make_unique<TTARNEXBuffer>(this, GetBufferSize());
}

int32_t TTARNEXBufferedFile::CalculateCapacity() const {
  int32_t size;
  uint32_t count;
  GetCacheSetting(size, count);
  int64_t capacity = count;
  if (size > 0 && GetBufferSize() > 0) capacity = std::min<int64_t>(size / GetBufferSize(), count);
  return static_cast<int32_t>(std::max<int64_t>(capacity, 1));
}

int32_t TTARNEXBufferedFile::GetReadAheadBuffers(TTARNEXCacheClient* client, int direction) {
  if (!client) return 1;
  return std::clamp(client->GetReadAheadCount(this, direction), 1, std::max(FReadAheadBuffers, 1));
}

void TTARNEXBufferedFile::InitializeBuffers() {
  FCacheHits = FCacheMisses = FReads = FTotalReads = FWrites = 0;
  FCapacity = CalculateCapacity();
  FReadAheadBuffers = CalculateReadAhead();
}

void TTARNEXBufferedFile::ClearHeader() {
  FreeBuffers();
  SetEndOfFile(GetHeaderSize());
  FOwner->SetWrittenTo();
}

// List handling.

TTARNEXBuffer* TTARNEXBufferedFile::FindBuffer(int32_t number) const {
  return FBuffers.Find(number);
}

void TTARNEXBufferedFile::LinkFront(TTARNEXBuffer* b) {
  b->FPrevBuffer = nullptr;
  b->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer) FFirstBuffer->FPrevBuffer = b;
  FFirstBuffer = b;
  if (!FLastBuffer) FLastBuffer = b;
}

void TTARNEXBufferedFile::Unlink(TTARNEXBuffer* b) {
  if (b->FPrevBuffer) b->FPrevBuffer->FNextBuffer = b->FNextBuffer;
  else FFirstBuffer = b->FNextBuffer;
  if (b->FNextBuffer) b->FNextBuffer->FPrevBuffer = b->FPrevBuffer;
  else FLastBuffer = b->FPrevBuffer;
  b->FNextBuffer = b->FPrevBuffer = nullptr;
}

void TTARNEXBufferedFile::MoveToFront(TTARNEXBuffer* b) {
  if (FFirstBuffer == b) return;
  Unlink(b);
  LinkFront(b);
}

TTARNEXBuffer* TTARNEXBufferedFile::InsertBuffer(std::unique_ptr<TTARNEXBuffer> buffer) {
  TTARNEXBuffer* b = buffer.get();
  if (!FBuffers.Insert(std::move(buffer))) RaiseCorruptError();  // two buffers for one unit
  LinkFront(b);
  return b;
}

std::unique_ptr<TTARNEXBuffer> TTARNEXBufferedFile::EvictFromTail(int64_t maxSkipped) {
  int64_t skipped = 0;
  for (TTARNEXBuffer* b = FLastBuffer; b; b = b->FPrevBuffer) {
    if (b->FIsDirty || b->FUseCount > 0 || b->FWriteFlag) {
      if (++skipped > maxSkipped) return nullptr;
      continue;
    }
    Unlink(b);
    return FBuffers.Remove(b->FNumber);
  }
  return nullptr;
}

std::unique_ptr<TTARNEXBuffer> TTARNEXBufferedFile::ClearLastBuffer() {
  if (FOwner->IsExclusiveUse()) {
    if (FBufferAll) return nullptr;
    // A transaction's changes must stay in the cache until it ends.
    if (FOwner->InTransaction()) return EvictFromTail();
    // Rather than walking past a long tail of dirty units on every
    // eviction, write them out once; they are written at the next flush
    // anyway.
    if (auto b = EvictFromTail(64)) return b;
    FlushBuffers();
    return EvictFromTail();
  }
  if (static_cast<int64_t>(FWriteBuffers.size()) + FReadAheadBuffers < static_cast<int64_t>(FBuffers.size()))
    return EvictFromTail();
  return nullptr;
}

std::unique_ptr<TTARNEXBuffer> TTARNEXBufferedFile::GetNewBuffer() {
  if (static_cast<int64_t>(FBuffers.size()) < FCapacity) return CreateBuffer();
  if (auto b = ClearLastBuffer()) return b;
  FCapacity += GetBufferExpand();
  return CreateBuffer();
}

TTARNEXBuffer* TTARNEXBufferedFile::ReadBuffers(int definitionPos, int32_t number, int32_t count, int direction) {
  ++FCacheMisses;
  int32_t first = direction == READ_BACKWARD ? number - count + 1 : number;
  int32_t unit = GetIOBlockSize();
  int64_t bytes = int64_t(count) * unit;
  if (static_cast<int64_t>(FReadBuffer.size()) < bytes) FReadBuffer.resize(static_cast<size_t>(bytes));
  int64_t got = ReadAt(FReadBuffer.data(), bytes, UnitOffset(first), true);
  ++FReads;
  FTotalReads += got;
  int32_t whole = static_cast<int32_t>(got / unit);
  if (number - first >= whole) {
    // The unit itself is missing from the file: acceptable only for units this
    // opening wrote but has not yet flushed while it may hold them back.
    bool allowed = (FOwner->IsExclusiveUse() || FOwner->InTransaction()) && FOwner->GetWrittenTo();
    if (!allowed) RaiseFileError(TARNEX_READERR);
    int64_t start = int64_t(number - first) * unit;
    int64_t have = std::max<int64_t>(got - start, 0);
    std::memset(FReadBuffer.data() + start + have, 0, static_cast<size_t>(unit - have));
    whole = number - first + 1;
    count = whole;
  } else {
    count = std::min(count, whole);
  }
  TTARNEXBuffer* result = nullptr;
  for (int32_t k = 0; k < count; ++k) {
    int32_t n = first + k;
    uint8_t* raw = FReadBuffer.data() + int64_t(k) * unit;
    TTARNEXBuffer* b = FindBuffer(n);
    if (b) {
      if (b->FUseCount == 0 && !b->FIsDirty) {
        b->FDefinitionPos = definitionPos;
        b->Read(raw);
      }
    } else {
      std::unique_ptr<TTARNEXBuffer> fresh = GetNewBuffer();
      fresh->Initialize(definitionPos);
      fresh->FNumber = n;
      fresh->Read(raw);
      b = InsertBuffer(std::move(fresh));
    }
    if (n == number) {
      result = b;
      ++b->FUseCount;  // pinned at once so the rest of the read cannot evict it
    }
  }
  if (!result) RaiseCorruptError();
  --result->FUseCount;
  MoveToFront(result);
  return result;
}

bool TTARNEXBufferedFile::GetBuffer(TTARNEXCacheClient* client, int definitionPos, TTARNEXBuffer*& buffer,
                                    int direction, bool readAhead, int32_t number) {
  buffer = nullptr;
  int32_t used = GetIOBlocksUsed();
  if (number <= 0 || number > used + 1) RaiseCorruptError();
  TTARNEXBuffer* b = nullptr;
  if (number == used + 1) {
    CheckMaxBuffers();
    std::unique_ptr<TTARNEXBuffer> fresh = GetNewBuffer();
    fresh->Initialize(definitionPos);
    fresh->FNumber = number;
    b = InsertBuffer(std::move(fresh));
    ++FCacheHits;
    IncNextBuffer();
  } else {
    int probe = 0;
    for (TTARNEXBuffer* m = FFirstBuffer; m && probe < GetMRUBuffers(); m = m->FNextBuffer, ++probe) {
      if (m->FNumber == number) {
        b = m;
        break;
      }
    }
    if (!b) b = FindBuffer(number);
    if (b) {
      MoveToFront(b);
      ++FCacheHits;
    } else {
      if (client && !client->TakeCacheReadLock(this)) return false;
      int32_t count = 1;
      if (readAhead && direction != READ_CURRENT) {
        count = GetReadAheadBuffers(client, direction);
        // Stop at the neighbouring cached unit, the last used unit or unit 1.
        if (direction == READ_FORWARD) {
          count = std::max(1, std::min(count, used - number + 1));
          for (int32_t k = 1; k < count; ++k)
            if (FBuffers.Contains(number + k)) count = k;
        } else {
          count = std::max(1, std::min(count, number));
          for (int32_t k = 1; k < count; ++k)
            if (FBuffers.Contains(number - k)) count = k;
        }
      }
      b = ReadBuffers(definitionPos, number, count, direction);
    }
  }
  if (!b || b->FNumber != number) RaiseCorruptError();
  if (FUndoActive && number == used + 1) NoteUndo(b, true);
  ++b->FUseCount;
  buffer = b;
  return true;
}

void TTARNEXBuffer::BeforeChange() {
  TTARNEXBufferedFile* file = FBufferedFile;
  if (file->FUndoActive && FUndoGeneration != file->FUndoGeneration) file->NoteUndo(this, false);
}

void TTARNEXBufferedFile::NoteUndo(TTARNEXBuffer* buffer, bool isNew) {
  if (buffer->FUndoGeneration == FUndoGeneration) return;
  buffer->FUndoGeneration = FUndoGeneration;
  TUndoEntry entry;
  entry.Number = buffer->FNumber;
  entry.IsNew = isNew;
  if (!isNew) {
    if (!FUndoPool.empty()) {
      entry.Saved = std::move(FUndoPool.back());
      FUndoPool.pop_back();
    } else {
      entry.Saved = CreateBuffer();
    }
    entry.Saved->Initialize(buffer->FDefinitionPos);
    entry.Saved->Copy(*buffer);
    entry.Saved->FNumber = buffer->FNumber;
    entry.Saved->FIsDirty = buffer->FIsDirty;
  }
  FUndo.push_back(std::move(entry));
}

void TTARNEXBufferedFile::RemoveBuffer(int32_t number) {
  TTARNEXBuffer* b = FBuffers.Find(number);
  if (!b) return;
  Unlink(b);
  FWriteBuffers.erase(std::remove(FWriteBuffers.begin(), FWriteBuffers.end(), b), FWriteBuffers.end());
  FBuffers.Remove(number);
}

void TTARNEXBufferedFile::BeginUndo() {
  ReleaseUndoEntries();
  ++FUndoGeneration;
  SaveUndoHeader();
  FUndoKnownEnd = GetTableFileSize();
  FUndoOriginalSize = -1;
  FUndoWrittenEnd = 0;
  FUndoActive = true;
}

void TTARNEXBufferedFile::NoteUndoExtent(int64_t offset, int64_t bytes) {
  int64_t end = offset + bytes;
  if (end <= FUndoKnownEnd) return;  // inside the file as the operation found it
  if (FUndoOriginalSize < 0) FUndoOriginalSize = GetSize();
  FUndoWrittenEnd = std::max(FUndoWrittenEnd, end);
}

void TTARNEXBufferedFile::CutUndoExtent() {
  int64_t original = std::exchange(FUndoOriginalSize, -1);
  if (original < 0 || !IsOpen() || IsReadOnly()) return;
  // Units the header counted before the operation stay, also those that an
  // exclusive opening wrote out for the first time during it.
  int64_t target = std::max(original, FUndoKnownEnd);
  try {
    // Whatever lies beyond the operation's own writes was put there by
    // someone else: then the file stays as it is.
    int64_t size = GetSize();
    if (size > target && size <= FUndoWrittenEnd) SetEndOfFile(target);
  } catch (...) {
    // The restored header still bounds every reader, and a later append
    // overwrites the units; the change's own failure is the one to report.
  }
}

void TTARNEXBufferedFile::ReleaseUndoEntries() {
  // The copies are kept for the next operation: no allocation per change.
  for (TUndoEntry& e : FUndo)
    if (e.Saved && FUndoPool.size() < 64) FUndoPool.push_back(std::move(e.Saved));
  FUndo.clear();
}

void TTARNEXBufferedFile::CommitUndo() {
  FUndoActive = false;
  FUndoOriginalSize = -1;
  ReleaseUndoEntries();
}

void TTARNEXBufferedFile::RollbackUndo() {
  if (!FUndoActive) return;
  FUndoActive = false;
  int32_t usedBefore = 0;
  RestoreUndoHeader();
  usedBefore = GetIOBlocksUsed();
  for (auto it = FUndo.rbegin(); it != FUndo.rend(); ++it) {
    if (it->IsNew || it->Number > usedBefore) {
      RemoveBuffer(it->Number);
      continue;
    }
    TTARNEXBuffer* b = FindBuffer(it->Number);
    bool evicted = b == nullptr;
    if (!b) {
      // Evicted meanwhile (after a flush): bring the unit back to put the old content in.
      std::unique_ptr<TTARNEXBuffer> fresh = GetNewBuffer();
      fresh->Initialize(it->Saved->FDefinitionPos);
      fresh->FNumber = it->Number;
      b = InsertBuffer(std::move(fresh));
    }
    bool changed = evicted || !b->IsEqualTo(*it->Saved);
    b->FUseCount = 0;
    b->Copy(*it->Saved);
    b->FNumber = it->Number;
    // Whatever may have reached the disk is overwritten with the old content.
    b->FIsDirty = it->Saved->FIsDirty || changed;
    if (b->FIsDirty && !b->FWriteFlag) {
      b->FWriteFlag = true;
      FWriteBuffers.push_back(b);
    }
  }
  ReleaseUndoEntries();
  // Units appended by a partial flush lie beyond the restored end: cut them
  // off so that the file agrees with its header again.
  CutUndoExtent();
}

void TTARNEXBufferedFile::PutBuffer(TTARNEXBuffer* buffer) {
  if (!buffer) return;
  if (buffer->FDetached) {
    // Its content is stale: it goes without being written.
    if (buffer->FUseCount > 0) --buffer->FUseCount;
    if (buffer->FUseCount == 0) {
      auto it = std::find_if(FDetachedBuffers.begin(), FDetachedBuffers.end(),
                             [buffer](const std::unique_ptr<TTARNEXBuffer>& b) { return b.get() == buffer; });
      if (it != FDetachedBuffers.end()) FDetachedBuffers.erase(it);
    }
    return;
  }
  if (buffer->FUseCount > 0) --buffer->FUseCount;
  if (buffer->FIsDirty && !buffer->FWriteFlag) {
    buffer->FWriteFlag = true;
    FWriteBuffers.push_back(buffer);
  }
}

bool TTARNEXBufferedFile::FlushBuffers() {
  if (FOwner->IsExclusiveUse()) {
    // Collect every dirty unpinned buffer, in unit order.
    for (TTARNEXBuffer* b : FWriteBuffers) b->FWriteFlag = false;
    FWriteBuffers.clear();
    for (auto& b : FBuffers.Buffers()) {
      if (b->FIsDirty && b->FUseCount == 0) {
        b->FWriteFlag = true;
        FWriteBuffers.push_back(b.get());
      }
    }
    std::sort(FWriteBuffers.begin(), FWriteBuffers.end(),
              [](const TTARNEXBuffer* a, const TTARNEXBuffer* b) { return a->FNumber < b->FNumber; });
  } else {
    std::sort(FWriteBuffers.begin(), FWriteBuffers.end(),
              [](const TTARNEXBuffer* a, const TTARNEXBuffer* b) { return a->FNumber < b->FNumber; });
  }
  if (FWriteBuffers.empty()) return false;
  int32_t unit = GetIOBlockSize();
  bool wrote = false;
  size_t done = 0;  // entries of the write list already on disk
  try {
    while (done < FWriteBuffers.size()) {
      size_t end = done + 1;
      while (end < FWriteBuffers.size() && FWriteBuffers[end]->FNumber == FWriteBuffers[end - 1]->FNumber + 1) ++end;
      int64_t bytes = int64_t(end - done) * unit;
      if (static_cast<int64_t>(FWriteBuffer.size()) < bytes) FWriteBuffer.resize(static_cast<size_t>(bytes));
      for (size_t k = done; k < end; ++k) {
        TTARNEXBuffer* b = FWriteBuffers[k];
        if (b->FUseCount > 0) RaiseCorruptError();
        b->Write(FWriteBuffer.data() + int64_t(k - done) * unit);
      }
      int64_t offset = UnitOffset(FWriteBuffers[done]->FNumber);
      if (FUndoActive) NoteUndoExtent(offset, bytes);
      WriteAt(FWriteBuffer.data(), bytes, offset);
      FOwner->SetWrittenTo();
      ++FWrites;
      wrote = true;
      for (size_t k = done; k < end; ++k) {
        FWriteBuffers[k]->FIsDirty = false;
        FWriteBuffers[k]->FWriteFlag = false;
      }
      done = end;
    }
  } catch (...) {
    // Whatever did not reach the disk stays dirty and queued for the next flush.
    FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(done));
    FWriteBuffer.clear();
    FWriteBuffer.shrink_to_fit();
    throw;
  }
  FWriteBuffers.clear();
  FWriteBuffer.clear();
  FWriteBuffer.shrink_to_fit();
  return wrote;
}

void TTARNEXBufferedFile::FreeBuffers() {
  FWriteBuffers.clear();
  FFirstBuffer = FLastBuffer = nullptr;
  // Change detection may drop the cache while a caller holds a unit pinned
  // (a page on the way down a tree, about to start over): that unit must
  // stay valid until the caller puts it back.
  std::vector<int32_t> pinned;
  for (const auto& b : FBuffers.Buffers())
    if (b->FUseCount > 0) pinned.push_back(b->FNumber);
  for (int32_t number : pinned) {
    std::unique_ptr<TTARNEXBuffer> b = FBuffers.Remove(number);
    b->FDetached = true;
    b->FWriteFlag = false;
    b->FNextBuffer = b->FPrevBuffer = nullptr;
    FDetachedBuffers.push_back(std::move(b));
  }
  FBuffers.clear();
  BuffersFreed();
}

void TTARNEXBufferedFile::AdjustBuffers() {
  FCapacity = CalculateCapacity();
  if (static_cast<int64_t>(FBuffers.size()) > FCapacity && FOwner->IsExclusiveUse()) FlushBuffers();
  while (static_cast<int64_t>(FBuffers.size()) > FCapacity) {
    if (!EvictFromTail()) break;
  }
  FCapacity = std::max<int32_t>(static_cast<int32_t>(FBuffers.size()), FCapacity);
  FWriteBuffers.reserve(static_cast<size_t>(FCapacity));
}

// ------------------------------------------------------------ table flush

bool FlushTableFiles(TTARNEXBufferedFile& data, TTARNEXBufferedFile* index, TTARNEXBufferedFile* blob,
                     const TTARNEXTableFlushOptions& options) {
  if (options.ReadOnly) return false;
  TTARNEXBufferedFile* files[3] = {&data, index, blob};
  if (options.InTransaction) {
    // Changes stay in the caches until commit; only announce them.
    for (TTARNEXBufferedFile* f : files)
      if (f && f->IsOpen()) f->UpdateHeaderStamp();
    return false;
  }
  bool anything = false;
  int64_t writesBefore = 0;
  for (TTARNEXBufferedFile* f : files)
    if (f) writesBefore += f->GetWrites();
  bool sync = options.ForceOSFlush || options.SessionForceFlush;
  try {
    // Other openings learn of a change from the data header's stamp: it is
    // written last, so that whoever reads the new stamp finds every page
    // and block of the change already there.
    bool dataWritten = data.FlushBuffers();
    dataWritten = data.WriteDefinitions() || dataWritten;
    bool otherHeaderWritten = false;
    for (TTARNEXBufferedFile* f : {index, blob}) {
      if (!f || !f->IsOpen()) continue;
      bool wrote = f->FlushBuffers();
      bool headerWrite = (f == index ? options.ForceIndexHeader : options.ForceBlobHeader) || wrote || f->IsHeaderDirty();
      if (headerWrite) {
        f->WriteHeader(true);
        otherHeaderWritten = true;
      }
      wrote = f->WriteDefinitions() || wrote || headerWrite;
      if (wrote && sync) f->Flush();
      anything = anything || wrote;
    }
    if (options.ForceDataHeader || dataWritten || data.IsHeaderDirty() || otherHeaderWritten) {
      data.WriteHeader(true);
      dataWritten = true;
    }
    if (dataWritten && sync) data.Flush();
    anything = anything || dataWritten;
  } catch (...) {
    int64_t writesAfter = 0;
    for (TTARNEXBufferedFile* f : files)
      if (f) writesAfter += f->GetWrites();
    if (writesAfter != writesBefore) {
      // Part of the flush reached the disk: other openings must see a new
      // stamp even though the flush failed.
      try {
        data.WriteHeader(true);
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    throw;
  }
  if (options.AdjustBuffers) {
    for (TTARNEXBufferedFile* f : files)
      if (f && f->IsOpen()) f->AdjustBuffers();
  }
  return anything;
}

}  // namespace tarnex
