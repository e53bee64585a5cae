// The blob file: a 512-byte header, then fixed-size blocks. A blob's stored
// bytes (zlib-compressed when its field asks for it) fill a chain of blocks
// whose first block carries the blob's signature and stored length. Chains
// belong to record slots: they are rewritten in place, kept when a record is
// deleted and inherited by the next record in that slot; only maintenance
// uses the free-block chain.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/tarnexcn/error_codes.h"
#include "engine/tarnexcn/types.h"
#include "engine/tarnexcr/md5.h"
#include "engine/tarnexen/buffered_file.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/engine_manager.h"

namespace tarnex {

constexpr int BLOB_HEADER_SIZE = 512;
constexpr int BLOCK_HEADER_SIZE = 18;
// Content sizes are int32 everywhere blobs are handled.
constexpr int64_t MAX_BLOB_CONTENT_SIZE = 2147483647;

// Offsets of the blob header fields.
namespace blob_header {
constexpr int UpdateStamp = 0;
constexpr int VersionNum = 8;
constexpr int FileSignature = 9;
constexpr int NextFreeBlock = 25;
constexpr int NextEndingBlock = 29;
constexpr int IsDirty = 33;
}  // namespace blob_header

struct TTARNEXBlobHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature;
  int32_t NextFreeBlock = 0;    // first block of the free chain, 0 = none
  int32_t NextEndingBlock = 0;  // number of the next block appended (blocks + 1)
  bool IsDirty = false;         // in memory only

  void Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;
};

// Offsets of the block header fields.
namespace block_header {
constexpr int PrevNumber = 0;
constexpr int NextNumber = 4;
constexpr int Length = 8;
constexpr int Signature = 10;
constexpr int TotalLength = 14;
}  // namespace block_header

struct TTARNEXBlockHeader {
  int32_t PrevNumber = 0;   // 0 for a chain's first block
  int32_t NextNumber = 0;   // 0 for the last; the next free block on the free chain
  uint16_t Length = 0;      // data bytes used in this block
  int32_t Signature = 0;    // first block: the blob's signature, else 0
  int32_t TotalLength = 0;  // first block: stored bytes of the blob, else 0

  void Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;
};

class TTARNEXBlobFile;

// A cached block: its header apart, its data bytes as the buffer content.
class TTARNEXBlock : public TTARNEXBuffer {
 public:
  TTARNEXBlock(TTARNEXBlobFile* owner, int32_t blockSize);

  void Copy(const TTARNEXBuffer& source) override;
  void Initialize(int definitionPos) override;
  // Deciphers the whole block image when encrypted, then splits it. Header
  // values are taken as stored; whoever follows them checks them.
  void Read(uint8_t* raw) override;
  void Write(uint8_t* raw) override;
  bool IsEqualTo(const TTARNEXBuffer& other) const override;

  const TTARNEXBlockHeader& GetHeader() const { return FHeader; }
  // Data bytes a block holds (block size - 18).
  int32_t GetDataSize() const { return FSize; }
  int32_t GetLength() const { return FHeader.Length; }
  // Raises 10029 beyond the data size; bytes after a shorter length become zero.
  void SetLength(int32_t length);
  int32_t GetTotalLength() const { return FHeader.TotalLength; }
  void SetTotalLength(int32_t length);
  int32_t GetSignature() const { return FHeader.Signature; }
  void SetSignature(int32_t signature);
  int32_t GetPrevNumber() const { return FHeader.PrevNumber; }
  void SetPrevNumber(int32_t number);
  int32_t GetNextNumber() const { return FHeader.NextNumber; }
  void SetNextNumber(int32_t number);
  // Copies up to length bytes from offset, never past Length; returns the count.
  int32_t GetBlockData(int32_t offset, int32_t length, uint8_t* destination) const;
  // Writes length bytes at offset; Length becomes offset + length (10029 past the data size).
  void PutBlockData(int32_t offset, int32_t length, const uint8_t* source);
  // Length becomes offset, the rest is zeroed (10029 unless offset < data size).
  void TruncateBlockData(int32_t offset);
  // Header and data zero, marked dirty: a block taken for a new use.
  void Reset();

 private:
  TTARNEXBlobFile& BlobFile() const;

  TTARNEXBlockHeader FHeader;
  int32_t FBlockSize;
};

// Outcome of reading a blob through a record's copy of its slot.
enum class TTARNEXBlobReadResult {
  Read,
  // The first block carries another signature: the record copy is older
  // than the blob; re-read the record and try again with its slot.
  Stale,
};

class TTARNEXBlobFile : public TTARNEXBufferedFile {
 public:
  // blockSize: the table's blob block size (the data header's BlobBlockSize).
  TTARNEXBlobFile(TTARNEXBufferedFileOwner* owner, TTARNEXEngineManager* engineManager, bool inMemory,
                  int32_t blockSize = DEFAULT_BLOCK_SIZE);

  // While closed only.
  void SetBlockSize(int32_t blockSize) { FBlockSize = blockSize; }
  int32_t GetBlockSize() const { return FBlockSize; }
  int32_t GetBlockDataSize() const { return FBlockSize - BLOCK_HEADER_SIZE; }

  // A new blob file: version 6, the engine's signature, no blocks; the
  // header is written by the next flush. A block size outside 64..65536
  // raises 9498.
  void CreateFile(const std::string& fileName, bool hidden = false, bool temporary = false) override;
  // Opens, reads (deciphering) and checks the header: 12035 for versions
  // 0-5, 12036 for other versions or a foreign signature, 8961 for counters
  // or a block size that cannot be right.
  void OpenFile(const std::string& fileName, bool exclusive, bool readOnly, bool hidden = false,
                bool temporary = false) override;

  // ---------------------------------------------- buffered-file parameters
  std::unique_ptr<TTARNEXBuffer> CreateBuffer() override;
  uint16_t CorruptError() const override { return TARNEX_MEMOCORRUPT; }
  void CheckMaxBuffers() override;
  void IncNextBuffer() override;
  int32_t GetIOBlockSize() const override { return FBlockSize; }
  int32_t GetBufferSize() const override { return GetBlockDataSize(); }
  int64_t GetHeaderSize() const override { return BLOB_HEADER_SIZE; }
  int32_t GetIOBlocksUsed() const override { return FHeader.NextEndingBlock - 1; }
  int32_t GetLastUpdateStamp() const override { return FHeader.UpdateStamp; }
  int GetMRUBuffers() const override { return DEFAULT_MRU_BLOCKS; }
  int GetBufferExpand() const override { return BLOCK_BUFFER_EXPAND; }
  // The blocks the rest of the blob being read needs, capped by the
  // cursor's read-ahead setting and the cache's capacity.
  int32_t GetReadAheadBuffers(TTARNEXCacheClient* client, int direction) override;
  void GetCacheSetting(int32_t& size, uint32_t& count) const override;
  void ReadHeader() override;
  // The header is enciphered on a copy; the one in memory stays plain.
  void WriteHeader(bool force) override;
  void UpdateHeaderStamp() override;
  bool IsHeaderDirty() const override { return FHeader.IsDirty; }
  void SaveUndoHeader() override { FUndoHeader = FHeader; }
  void RestoreUndoHeader() override;
  // Truncates to the header; no blocks, empty free chain, stamp 0.
  void ClearHeader() override;
  // The free chain's head must be a valid block number (8961).
  void CheckHeader() override;
  bool CheckForChanges() override;

  // ---------------------------------------------------------- header
  const TTARNEXBlobHeader& Header() const { return FHeader; }
  // The block the next allocation takes: the free chain's head, else a new one.
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t number);
  // 0 is always valid, else 1..blocks used.
  bool CheckBlockNumber(int32_t number) const;

  // ---------------------------------------------------------- blocks
  // A pinned block; 8963 for a number outside 1..blocks used. PutBuffer
  // releases it.
  TTARNEXBlock* GetBlock(TTARNEXCacheClient* client, int32_t number);
  // A pinned, zeroed, dirty block from the free chain or the end of the file.
  TTARNEXBlock* AllocateBlock(TTARNEXCacheClient* client);
  // Puts a pinned block on the free chain (the caller still releases it).
  void FreeBlock(TTARNEXBlock* block);

  // ------------------------------------------------------------ blobs
  // Reads run under the caller's table read lock; a table changed by another
  // opening while they read makes them start over. Writes run under the
  // caller's write lock and take no read lock; the client only sets the
  // read-ahead. Signatures come from the data file's GetNextBlobSignature.

  // The stored length of the blob at firstBlock (0 for block 0).
  TTARNEXBlobReadResult GetStoredLength(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature,
                                        int32_t& length);
  // The stored bytes of the blob (the compressed form for compressing fields).
  TTARNEXBlobReadResult ReadStored(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature,
                                   std::vector<uint8_t>& stored);
  // Up to count stored bytes from offset into destination; copied tells how
  // many (fewer at the end, 0 from the end on).
  TTARNEXBlobReadResult ReadStoredAt(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature,
                                     int64_t offset, int32_t count, uint8_t* destination, int32_t& copied);
  // A field's content: the stored bytes, inflated when the field compresses
  // (15002 for a damaged stream or one that inflates past maxContentSize).
  TTARNEXBlobReadResult ReadBlob(TTARNEXCacheClient* client, const TTARNEXFieldDefinition& field, int32_t firstBlock,
                                 int32_t signature, std::vector<uint8_t>& content,
                                 int64_t maxContentSize = MAX_BLOB_CONTENT_SIZE);

  // Whether a field's non-empty content is stored compressed.
  static bool IsCompressed(const TTARNEXFieldDefinition& field) { return field.Compression != NO_COMPRESSION; }
  // The stored form of a non-empty content of a compressing field (15001).
  void CompressContent(const TTARNEXFieldDefinition& field, std::span<const uint8_t> content,
                       std::vector<uint8_t>& stored);

  // Writes stored bytes with a new signature into the chain at firstBlock,
  // following it while it lasts and adding blocks (free chain first, then
  // the end of the file) when it ends; blocks beyond the new end stay linked
  // but unread. firstBlock 0 starts a new chain. Empty stored bytes only
  // stamp the first block (length 0, the signature); the chain stays.
  // Returns the chain's first block (0 when there was none and nothing to write).
  int32_t WriteStored(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature,
                      std::span<const uint8_t> stored);
  // A field's content: compressed as the field asks, then WriteStored. The
  // content itself is never replaced, so a failed write can simply be retried.
  int32_t WriteBlob(TTARNEXCacheClient* client, const TTARNEXFieldDefinition& field, int32_t firstBlock,
                    int32_t signature, std::span<const uint8_t> content);
  // Ends the chain with the block that holds stored byte storedLength (the
  // first block for 0) and puts the blocks after it on the free chain.
  void FreeBlocksBeyond(TTARNEXCacheClient* client, int32_t firstBlock, int32_t storedLength);
  // Puts the whole chain on the free chain.
  void FreeChain(TTARNEXCacheClient* client, int32_t firstBlock);

  // Raises code naming the table.
  [[noreturn]] void RaiseBlobError(uint16_t code);

 private:
  class TBlockPin;
  class TWriteClient;
  struct TChainRead;
  // A block of a chain being followed: valid number, not seen before (8963).
  void CheckChainLink(int32_t number, std::unordered_set<int32_t>& seen);
  // A pinned block, reading ahead as far as blocksWanted allows; false when
  // the caches were dropped on the way.
  bool TryGetBlock(TTARNEXCacheClient* client, int32_t number, int32_t blocksWanted, TTARNEXBlock*& block);
  TTARNEXBlock* GetBlockFor(TTARNEXCacheClient* client, int32_t number, int32_t blocksWanted);
  int32_t BlocksFor(int64_t bytes) const;
  // One pass of a read; false when the caches were dropped meanwhile.
  bool TryReadChain(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature, TChainRead& read);
  TTARNEXBlobReadResult ReadChain(TTARNEXCacheClient* client, int32_t firstBlock, int32_t signature, TChainRead& read);
  void FreeFrom(TTARNEXCacheClient* client, int32_t number, std::unordered_set<int32_t>& seen);
  // Counters taken from the file must fit the block size and the file.
  bool IsSaneHeader(const TTARNEXBlobHeader& header);
  TTARNEXErrorArgs ErrorArgs(const TTARNEXFieldDefinition* field = nullptr) const;

  TTARNEXBlobHeader FUndoHeader;
  TTARNEXBlobHeader FHeader;
  int32_t FBlockSize;
  int32_t FBlocksWanted = 1;  // read-ahead hint of the chain walk under way
};

}  // namespace tarnex
