// Files of fixed-size units (records, pages, blocks) read and written through
// a per-opening cache: buffers sorted by unit number, an MRU list, a write
// list, read-ahead in the direction of travel and coalesced write runs.
#pragma once

#include <cstdint>
#include <memory>
#include "engine/tarnexen/unit_table.h"
#include <string>
#include <vector>

#include "engine/tarnexcr/md5.h"
#include "engine/tarnexen/engine_file.h"

namespace tarnex {

class TTARNEXBufferedFile;

// Encryption of one unit image (cipher-block chaining restarted per unit).
class TTARNEXUnitCipher {
 public:
  virtual ~TTARNEXUnitCipher() = default;
  // size is a multiple of the cipher block size.
  virtual void EncryptUnit(uint8_t* data, size_t size) = 0;
  virtual void DecryptUnit(uint8_t* data, size_t size) = 0;
};

// What a cached file needs from the table that owns it.
class TTARNEXBufferedFileOwner {
 public:
  virtual ~TTARNEXBufferedFileOwner() = default;
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDatabaseName() const = 0;
  // The table is open exclusively: caches may hold dirty units until a flush.
  virtual bool IsExclusiveUse() const = 0;
  virtual bool InTransaction() const = 0;
  // Something reached one of the table's files in this opening.
  virtual void SetWrittenTo() = 0;
  virtual bool GetWrittenTo() const = 0;
  // The table's cipher, nullptr when the table is not encrypted.
  virtual TTARNEXUnitCipher* GetCipher() = 0;
  // Finds the password whose check value is given (asking the session's
  // password callback as needed) and sets up the table's cipher; false when
  // none matches.
  virtual bool VerifyPassword(const TMD5Digest& checkValue) = 0;
};

// What a cached file needs from the cursor on whose behalf it reads.
class TTARNEXCacheClient {
 public:
  virtual ~TTARNEXCacheClient() = default;
  // Takes the table read lock before a read from disk (unless the session
  // checks changes strictly). False when the table had changed and the
  // caches were dropped: the caller starts over.
  virtual bool TakeCacheReadLock(TTARNEXBufferedFile* file) = 0;
  // How many units to read at once in this direction (at least 1).
  virtual int32_t GetReadAheadCount(TTARNEXBufferedFile* file, int direction) = 0;
};

// One cached unit.
class TTARNEXBuffer : public TTARNEXBaseObject {
 public:
  TTARNEXBuffer(TTARNEXBufferedFile* owner, int32_t bufferSize);

  virtual void Copy(const TTARNEXBuffer& source);
  virtual void CopyBuffer(const uint8_t* source);  // content from raw bytes
  virtual void CopyToBuffer(uint8_t* target) const;
  // Zeroes content and flags, for the given index slot (pages) or 0.
  virtual void Initialize(int definitionPos);
  // Content from the raw unit image of a read (decrypting, decoding).
  virtual void Read(uint8_t* raw);
  // The raw unit image of the content (encoding, encrypting) into raw.
  virtual void Write(uint8_t* raw);
  virtual bool IsEqualTo(const TTARNEXBuffer& other) const;
  virtual bool IsEqualToBuffer(const uint8_t* data) const;

  // Every change of a buffer's content starts here, so that an operation
  // that fails can put the content back.
  void BeforeChange();
  // For changing the content in place: GetData after BeforeChange.
  uint8_t* GetData() { return FBuffer.data(); }
  const uint8_t* GetData() const { return FBuffer.data(); }
  int32_t GetSize() const { return FSize; }
  int32_t GetNumber() const { return FNumber; }
  bool IsDirty() const { return FIsDirty; }
  void SetDirty() { FIsDirty = true; }
  uint16_t GetUseCount() const { return FUseCount; }
  int GetDefinitionPos() const { return FDefinitionPos; }
  TTARNEXBufferedFile* GetBufferedFile() const { return FBufferedFile; }

 protected:
  friend class TTARNEXBufferedFile;
  template <typename T>
  friend class TTARNEXUnitTable;
  TTARNEXBufferedFile* FBufferedFile;
  bool FIsDirty = false;
  bool FWriteFlag = false;  // on the write list
  uint16_t FUseCount = 0;
  int32_t FNumber = 0;
  int FDefinitionPos = 0;
  std::vector<uint8_t> FBuffer;
  int32_t FBufferSize;
  int32_t FSize;
  bool FDetached = false;        // dropped from the cache while pinned
  uint64_t FUndoGeneration = 0;  // kept for the undo of this generation
  size_t FTableIndex = 0;        // place in the owning unit table
  TTARNEXBuffer* FNextBuffer = nullptr;  // towards the least recently used end
  TTARNEXBuffer* FPrevBuffer = nullptr;
};

class TTARNEXBufferedFile : public TTARNEXEngineFile {
 public:
  TTARNEXBufferedFile(TTARNEXBufferedFileOwner* owner, TTARNEXEngineManager* engineManager, bool inMemory);
  ~TTARNEXBufferedFile() override;

  std::string GetProperFileName() const override;
  // Closing drops every cached buffer without writing.
  void CloseFile() override;

  // ------------------------------------------------ per-kind parameters
  virtual std::unique_ptr<TTARNEXBuffer> CreateBuffer();
  virtual uint16_t CorruptError() const = 0;
  virtual void CheckMaxBuffers() = 0;
  // Raises the header's ending-unit counter by one (header dirty).
  virtual void IncNextBuffer() = 0;
  virtual int32_t CalculateCapacity() const;
  virtual int32_t CalculateReadAhead() const { return 1; }
  virtual int32_t GetIOBlockSize() const = 0;
  virtual int32_t GetBufferSize() const = 0;
  virtual int64_t GetHeaderSize() const = 0;
  virtual int32_t GetIOBlocksUsed() const = 0;
  virtual int32_t GetLastUpdateStamp() const = 0;
  virtual int GetMRUBuffers() const = 0;
  virtual int GetBufferExpand() const = 0;
  virtual int32_t GetReadAheadBuffers(TTARNEXCacheClient* client, int direction);
  // The engine's cache setting of this kind: bytes and count.
  virtual void GetCacheSetting(int32_t& size, uint32_t& count) const = 0;
  virtual void InitializeBuffers();
  virtual void ReadHeader() = 0;
  // Writes the header when forced or dirty, with a new update stamp.
  virtual void WriteHeader(bool force) = 0;
  virtual void UpdateHeaderStamp() = 0;
  virtual bool IsHeaderDirty() const = 0;
  // Truncates the file to its header.
  virtual void ClearHeader();
  virtual void CheckHeader() = 0;
  // Re-reads the header; true when another opening changed the file.
  virtual bool CheckForChanges() = 0;
  // Writes what belongs after the header (definitions) when changed; true
  // when something was written.
  virtual bool WriteDefinitions() { return false; }
  // Keep and bring back the in-memory header for an undone operation. The
  // update stamp is not brought back: a partly flushed change must still
  // look like a change to other openings.
  virtual void SaveUndoHeader() = 0;
  virtual void RestoreUndoHeader() = 0;

  // ------------------------------------------------------------- undo
  // From BeginUndo on, the first pin of every unit keeps its content, and
  // the header is kept. RollbackUndo puts everything back (units written by
  // a partial flush are queued again with their old content, units appended
  // by the operation are dropped, and what its flush appended to the file is
  // cut off again, but only that: never anything another writer appended
  // after it); CommitUndo forgets the copies.
  void BeginUndo();
  void CommitUndo();
  void RollbackUndo();
  bool UndoActive() const { return FUndoActive; }

  // ------------------------------------------------------------- cache
  // A pinned buffer for unit number, or false when the table changed while
  // taking the read lock (the caller retries). Unit (used + 1) appends a new
  // zeroed unit without reading.
  bool GetBuffer(TTARNEXCacheClient* client, int definitionPos, TTARNEXBuffer*& buffer, int direction,
                 bool readAhead, int32_t number);
  // Unpins; a dirty buffer joins the write list.
  void PutBuffer(TTARNEXBuffer* buffer);
  // Writes the write list (in exclusive use: every dirty unpinned buffer) in
  // runs of consecutive units, one write call per run. True when anything
  // was written. On failure what was not written stays dirty and queued.
  bool FlushBuffers();
  // Drops every cached buffer without writing. Buffers still pinned stay
  // valid for their holder, outside the cache, until put back.
  void FreeBuffers();
  // Called after the cache was dropped, for kinds that keep positions in it.
  virtual void BuffersFreed() {}
  // Shrinks the cache to a recalculated capacity.
  void AdjustBuffers();
  int64_t GetTableFileSize() const { return GetHeaderSize() + int64_t(GetIOBlocksUsed()) * GetIOBlockSize(); }
  // Byte offset of unit number.
  int64_t UnitOffset(int32_t number) const { return GetHeaderSize() + int64_t(number - 1) * GetIOBlockSize(); }

  // Never evict in exclusive use: grow instead.
  void SetBufferAll(bool value) { FBufferAll = value; }
  TTARNEXBufferedFileOwner* GetOwner() const { return FOwner; }
  [[noreturn]] void RaiseCorruptError();

  // Statistics.
  int64_t GetCacheHits() const { return FCacheHits; }
  int64_t GetCacheMisses() const { return FCacheMisses; }
  int64_t GetReads() const { return FReads; }
  int64_t GetTotalReads() const { return FTotalReads; }
  int64_t GetWrites() const { return FWrites; }
  int32_t GetCapacity() const { return FCapacity; }
  int32_t GetReadAheadLimit() const { return FReadAheadBuffers; }
  size_t GetBufferCount() const { return FBuffers.size(); }
  size_t GetWriteListCount() const { return FWriteBuffers.size(); }
  // The cached buffer of a unit, nullptr when not cached.
  TTARNEXBuffer* FindBuffer(int32_t number) const;

 protected:
  // Errors name the table and its database.
  [[noreturn]] void RaiseFileError(uint16_t code) override;

  TTARNEXBufferedFileOwner* FOwner;

 private:
  void LinkFront(TTARNEXBuffer* buffer);
  void Unlink(TTARNEXBuffer* buffer);
  void MoveToFront(TTARNEXBuffer* buffer);
  std::unique_ptr<TTARNEXBuffer> GetNewBuffer();
  std::unique_ptr<TTARNEXBuffer> ClearLastBuffer();
  std::unique_ptr<TTARNEXBuffer> EvictFromTail(int64_t maxSkipped = INT64_MAX);
  TTARNEXBuffer* InsertBuffer(std::unique_ptr<TTARNEXBuffer> buffer);
  TTARNEXBuffer* ReadBuffers(int definitionPos, int32_t number, int32_t count, int direction);
  friend class TTARNEXBuffer;
  void NoteUndo(TTARNEXBuffer* buffer, bool isNew);
  void ReleaseUndoEntries();
  void RemoveBuffer(int32_t number);

  struct TUndoEntry {
    int32_t Number = 0;
    bool IsNew = false;
    std::unique_ptr<TTARNEXBuffer> Saved;  // content before the operation
  };
  // Before a write of the operation reaches past the end its header knew,
  // the file's length is noted: the undo cuts back to it, and only when
  // nothing lies beyond the end of the operation's own writes.
  void NoteUndoExtent(int64_t offset, int64_t bytes);
  void CutUndoExtent();
  bool FUndoActive = false;
  int64_t FUndoKnownEnd = 0;         // file size after the header's units at BeginUndo
  int64_t FUndoOriginalSize = -1;    // file length before the operation extended it; -1: it did not
  int64_t FUndoWrittenEnd = 0;       // end of the operation's writes past FUndoKnownEnd
  std::vector<TUndoEntry> FUndo;
  uint64_t FUndoGeneration = 0;
  std::vector<std::unique_ptr<TTARNEXBuffer>> FUndoPool;  // spare copies, reused

  std::vector<uint8_t> FReadBuffer;
  std::vector<uint8_t> FWriteBuffer;
  TTARNEXBuffer* FFirstBuffer = nullptr;  // most recently used
  TTARNEXBuffer* FLastBuffer = nullptr;
  TTARNEXUnitTable<TTARNEXBuffer> FBuffers;  // by unit number
  std::vector<TTARNEXBuffer*> FWriteBuffers;
  // Units dropped by FreeBuffers while a caller held them pinned; freed
  // when put back.
  std::vector<std::unique_ptr<TTARNEXBuffer>> FDetachedBuffers;
  int32_t FCapacity = 1;
  int32_t FReadAheadBuffers = 1;
  bool FBufferAll = false;
  int64_t FCacheHits = 0;
  int64_t FCacheMisses = 0;
  int64_t FReads = 0;
  int64_t FTotalReads = 0;
  int64_t FWrites = 0;
};

// The order in which a table's files reach the disk.
struct TTARNEXTableFlushOptions {
  // Write a header even when nothing of its file changed.
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
  bool ForceOSFlush = false;       // sync every file that was written
  bool SessionForceFlush = false;  // the session asks for a sync after every write
  bool AdjustBuffers = false;      // resize caches afterwards
  bool ReadOnly = false;
  bool InTransaction = false;      // only raise the header stamps
};

// Flushes data file, then index file, then blob file (each may be null but
// the data file): buffers, header, definitions, and a sync of each file that
// was written when asked. If the index or blob header was written but the
// data header was not, the data header is written after all so that other
// processes see the change. A failure after part of the flush reached the
// disk still writes a new data header stamp before the error is reported.
// Returns true when anything was written.
bool FlushTableFiles(TTARNEXBufferedFile& data, TTARNEXBufferedFile* index, TTARNEXBufferedFile* blob,
                     const TTARNEXTableFlushOptions& options);

}  // namespace tarnex
