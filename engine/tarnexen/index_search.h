// Searching and moving in index order: exact, partial and nearest searches,
// ranges of keys with their sequence numbers, record numbers and counts in
// index order from one descent (through the per-child key counts), stepping
// key by key, and the choice of an index for a list of fields.
//
// A navigator is the index half of a cursor: it keeps the current key, its
// record number and its position in the whole index. Its page and entry are
// trusted only while the index file's change count is unchanged; otherwise
// the position is found again from the current key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/tarnexen/btree.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexlb/keys.h"

namespace tarnex {

// Index positions of a cursor that are not slots.
constexpr int PHYSICAL_INDEX_POS = 255;  // physical order, no index
constexpr int NULL_INDEX_POS = 128;

class TTARNEXIndexNavigator {
 public:
  TTARNEXIndexNavigator(TTARNEXIndexFile* file, TTARNEXCacheClient* client);

  // Selects an index slot (its key layout comes from the definition, the
  // data file's fields and the table locale); clears position and range.
  void SetIndex(int slot);
  int GetIndexPos() const { return FIndexPos; }
  const TTARNEXKeyDescription& GetKeyDescription() const { return FDesc; }
  int GetKeySize() const { return FDesc.KeySize; }
  TTARNEXBTree& GetTree() { return *FTree; }
  const std::string& GetIndexName() const;

  // ------------------------------------------------------------ keys
  // The current index's key of a record image.
  void GetKeyValues(const uint8_t* record, uint8_t* key) const { tarnex::GetKeyValues(FDesc, record, key); }
  // As a search compares (see tarnex::CompareKeys).
  int CompareKeys(const uint8_t* first, const uint8_t* second, int length) const {
    return tarnex::CompareKeys(FDesc, first, second, length);
  }
  // The order of whole keys in the tree (see tarnex::CompareStoredKeys).
  int CompareStoredKeys(const uint8_t* first, const uint8_t* second) const {
    return tarnex::CompareStoredKeys(FDesc, first, second);
  }
  // A range or search bound from a record: the first fieldCount fields
  // (0 = all), the rest filled low (begin) or high (end). Non-unique keys
  // always get their record-ID suffix filled.
  void BuildRangeKey(const uint8_t* record, int fieldCount, bool high, uint8_t* key) const;

  // ------------------------------------------------------------ changes
  // Key maintenance through the navigator keeps the range up to date.
  void AddIndexKey(const uint8_t* key, int32_t recordNumber) { FTree->AddIndexKey(key, recordNumber); }
  void RemoveIndexKey(const uint8_t* key) { FTree->RemoveIndexKey(key); }
  void UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
    FTree->UpdateIndexKey(oldKey, newKey, recordNumber);
  }
  // 9729 naming the current index ("Primary" for slot 0).
  [[noreturn]] void RaiseKeyViolationError();

  // ------------------------------------------------------------ searching
  // Whether a key with exactly these KeySize bytes exists; the position is
  // left alone.
  bool SearchIndexKeys(const uint8_t* key);
  // Positions on key, or (soft seek, and also when not found) on the first
  // key not less than it. Past the last key of the view the position is the
  // last key with EOF set. With restoreFlags a BOF or EOF state before the
  // search is kept.
  bool FindIndexKey(const uint8_t* key, bool softSeek, bool restoreFlags = false);
  // As FindIndexKey; for a non-unique index the record-ID suffix is not
  // compared.
  bool FindExactIndexKey(const uint8_t* key);
  // The general search: the key of record (or the given key), searched whole
  // or partially: searchFieldCount complete fields, then partialLength
  // characters of the next field. Returns whether the key at the new
  // position matches over the compared bytes; compareLength receives them.
  bool Find(const uint8_t* key, const uint8_t* record, int partialLength, bool softSeek, int searchFieldCount,
            int* compareLength = nullptr);

  // ------------------------------------------------------------ moving
  // First / last key of the view; false when the view is empty.
  bool FirstKey();
  bool LastKey();
  // Before the first / after the last key.
  void SetToBegin();
  void SetToEnd();
  // Moves n keys forward (n > 0) or backward; returns the keys moved. A
  // step past the view leaves the position on the last valid key with EOF
  // (forward) or BOF (backward) set.
  int64_t SkipIndexKeys(int64_t n);
  // Steps key by key in one direction until accept(record number) holds;
  // false when the view ends first (the position is then as a failed
  // SkipIndexKeys leaves it).
  bool SkipUntil(bool forward, const std::function<bool(int32_t)>& accept);
  // Positions on the n-th key of the view (1-based) in one descent; before
  // the first sets BOF, past the last EOF (returning false).
  bool GotoRecordNumber(int64_t n);
  // Position of the current key in the view (0 when not positioned).
  int64_t GetRecordNumber();
  // Keys in the view.
  int64_t GetRecordCount();
  // Keys between two complete bounds (inclusive) without touching the
  // position or the range; two descents.
  int64_t CountRange(const uint8_t* beginKey, const uint8_t* endKey);
  // Calls visit with the record number of every key between low and high
  // (nullptr: open end; each bound inclusive or not), in index order,
  // without touching the position or the range. When another opening
  // changes the table meanwhile, restart is called and the walk starts over.
  void ScanKeyRange(const uint8_t* low, bool lowInclusive, const uint8_t* high, bool highInclusive,
                    const std::function<void(int32_t)>& visit, const std::function<void()>& restart = {});
  // Whether the index keeps per-child key counts (counts are cheap).
  bool HasKeyStatistics() const { return FTree && HasStatistics(); }
  // The key the last Find searched for.
  const uint8_t* GetSearchKey() const { return FSearchKey.data(); }

  bool IsPositioned() const { return FPositioned; }
  bool GetBOF() const { return FBOF; }
  bool GetEOF() const { return FEOF; }
  void SetBOF(bool value) { FBOF = value; }
  void SetEOF(bool value) { FEOF = value; }
  // Record number stored with the current key.
  int32_t GetCurrentRecordNumber() const { return FCurrentRecord; }
  const uint8_t* GetCurrentKey() const { return FCurrentKey.data(); }
  // Position of the current key in the whole index.
  int64_t GetSequenceNumber();
  // Forgets the position (BOF and EOF cleared).
  void ResetPosition();

  // Record numbers that follow the current key on its leaf page in the
  // given direction (READ_FORWARD / READ_BACKWARD), at most max; for
  // read-ahead of the data file in index order. Returns how many.
  int GetLeafRecordNumbers(int direction, int max, int32_t* out);

  // ------------------------------------------------------------ ranges
  // Complete bounds (see BuildRangeKey); the range becomes active and its
  // sequence numbers are computed.
  void SetRange(const uint8_t* beginKey, const uint8_t* endKey);
  // Recomputes the range's sequence numbers (after changes to the index).
  void UpdateRange();
  void CancelRange();
  bool GetRangeInEffect() const { return FRangeInEffect; }
  int64_t GetBeginSequenceNumber();
  int64_t GetEndSequenceNumber();
  const uint8_t* GetBeginBuffer() const { return FBeginBuffer.data(); }
  const uint8_t* GetEndBuffer() const { return FEndBuffer.data(); }

 private:
  struct TSeek {
    bool Valid = false;
    int32_t Page = 0;
    int Entry = 0;
    int64_t Sequence = 0;
  };
  template <typename F>
  auto Retry(F&& body) -> decltype(body());
  bool HasStatistics() const;
  // First key not less than key / last key not greater than key. Sequence
  // numbers come from the per-child counts met on the way (-1 when not
  // asked for or the index has none). exact compares in the order of the
  // stored keys, else as a search compares (bounds, search keys).
  TSeek SeekLowerBound(const uint8_t* key, bool withSequence = true, bool exact = false);
  TSeek SeekLastNotGreater(const uint8_t* key);
  TSeek SeekSequence(int64_t sequence);
  int64_t Skip(int64_t n, const std::function<bool(int32_t)>* accept);
  TSeek SeekEdge(bool last);
  // The first or last key in the view; none leaves the position reset.
  bool EdgeKey(bool last);
  int64_t LeafWalkSequence(int32_t page, int entry);
  void SetPosition(const TSeek& seek);
  // The position again after changes to the index: true when the current
  // key itself was found, false when the position moved to the next key.
  bool Resync();
  void CheckRange();
  int64_t ViewFirst();
  int64_t ViewLast();
  bool InView(const uint8_t* key) const;

  TTARNEXIndexFile* FFile;
  TTARNEXCacheClient* FClient;
  int FIndexPos = PHYSICAL_INDEX_POS;
  TTARNEXKeyDescription FDesc;
  std::unique_ptr<TTARNEXBTree> FTree;

  bool FPositioned = false;
  bool FBOF = false;
  bool FEOF = false;
  int32_t FCurPageNumber = 0;
  int FCurKeyCounter = 0;
  int64_t FSequenceNumber = 0;
  uint64_t FPositionStamp = 0;
  std::vector<uint8_t> FCurrentKey;
  int32_t FCurrentRecord = 0;

  bool FRangeInEffect = false;
  std::vector<uint8_t> FBeginBuffer;
  std::vector<uint8_t> FEndBuffer;
  int64_t FBeginSequenceNumber = 0;
  int64_t FEndSequenceNumber = 0;
  uint64_t FRangeStamp = ~uint64_t(0);
  std::vector<uint8_t> FSearchKey;
};

// ---------------------------------------------------------------- index choice

// Whether first matches second: same key fields in order (second may have
// more when prefixes are allowed), same per-field descending flags and
// index-wide flag when checked, same case-insensitivity when first has a
// string key field.
bool CompareIndexDefinitions(const TTARNEXIndexDefinition& first, const TTARNEXIndexDefinition& second,
                             bool checkDescending, bool prefixAllowed, const TTARNEXDataFile& data);
// The first slot among 0..IndexCount whose index starts with the given
// fields (ascending, with the requested case-insensitivity).
bool IndexAvailableForFields(const TTARNEXIndexFile& file, int fieldCount, const int16_t* fieldNumbers, int& slot,
                             bool checkDescending, bool caseInsensitive);

}  // namespace tarnex
