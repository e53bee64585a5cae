/*
 * Stores blob content in fixed-size blocks linked into chains, after a header holding an update
 * stamp, version, file signature, the free-list head and the number one past the last block. Each
 * block has its own header of links and used length. A chain's first block also holds the blob's
 * signature and total stored length. Blocks pass through the buffered-file cache, and the owner's
 * cipher, if any, covers each whole block and the file header. Reads walk a chain against a
 * visited set and report a signature mismatch as stale. Writes reuse the old chain, then take free
 * or appended blocks.
 */
#include "engine/tarnexen/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/compression.h"
#include "engine/tarnexen/engine_manager.h"

namespace tarnex {

// ---------------------------------------------------------------- headers

void TTARNEXBlobHeader::Decode(const uint8_t* b) {
  namespace h = blob_header;
  UpdateStamp = GetInt32(b + h::UpdateStamp);
  VersionNum = b[h::VersionNum];
  std::memcpy(FileSignature.v.data(), b + h::FileSignature, 16);
  NextFreeBlock = GetInt32(b + h::NextFreeBlock);
  NextEndingBlock = GetInt32(b + h::NextEndingBlock);
  IsDirty = false;  // the stored byte means nothing
}

void TTARNEXBlobHeader::Encode(uint8_t* b) const {
  namespace h = blob_header;
  // Clearing the whole header first keeps unused bytes zero, so the encoded header depends only on
  // these fields.
  std::memset(b, 0, BLOB_HEADER_SIZE);
  PutInt32(b + h::UpdateStamp, UpdateStamp);
  b[h::VersionNum] = VersionNum;
  std::memcpy(b + h::FileSignature, FileSignature.v.data(), 16);
  PutInt32(b + h::NextFreeBlock, NextFreeBlock);
  PutInt32(b + h::NextEndingBlock, NextEndingBlock);
}

void TTARNEXBlockHeader::Decode(const uint8_t* b) {
  namespace h = block_header;
  PrevNumber = GetInt32(b + h::PrevNumber);
  NextNumber = GetInt32(b + h::NextNumber);
  Length = GetUInt16(b + h::Length);
  Signature = GetInt32(b + h::Signature);
  TotalLength = GetInt32(b + h::TotalLength);
}

void TTARNEXBlockHeader::Encode(uint8_t* b) const {
  namespace h = block_header;
  PutInt32(b + h::PrevNumber, PrevNumber);
  PutInt32(b + h::NextNumber, NextNumber);
  PutUInt16(b + h::Length, Length);
  PutInt32(b + h::Signature, Signature);
  PutInt32(b + h::TotalLength, TotalLength);
}

// ------------------------------------------------------------ TTARNEXBlock

TTARNEXBlock::TTARNEXBlock(TTARNEXBlobFile* owner, int32_t blockSize)
    : TTARNEXBuffer(owner, blockSize - BLOCK_HEADER_SIZE), FBlockSize(blockSize) {}

// The constructor only accepts a blob file as owner, so this downcast of the base's file pointer
// holds.
TTARNEXBlobFile& TTARNEXBlock::BlobFile() const { return *static_cast<TTARNEXBlobFile*>(FBufferedFile); }

// The header is copied only when the source is also a block; copying from a plain buffer leaves
// this block's header as it was.
void TTARNEXBlock::Copy(const TTARNEXBuffer& source) {
  TTARNEXBuffer::Copy(source);
  if (auto* block = dynamic_cast<const TTARNEXBlock*>(&source)) FHeader = block->FHeader;
}

void TTARNEXBlock::Initialize(int definitionPos) {
  TTARNEXBuffer::Initialize(definitionPos);
  FHeader = TTARNEXBlockHeader{};
}

// The header and data are decrypted together as one unit in place before being split; FSize is the
// data part, the block size minus BLOCK_HEADER_SIZE.
void TTARNEXBlock::Read(uint8_t* raw) {
  if (TTARNEXUnitCipher* cipher = FBufferedFile->GetOwner()->GetCipher()) cipher->DecryptUnit(raw, FBlockSize);
  FHeader.Decode(raw);
  std::memcpy(FBuffer.data(), raw + BLOCK_HEADER_SIZE, FSize);
}

// Mirror of Read: header and data are assembled first and encrypted as one unit, so raw holds
// cipher text afterwards.
void TTARNEXBlock::Write(uint8_t* raw) {
  FHeader.Encode(raw);
  std::memcpy(raw + BLOCK_HEADER_SIZE, FBuffer.data(), FSize);
  if (TTARNEXUnitCipher* cipher = FBufferedFile->GetOwner()->GetCipher()) cipher->EncryptUnit(raw, FBlockSize);
}

// Equal only if all five header fields and the base buffer match; a buffer of another type is
// never equal.
bool TTARNEXBlock::IsEqualTo(const TTARNEXBuffer& other) const {
  auto* block = dynamic_cast<const TTARNEXBlock*>(&other);
  if (!block) return false;
  const TTARNEXBlockHeader& a = FHeader;
  const TTARNEXBlockHeader& b = block->FHeader;
  return a.PrevNumber == b.PrevNumber && a.NextNumber == b.NextNumber && a.Length == b.Length &&
         a.Signature == b.Signature && a.TotalLength == b.TotalLength && TTARNEXBuffer::IsEqualTo(other);
}

// Sets the used length of the data part, raising TARNEX_INVALIDBLOBLEN outside 0..FSize. Example:
// going from 100 down to 40 zeroes bytes 40..99.
void TTARNEXBlock::SetLength(int32_t length) {
  if (length < 0 || length > FSize) BlobFile().RaiseBlobError(TARNEX_INVALIDBLOBLEN);
  if (length == FHeader.Length) return;
  // What lies beyond the length is not content: keep it zero on disk.
  if (length < FHeader.Length) std::memset(FBuffer.data() + length, 0, FHeader.Length - length);
  FHeader.Length = static_cast<uint16_t>(length);
  FIsDirty = true;
}

void TTARNEXBlock::SetTotalLength(int32_t length) {
  if (FHeader.TotalLength == length) return;
  FHeader.TotalLength = length;
  FIsDirty = true;
}

void TTARNEXBlock::SetSignature(int32_t signature) {
  if (FHeader.Signature == signature) return;
  FHeader.Signature = signature;
  FIsDirty = true;
}

void TTARNEXBlock::SetPrevNumber(int32_t number) {
  if (FHeader.PrevNumber == number) return;
  FHeader.PrevNumber = number;
  FIsDirty = true;
}

void TTARNEXBlock::SetNextNumber(int32_t number) {
  if (FHeader.NextNumber == number) return;
  FHeader.NextNumber = number;
  FIsDirty = true;
}

// Copies up to length bytes from offset, limited to the used length capped at FSize, and returns
// the count. Example: used 100, offset 90, length 50 copies 10. A negative offset, a non-positive
// length or an offset at or past the end gives 0.
int32_t TTARNEXBlock::GetBlockData(int32_t offset, int32_t length, uint8_t* destination) const {
  int32_t used = std::min<int32_t>(FHeader.Length, FSize);
  if (offset < 0 || length <= 0 || offset >= used) return 0;
  int32_t n = std::min(length, used - offset);
  std::memcpy(destination, FBuffer.data() + offset, static_cast<size_t>(n));
  return n;
}

// offset+length becomes the new used length, so a write also truncates: 10 bytes at 0 into a block
// holding 100 leave length 10, and SetLength zeroes bytes 10..99. The int64 sum keeps the range
// test from overflowing.
void TTARNEXBlock::PutBlockData(int32_t offset, int32_t length, const uint8_t* source) {
  if (offset < 0 || length < 0 || int64_t(offset) + length > FSize) BlobFile().RaiseBlobError(TARNEX_INVALIDBLOBLEN);
  if (length > 0) std::memcpy(FBuffer.data() + offset, source, static_cast<size_t>(length));
  // Marked dirty even when the length stays the same, because SetLength marks only on a change.
  FIsDirty = true;
  SetLength(offset + length);
}

// Zeroes everything from offset to the end of the data part, not just up to the old length; offset
// must be below FSize.
void TTARNEXBlock::TruncateBlockData(int32_t offset) {
  if (offset < 0 || offset >= FSize) BlobFile().RaiseBlobError(TARNEX_INVALIDBLOBLEN);
  std::memset(FBuffer.data() + offset, 0, static_cast<size_t>(FSize - offset));
  if (FHeader.Length != offset) {
    FHeader.Length = static_cast<uint16_t>(offset);
    FIsDirty = true;
  }
}

// Clears data and header, so a reused or appended block never carries an old link, length or
// signature.
void TTARNEXBlock::Reset() {
  std::memset(FBuffer.data(), 0, FBuffer.size());
  FHeader = TTARNEXBlockHeader{};
  FIsDirty = true;
}

// ------------------------------------------------------- helper classes

// Releases a pinned block when the scope ends, errors included.
class TTARNEXBlobFile::TBlockPin {
 public:
  TBlockPin(TTARNEXBlobFile* file, TTARNEXBlock* block) : FFile(file), FBlock(block) {}
  ~TBlockPin() { Release(); }
  TBlockPin(const TBlockPin&) = delete;
  TBlockPin& operator=(const TBlockPin&) = delete;
  // Release nulls the pointer, so PutBuffer runs at most once per pinned block even when the
  // destructor follows.
  void Release() {
    if (FBlock) FFile->PutBuffer(FBlock);
    FBlock = nullptr;
  }
  // The previous block is released before the new one is held.
  void Reset(TTARNEXBlock* block) {
    Release();
    FBlock = block;
  }

 private:
  TTARNEXBlobFile* FFile;
  TTARNEXBlock* FBlock;
};

// Writes happen under the table's write lock, after the cursor has looked
// for changes: reading blocks on the way must not take the read lock again
// (and so can never drop the caches under pinned blocks).
class TTARNEXBlobFile::TWriteClient : public TTARNEXCacheClient {
 public:
  explicit TWriteClient(TTARNEXCacheClient* client) : FClient(client) {}
  bool TakeCacheReadLock(TTARNEXBufferedFile*) override { return true; }
  // Read-ahead still follows the wrapped client's setting, or one block when there is no client.
  int32_t GetReadAheadCount(TTARNEXBufferedFile* file, int direction) override {
    return FClient ? FClient->GetReadAheadCount(file, direction) : 1;
  }

 private:
  TTARNEXCacheClient* FClient;
};

// One chain read: either Whole receives the full stored content (WholeBlob), or Destination
// receives up to Count bytes from Offset. Inside TryReadChain, a Total of -1 marks a signature
// mismatch.
struct TTARNEXBlobFile::TChainRead {
  int64_t Offset = 0;
  int64_t Count = 0;                     // bytes wanted from Offset (clamped to the stored length)
  std::vector<uint8_t>* Whole = nullptr;  // receives all stored bytes, or
  uint8_t* Destination = nullptr;         // receives the bytes from Offset
  int64_t Copied = 0;
  int64_t Total = 0;                      // the stored length
  bool WholeBlob = false;
};

// ------------------------------------------------------- TTARNEXBlobFile

TTARNEXBlobFile::TTARNEXBlobFile(TTARNEXBufferedFileOwner* owner, TTARNEXEngineManager* engineManager, bool inMemory,
                                 int32_t blockSize)
    : TTARNEXBufferedFile(owner, engineManager, inMemory), FBlockSize(blockSize) {}

// Blob errors carry the table and database names but no field name.
void TTARNEXBlobFile::RaiseBlobError(uint16_t code) { FEngineManager->RaiseError(code, ErrorArgs()); }

TTARNEXErrorArgs TTARNEXBlobFile::ErrorArgs(const TTARNEXFieldDefinition* field) const {
  return {.FieldName = field ? field->FieldName : std::string(), .TableName = FOwner->GetTableName(),
          .DatabaseName = FOwner->GetDatabaseName()};
}

std::unique_ptr<TTARNEXBuffer> TTARNEXBlobFile::CreateBuffer() {
  return std::make_unique<TTARNEXBlock>(this, FBlockSize);
}

void TTARNEXBlobFile::CreateFile(const std::string& fileName, bool hidden, bool temporary) {
  // The block size is checked before anything is created.
  if (FBlockSize < MIN_BLOCK_SIZE || FBlockSize > MAX_BLOCK_SIZE) {
    FFileName = fileName;
    RaiseFileError(TARNEX_BLOBLIMIT);
  }
  TTARNEXEngineFile::CreateFile(fileName, hidden, temporary);
  FreeBuffers();
  // A new file has an empty free list, and block 1 is next, since 0 serves as "none" in links.
  FHeader = TTARNEXBlobHeader{};
  FHeader.VersionNum = VERSION_NUMBER;
  FHeader.FileSignature = FEngineManager->GetSignatureDigest();
  FHeader.NextEndingBlock = 1;
  // Dirty, so the next WriteHeader writes it even without force.
  FHeader.IsDirty = true;
  InitializeBuffers();
}

void TTARNEXBlobFile::OpenFile(const std::string& fileName, bool exclusive, bool readOnly, bool hidden,
                               bool temporary) {
  TTARNEXEngineFile::OpenFile(fileName, exclusive, readOnly, hidden, temporary);
  // A failing check after the base open closes the file again before rethrowing.
  try {
    FreeBuffers();
    FHeader = TTARNEXBlobHeader{};
    ReadHeader();
    // A lower version number is reported as old, a higher one as a bad signature.
    if (FHeader.VersionNum != VERSION_NUMBER)
      RaiseFileError(FHeader.VersionNum < VERSION_NUMBER ? TARNEX_OLDVERSION : TARNEX_BADSIGNATURE);
    if (!FEngineManager->IsAcceptedSignature(FHeader.FileSignature)) RaiseFileError(TARNEX_BADSIGNATURE);
    if (!IsSaneHeader(FHeader)) RaiseFileError(TARNEX_HEADERCORRUPT);
    InitializeBuffers();
  } catch (...) {
    TTARNEXEngineFile::CloseFile();
    throw;
  }
}

// NextEndingBlock is one past the last block, so NextEndingBlock-1 blocks exist and the free head
// must be 0 or one of them. Example: block size 4096 and NextEndingBlock 3 need a file of at least
// BLOB_HEADER_SIZE + 8192 bytes.
bool TTARNEXBlobFile::IsSaneHeader(const TTARNEXBlobHeader& h) {
  if (FBlockSize < MIN_BLOCK_SIZE || FBlockSize > MAX_BLOCK_SIZE) return false;
  if (h.NextEndingBlock < 1 || h.NextEndingBlock - 1 > MAX_NUM_BLOCKS) return false;
  if (h.NextFreeBlock < 0 || h.NextFreeBlock > h.NextEndingBlock - 1) return false;
  // Every block the header counts must be in the file.
  return GetSize() >= BLOB_HEADER_SIZE + int64_t(h.NextEndingBlock - 1) * FBlockSize;
}

void TTARNEXBlobFile::ReadHeader() {
  uint8_t bytes[BLOB_HEADER_SIZE];
  int64_t got = ReadAt(bytes, BLOB_HEADER_SIZE, 0, true);
  // A short read means the header is missing or cut off.
  if (got < BLOB_HEADER_SIZE) RaiseFileError(TARNEX_HEADERCORRUPT);
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->DecryptUnit(bytes, BLOB_HEADER_SIZE);
  FHeader.Decode(bytes);
}

// Each write bumps UpdateStamp; CheckForChanges in another opening compares that stamp to notice
// the rewrite.
void TTARNEXBlobFile::WriteHeader(bool force) {
  if (!force && !FHeader.IsDirty) return;
  ++FHeader.UpdateStamp;
  uint8_t bytes[BLOB_HEADER_SIZE];
  FHeader.Encode(bytes);
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->EncryptUnit(bytes, BLOB_HEADER_SIZE);
  WriteAt(bytes, BLOB_HEADER_SIZE, 0);
  FOwner->SetWrittenTo();
  FHeader.IsDirty = false;
}

// Bumps the stamp without writing; WriteHeader bumps it once more when it writes.
void TTARNEXBlobFile::UpdateHeaderStamp() {
  ++FHeader.UpdateStamp;
  FHeader.IsDirty = true;
}

// Only the update stamp is compared. When it is equal, the in-memory header stays, unwritten
// changes included. Returns true when the stored header replaced ours.
bool TTARNEXBlobFile::CheckForChanges() {
  uint8_t bytes[BLOB_HEADER_SIZE];
  if (ReadAt(bytes, BLOB_HEADER_SIZE, 0, true) < BLOB_HEADER_SIZE) RaiseFileError(TARNEX_HEADERCORRUPT);
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->DecryptUnit(bytes, BLOB_HEADER_SIZE);
  TTARNEXBlobHeader fresh;
  fresh.Decode(bytes);
  if (fresh.UpdateStamp == FHeader.UpdateStamp) return false;
  // Another opening rewrote the header; its counters are now the truth.
  if (!IsSaneHeader(fresh)) RaiseFileError(TARNEX_HEADERCORRUPT);
  FHeader = fresh;
  return true;
}

// Counters of an empty file: no free blocks, block 1 next.
void TTARNEXBlobFile::ClearHeader() {
  TTARNEXBufferedFile::ClearHeader();
  FHeader.UpdateStamp = 0;
  FHeader.NextFreeBlock = 0;
  FHeader.NextEndingBlock = 1;
  FHeader.IsDirty = true;
}

void TTARNEXBlobFile::CheckHeader() {
  if (!CheckBlockNumber(FHeader.NextFreeBlock)) RaiseFileError(TARNEX_HEADERCORRUPT);
}

// Raises TARNEX_TABLEFULL before a new block would pass MAX_NUM_BLOCKS or the engine's maximum
// file size.
void TTARNEXBlobFile::CheckMaxBuffers() {
  if (GetIOBlocksUsed() >= MAX_NUM_BLOCKS || GetTableFileSize() + FBlockSize > FEngineManager->FMaximumFileSize)
    RaiseFileError(TARNEX_TABLEFULL);
}

void TTARNEXBlobFile::IncNextBuffer() {
  ++FHeader.NextEndingBlock;
  FHeader.IsDirty = true;
}

// The smallest of the client's setting, FBlocksWanted and the capacity, never below 1. Example:
// setting 8, 3 wanted, capacity 16 gives 3.
int32_t TTARNEXBlobFile::GetReadAheadBuffers(TTARNEXCacheClient* client, int direction) {
  int32_t setting = client ? client->GetReadAheadCount(this, direction) : 1;
  return std::max(1, std::min({setting, FBlocksWanted, std::max(GetCapacity(), 1)}));
}

void TTARNEXBlobFile::GetCacheSetting(int32_t& size, uint32_t& count) const {
  size = FEngineManager->FMaxBlobBufferSize;
  count = FEngineManager->FMaxBlobBufferCount;
}

// The block the next allocation will use: the free-list head, or else the one to be appended.
int32_t TTARNEXBlobFile::GetNextFreeBlockNumber() const {
  return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TTARNEXBlobFile::SetNextFreeBlockNumber(int32_t number) {
  if (FHeader.NextFreeBlock == number) return;
  FHeader.NextFreeBlock = number;
  FHeader.IsDirty = true;
}

// 0 is accepted as the end-of-chain marker; any other number must name a used block, counted from
// 1.
bool TTARNEXBlobFile::CheckBlockNumber(int32_t number) const {
  return number == 0 || (number >= 1 && number <= GetIOBlocksUsed());
}

// ------------------------------------------------------------ blocks

int32_t TTARNEXBlobFile::BlocksFor(int64_t bytes) const {
  // Blocks needed for bytes of data, rounded up and kept within 1..MAX_NUM_BLOCKS. Example: data
  // size 4000 and 9000 bytes give 3, and 0 bytes gives 1.
  int64_t data = GetBlockDataSize();
  return static_cast<int32_t>(std::clamp<int64_t>((bytes + data - 1) / data, 1, MAX_NUM_BLOCKS));
}

// FBlocksWanted is set only for this call so that GetReadAheadBuffers sees the hint, and it
// returns to 1 on every path, exceptions included. A false result from GetBuffer is passed on, and
// callers retry.
bool TTARNEXBlobFile::TryGetBlock(TTARNEXCacheClient* client, int32_t number, int32_t blocksWanted,
                                  TTARNEXBlock*& block) {
  // A number past the used blocks would make the cache append a block.
  if (number < 1 || number > GetIOBlocksUsed()) RaiseCorruptError();
  FBlocksWanted = blocksWanted;
  TTARNEXBuffer* buffer = nullptr;
  bool ok;
  try {
    // Read-ahead is asked for only when more than one block is wanted.
    ok = GetBuffer(client, 0, buffer, READ_FORWARD, blocksWanted > 1, number);
  } catch (...) {
    FBlocksWanted = 1;
    throw;
  }
  FBlocksWanted = 1;
  block = static_cast<TTARNEXBlock*>(buffer);
  return ok;
}

TTARNEXBlock* TTARNEXBlobFile::GetBlockFor(TTARNEXCacheClient* client, int32_t number, int32_t blocksWanted) {
  TTARNEXBlock* block = nullptr;
  while (!TryGetBlock(client, number, blocksWanted, block)) {
    // The table changed and the caches were dropped: ask again.
  }
  return block;
}

TTARNEXBlock* TTARNEXBlobFile::GetBlock(TTARNEXCacheClient* client, int32_t number) {
  return GetBlockFor(client, number, 1);
}

// Takes the free-list head, or appends a block when the list is empty. Either way the block comes
// back reset, and the caller must put it back.
TTARNEXBlock* TTARNEXBlobFile::AllocateBlock(TTARNEXCacheClient* client) {
  for (;;) {
    int32_t number = FHeader.NextFreeBlock;
    if (number == 0) {
      TTARNEXBuffer* buffer = nullptr;
      GetBuffer(client, 0, buffer, READ_CURRENT, false, FHeader.NextEndingBlock);  // appends, never reads
      auto* block = static_cast<TTARNEXBlock*>(buffer);
      block->Reset();
      return block;
    }
    TTARNEXBlock* block = nullptr;
    if (!TryGetBlock(client, number, 1, block)) continue;  // the header may have changed too
    int32_t next = block->GetNextNumber();
    // A link out of range or pointing to itself would break the free list; the block is put back
    // before raising.
    if (!CheckBlockNumber(next) || next == number) {
      PutBuffer(block);
      RaiseCorruptError();
    }
    // The successor is read and made the new head before Reset, which clears that link.
    SetNextFreeBlockNumber(next);
    block->Reset();
    return block;
  }
}

// Pushes the block onto the free list: reset, linked to the old head, then made the head; the
// caller still holds it.
void TTARNEXBlobFile::FreeBlock(TTARNEXBlock* block) {
  block->Reset();
  block->SetNextNumber(FHeader.NextFreeBlock);
  SetNextFreeBlockNumber(block->GetNumber());
}

// Rejects a link outside the used blocks or one already visited, so a looping chain cannot be
// followed forever.
void TTARNEXBlobFile::CheckChainLink(int32_t number, std::unordered_set<int32_t>& seen) {
  if (number < 1 || number > GetIOBlocksUsed() || !seen.insert(number).second) RaiseCorruptError();
}

// ------------------------------------------------------------- reading

bool TTARNEXBlobFile::TryReadChain(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature,
                                   TChainRead& read) {
  // Results are cleared first, so a retry after dropped caches starts from nothing.
  read.Copied = 0;
  read.Total = 0;
  if (read.Whole) read.Whole->clear();
  TTARNEXBlock* block = nullptr;
  if (!TryGetBlock(client, firstBlock, 1, block)) return false;
  TBlockPin pin(this, block);
  // A mismatch is not an error here; ReadChain decides what a stale chain means.
  if (block->GetSignature() != signature) {
    read.Total = -1;  // stale
    return true;
  }
  const int64_t data = GetBlockDataSize();
  // Only the first block holds the total stored length; a write sets it to zero on the later
  // blocks it reuses.
  int64_t total = block->GetTotalLength();
  // The stored length comes from the file: it must fit in the blocks there are.
  if (total < 0 || total > int64_t(GetIOBlocksUsed()) * data) RaiseCorruptError();
  read.Total = total;
  // A partial read is clamped to the stored length. Example: total 5000, offset 4000, count 3000
  // give begin 4000, end 5000, so 1000 bytes.
  int64_t begin = read.WholeBlob ? 0 : std::min(read.Offset, total);
  int64_t end = read.WholeBlob ? total : std::min(total, begin + read.Count);
  if (read.Whole) read.Whole->resize(static_cast<size_t>(total));
  uint8_t* target = read.Whole ? read.Whole->data() : read.Destination;
  std::unordered_set<int32_t> seen{firstBlock};
  int64_t pos = 0;  // stored position of the current block's first byte
  // The loop stops at end, so blocks past the wanted range are never fetched; blocks before begin
  // are walked but not copied.
  while (pos < end) {
    int32_t length = block->GetLength();
    if (length > data) RaiseCorruptError();
    // take caps this block's length at what remains of the total.
    int64_t take = std::min<int64_t>(length, total - pos);
    // lo..hi is the part of this block inside begin..end and lands at target + (lo - begin).
    // Example: data size 4000 and begin 4000: the first block gives nothing, the second copies
    // from its offset 0.
    int64_t lo = std::max(pos, begin), hi = std::min(pos + take, end);
    if (hi > lo)
      block->GetBlockData(static_cast<int32_t>(lo - pos), static_cast<int32_t>(hi - lo), target + (lo - begin));
    pos += take;
    if (pos >= end) break;
    int32_t next = block->GetNextNumber();
    // The current block is released before the next is fetched, so the walk holds one block at a
    // time.
    pin.Release();
    if (next == 0) RaiseFileError(TARNEX_ENDOFBLOB);
    CheckChainLink(next, seen);
    // Read-ahead covers the blocks still needed to reach end.
    if (!TryGetBlock(client, next, BlocksFor(end - pos), block)) return false;
    pin.Reset(block);
  }
  read.Copied = std::max<int64_t>(end - begin, 0);
  return true;
}

TTARNEXBlobReadResult TTARNEXBlobFile::ReadChain(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature,
                                                 TChainRead& read) {
  read.Copied = 0;
  read.Total = 0;
  if (read.Whole) read.Whole->clear();
  // No chain: reported as read with length 0.
  if (firstBlock == 0) return TTARNEXBlobReadResult::Read;
  if (!CheckBlockNumber(firstBlock)) RaiseCorruptError();
  bool rechecked = false;
  for (;;) {
    if (!TryReadChain(client, firstBlock, signature, read)) continue;  // caches dropped: start over
    if (read.Total >= 0) return TTARNEXBlobReadResult::Read;
    // Our cached first block may be the old one: a change by another opening
    // shows when the read lock is taken again, and then the block is re-read.
    if (!rechecked && client) {
      rechecked = true;
      if (!client->TakeCacheReadLock(this)) continue;
    }
    read.Total = 0;
    if (read.Whole) read.Whole->clear();
    return TTARNEXBlobReadResult::Stale;
  }
}

// The stored length, after compression for compressed fields; 0 when the chain is empty or stale.
TTARNEXBlobReadResult TTARNEXBlobFile::GetStoredLength(TTARNEXCacheClient* client, int32_t firstBlock,
                                                       int32_t signature, int32_t& length) {
  TChainRead read;
  TTARNEXBlobReadResult result = ReadChain(client, firstBlock, signature, read);
  length = static_cast<int32_t>(read.Total);
  return result;
}

TTARNEXBlobReadResult TTARNEXBlobFile::ReadStored(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature,
                                                  std::vector<uint8_t>& stored) {
  TChainRead read;
  read.WholeBlob = true;
  read.Whole = &stored;
  return ReadChain(client, firstBlock, signature, read);
}

// An offset past the stored end copies nothing, because begin is clamped to the total.
TTARNEXBlobReadResult TTARNEXBlobFile::ReadStoredAt(TTARNEXCacheClient* client, int32_t firstBlock,
                                                    int32_t signature, int64_t offset, int32_t count,
                                                    uint8_t* destination, int32_t& copied) {
  copied = 0;
  if (offset < 0 || count < 0) RaiseFileError(TARNEX_INVALIDBLOBOFFSET);
  TChainRead read;
  read.Offset = offset;
  read.Count = count;
  read.Destination = destination;
  TTARNEXBlobReadResult result = ReadChain(client, firstBlock, signature, read);
  copied = static_cast<int32_t>(read.Copied);
  return result;
}

// Compressed fields are read as stored bytes and then decompressed, with the result limited to
// maxContentSize clamped to 0..MAX_BLOB_CONTENT_SIZE. An empty or stale chain leaves content
// empty.
TTARNEXBlobReadResult TTARNEXBlobFile::ReadBlob(TTARNEXCacheClient* client, const TTARNEXFieldDefinition& field,
                                                int32_t firstBlock, int32_t signature, std::vector<uint8_t>& content,
                                                int64_t maxContentSize) {
  if (!IsCompressed(field)) return ReadStored(client, firstBlock, signature, content);
  std::vector<uint8_t> stored;
  TTARNEXBlobReadResult result = ReadStored(client, firstBlock, signature, stored);
  content.clear();
  if (result == TTARNEXBlobReadResult::Read && !stored.empty()) {
    size_t limit = static_cast<size_t>(std::clamp<int64_t>(maxContentSize, 0, MAX_BLOB_CONTENT_SIZE));
    DecompressBuffer(*FEngineManager, stored, limit, content, ErrorArgs(&field));
  }
  return result;
}

// ------------------------------------------------------------- writing

void TTARNEXBlobFile::CompressContent(const TTARNEXFieldDefinition& field, std::span<const uint8_t> content,
                                      std::vector<uint8_t>& stored) {
  CompressBuffer(*FEngineManager, content, field.Compression, stored, ErrorArgs(&field));
}

// Overwrites the chain in order and links new blocks when it runs out, returning the first block
// number, which is new when firstBlock was 0. The last written block keeps its old next link;
// FreeBlocksBeyond frees what lies past it.
int32_t TTARNEXBlobFile::WriteStored(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature,
                                     std::span<const uint8_t> stored) {
  // All fetches go through the write client, so the read lock is not taken again mid-write.
  TWriteClient writer(client);
  if (firstBlock < 0 || !CheckBlockNumber(firstBlock)) RaiseCorruptError();
  if (stored.size() > static_cast<size_t>(MAX_BLOB_CONTENT_SIZE)) RaiseFileError(TARNEX_INVALIDBLOBLEN);
  if (stored.empty()) {
    // An emptied blob keeps its chain for the slot; only the first block says so.
    if (firstBlock == 0) return 0;
    TTARNEXBlock* block = GetBlockFor(&writer, firstBlock, 1);
    TBlockPin pin(this, block);
    // A zero total on the first block is enough: readers stop before looking at any later block.
    block->SetSignature(signature);
    block->SetTotalLength(0);
    return firstBlock;
  }
  const int64_t data = GetBlockDataSize();
  const int64_t size = static_cast<int64_t>(stored.size());
  // An existing chain is read ahead for as many blocks as the content needs.
  TTARNEXBlock* block = firstBlock ? GetBlockFor(&writer, firstBlock, BlocksFor(size)) : AllocateBlock(&writer);
  TBlockPin pin(this, block);
  firstBlock = block->GetNumber();
  block->SetSignature(signature);
  block->SetTotalLength(static_cast<int32_t>(size));
  std::unordered_set<int32_t> seen{firstBlock};
  int64_t done = 0;
  for (;;) {
    // Each block is filled to the data size except the last. Example: data size 4000 and 10000
    // bytes write 4000, 4000 and 2000.
    int32_t n = static_cast<int32_t>(std::min(data, size - done));
    block->PutBlockData(0, n, stored.data() + done);
    done += n;
    if (done == size) break;
    int32_t number = block->GetNumber();
    int32_t next = block->GetNextNumber();
    if (next != 0) {
      // Follow the old chain while it lasts.
      CheckChainLink(next, seen);
      pin.Release();
      block = GetBlockFor(&writer, next, BlocksFor(size - done));
      pin.Reset(block);
      // Reused later blocks carry no signature or total, so only the first block describes the
      // blob.
      block->SetSignature(0);
      block->SetTotalLength(0);
    } else {
      // When the old chain ends, a fresh block is linked after the current one and recorded in
      // seen.
      TTARNEXBlock* added = AllocateBlock(&writer);
      seen.insert(added->GetNumber());
      block->SetNextNumber(added->GetNumber());
      pin.Reset(added);
      block = added;
    }
    // Each block after the first gets a back link to its predecessor.
    block->SetPrevNumber(number);
  }
  return firstBlock;
}

int32_t TTARNEXBlobFile::WriteBlob(TTARNEXCacheClient* client, const TTARNEXFieldDefinition& field,
                                   int32_t firstBlock, int32_t signature, std::span<const uint8_t> content) {
  // Empty content is stored as is, without compression, so an empty blob has stored length 0.
  if (!IsCompressed(field) || content.empty()) return WriteStored(client, firstBlock, signature, content);
  std::vector<uint8_t> stored;
  CompressContent(field, content, stored);
  return WriteStored(client, firstBlock, signature, stored);
}

// The next link is read before FreeBlock resets the block.
void TTARNEXBlobFile::FreeFrom(TTARNEXCacheClient* client, int32_t number, std::unordered_set<int32_t>& seen) {
  while (number != 0) {
    CheckChainLink(number, seen);
    TTARNEXBlock* block = GetBlockFor(client, number, 1);
    TBlockPin pin(this, block);
    number = block->GetNextNumber();
    FreeBlock(block);
  }
}

// Keeps the blocks that hold the first storedLength bytes and frees the rest. Example: full
// 4000-byte blocks and storedLength 6000 keep two blocks. With 0, the first block is always kept.
void TTARNEXBlobFile::FreeBlocksBeyond(TTARNEXCacheClient* client, int32_t firstBlock, int32_t storedLength) {
  if (firstBlock == 0) return;
  TWriteClient writer(client);
  std::unordered_set<int32_t> seen;
  CheckChainLink(firstBlock, seen);
  TTARNEXBlock* block = GetBlockFor(&writer, firstBlock, 1);
  TBlockPin pin(this, block);
  int64_t pos = 0;
  for (;;) {
    int32_t length = block->GetLength();
    if (length > GetBlockDataSize()) RaiseCorruptError();
    if (pos + length >= storedLength) break;
    pos += length;
    int32_t next = block->GetNextNumber();
    if (next == 0) return;  // the chain ends before: nothing lies beyond
    CheckChainLink(next, seen);
    pin.Release();
    block = GetBlockFor(&writer, next, 1);
    pin.Reset(block);
  }
  int32_t next = block->GetNextNumber();
  // The kept chain is ended before the tail is freed, so no kept block links into freed ones.
  block->SetNextNumber(0);
  pin.Release();
  // seen already holds the kept blocks, so a tail that loops back into them is reported as
  // corrupt.
  FreeFrom(&writer, next, seen);
}

// Frees the whole chain; 0 frees nothing.
void TTARNEXBlobFile::FreeChain(TTARNEXCacheClient* client, int32_t firstBlock) {
  TWriteClient writer(client);
  std::unordered_set<int32_t> seen;
  FreeFrom(&writer, firstBlock, seen);
}

// Restores the saved header but keeps the current update stamp, so the stamp never goes backwards,
// and marks the header for writing.
void TTARNEXBlobFile::RestoreUndoHeader() {
  int32_t stamp = FHeader.UpdateStamp;
  FHeader = FUndoHeader;
  FHeader.UpdateStamp = stamp;
  FHeader.IsDirty = true;
}

}  // namespace tarnex
