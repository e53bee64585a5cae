// Index pages: a 13-byte header and the entries, which are held decoded in
// fixed-width slots (key, record or child number, lower key count, shared
// leading bytes, removed trailing bytes) so that searching and shifting work
// on a plain array. Leaf compression only shapes the on-disk image.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/tarnexen/buffered_file.h"

namespace tarnex {

// Page types.
constexpr uint8_t ROOT_NODE = 0;      // root that has children
constexpr uint8_t INTERNAL_NODE = 1;
constexpr uint8_t EXTERNAL_NODE = 2;  // leaf
constexpr uint8_t BOTH_NODE = 3;      // root that is also the only leaf
constexpr uint8_t DATA_NODE = 4;      // raw data page

// Leaf compression schemes.
constexpr uint8_t NO_COMPRESS = 0;
constexpr uint8_t DUPBYTE_COMPRESS = 1;
constexpr uint8_t TRAILBYTE_COMPRESS = 2;
constexpr uint8_t BOTH_COMPRESS = 3;

constexpr int PAGE_HEADER_SIZE = 13;
// Largest shared or removed byte count one entry records.
constexpr int MAX_COMPRESS_COUNT = 254;

struct TTARNEXPageHeader {
  uint8_t PageType = ROOT_NODE;
  uint16_t NumberOfKeys = 0;
  int32_t LeftNumber = 0;
  int32_t RightNumber = 0;
  uint16_t CompressedSize = 0;

  void Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;
};

class TTARNEXPage : public TTARNEXBuffer {
 public:
  TTARNEXPage(TTARNEXBufferedFile* owner, int32_t pageSize);

  // Zeroes the page and takes the key layout of an index slot.
  void Initialize(int definitionPos) override;
  // Like Initialize, for a page handed to another slot, keeping the cache
  // flags; the page becomes dirty.
  void InitializeForSlot(int definitionPos);
  void Copy(const TTARNEXBuffer& source) override;
  // Decrypts, takes the header and decodes the entries; damaged entries
  // raise 8965.
  void Read(uint8_t* raw) override;
  // Encodes the entries and encrypts.
  void Write(uint8_t* raw) override;
  bool IsEqualTo(const TTARNEXBuffer& other) const override;

  // Key layout of the slot (set by Initialize).
  void SetKeyLayout(uint16_t keySize, bool unique, uint8_t compressionType, bool noKeyStatistics);
  uint16_t GetKeySize() const { return FKeySize; }
  bool GetKeyUnique() const { return FKeyUnique; }
  uint8_t GetKeyCompressionType() const { return FKeyCompressionType; }
  bool GetNoKeyStatistics() const { return FNoKeyStatistics; }

  // ------------------------------------------------------------ header
  uint8_t GetPageType() const { return FPageType; }
  void SetPageType(uint8_t type);
  bool IsLeaf() const { return FPageType == EXTERNAL_NODE || FPageType == BOTH_NODE; }
  bool IsRoot() const { return FPageType == ROOT_NODE || FPageType == BOTH_NODE; }
  int GetNumberOfKeys() const { return FNumberOfKeys; }
  // Resizes the entry array; new entries are zero.
  void SetNumberOfKeys(int count);
  int32_t GetLeftNumber() const { return FLeftNumber; }
  void SetLeftNumber(int32_t number);
  int32_t GetRightNumber() const { return FRightNumber; }
  void SetRightNumber(int32_t number);
  int32_t GetCompressedSize() const { return FCompressedSize; }

  // ------------------------------------------------------------ entries (1-based)
  const uint8_t* GetKey(int entry) const { return Entry(entry); }
  int32_t GetRecordNumber(int entry) const { return GetInt(entry, FKeySize); }
  void SetRecordNumber(int entry, int32_t number);
  // Leaves count 1 per key and ignore changes, as do pages without statistics.
  int32_t GetLowerKeyCount(int entry) const { return IsLeaf() ? 1 : GetInt(entry, FKeySize + 4); }
  void SetLowerKeyCount(int entry, int32_t count);
  void IncLowerKeyCount(int entry) { SetLowerKeyCount(entry, GetLowerKeyCount(entry) + 1); }
  void DecLowerKeyCount(int entry) { SetLowerKeyCount(entry, GetLowerKeyCount(entry) - 1); }
  // Sum of the counts (the key count of a leaf).
  int64_t GetTotalLowerKeyCount() const;
  // Sum of the counts of the entries before entry.
  int64_t GetPageKeyCount(int entry) const;
  // Inserts after entry position (0 = at the front) and sets position to the
  // new entry; record/child number and count start at 0.
  void InsertKey(const uint8_t* key, int& position);
  void UpdateKey(const uint8_t* key, int entry);
  // Removes the entry; position is clamped to the new count.
  void DeleteKey(int& position);
  // Moves count entries starting at entry first to target, at its front or
  // end; both pages recompute their compressed sizes.
  void MoveEntries(TTARNEXPage& target, int first, int count, bool toFront);

  // ------------------------------------------------------------ capacity
  int GetMaximumKeys() const;
  bool PageDataOverflowed() const;
  bool IsCompressedLeaf() const { return IsLeaf() && FKeyCompressionType != NO_COMPRESS; }
  // Bytes the entry takes on disk in this page.
  int EntryDiskSize(int entry) const;
  // Recomputes the shared and removed byte counts of entry (and the total).
  void CalculateCompressedSize(int entry);
  void RecalculateTotalCompressedSize();

  // Raw content of a data page (the area after the header).
  uint8_t* GetDataArea() { return FBuffer.data() + PAGE_HEADER_SIZE; }
  int GetDataAreaSize() const { return FSize - PAGE_HEADER_SIZE; }

 private:
  int Stride() const { return FKeySize + 10; }
  uint8_t* Entry(int entry) { return FEntries.data() + size_t(entry - 1) * Stride(); }
  const uint8_t* Entry(int entry) const { return FEntries.data() + size_t(entry - 1) * Stride(); }
  int32_t GetInt(int entry, int offset) const {
    int32_t v;
    std::memcpy(&v, Entry(entry) + offset, 4);
    return v;
  }
  void PutInt(int entry, int offset, int32_t v) { std::memcpy(Entry(entry) + offset, &v, 4); }
  uint8_t& DupCount(int entry) { return Entry(entry)[FKeySize + 8]; }
  uint8_t& TrailCount(int entry) { return Entry(entry)[FKeySize + 9]; }
  uint8_t DupCount(int entry) const { return Entry(entry)[FKeySize + 8]; }
  uint8_t TrailCount(int entry) const { return Entry(entry)[FKeySize + 9]; }
  void EnsureEntries(int count);
  void ComputeCounts(int entry);
  void Decode(const uint8_t* raw);
  void Encode(uint8_t* raw) const;
  void SetChanged() { FIsDirty = true; }

  uint8_t FPageType = ROOT_NODE;
  int FNumberOfKeys = 0;
  int32_t FLeftNumber = 0;
  int32_t FRightNumber = 0;
  int32_t FCompressedSize = 0;
  uint16_t FKeySize = 0;
  bool FKeyUnique = true;
  uint8_t FKeyCompressionType = NO_COMPRESS;
  bool FNoKeyStatistics = false;
  std::vector<uint8_t> FEntries;
};

}  // namespace tarnex
