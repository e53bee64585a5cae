/*
 * Moves a cursor through one B-tree index: each seek walks from the root page to a leaf and
 * returns a TSeek, which holds the page, the 1-based entry and the sequence number (-1 when it was
 * not counted). SetPosition copies the found key and record into the navigator, so no page stays
 * pinned between calls. Each saved position and range carries a change-count stamp; when the
 * file's count moves on, Resync and UpdateRange seek again by the saved keys. Every public
 * operation runs inside Retry, which starts the body over when a TTARNEXIndexRestart is thrown,
 * and the closing functions pick an index slot whose key fields match a wanted field list.
 */
#include "engine/tarnexen/index_search.h"

#include <algorithm>
#include <cstring>

#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/engine_manager.h"

namespace tarnex {

namespace {

// Number of restarts Retry allows before it reports the file as corrupt.
constexpr int kMaxRestarts = 1000;

// Entries against a key: in the order of the stored keys (exact), or as a
// search compares, where collation-equal texts are equal.
int CompareEntry(const TTARNEXKeyDescription& desc, const uint8_t* entry, const uint8_t* key, bool exact) {
  return exact ? CompareStoredKeys(desc, entry, key) : CompareKeys(desc, entry, key, desc.KeySize);
}

// Last entry not greater than key, or (strict) less than key; 0 = none.
int LastNotGreater(const TTARNEXKeyDescription& desc, const TTARNEXPage& page, const uint8_t* key, bool exact,
                   bool strict = false) {
  // Binary search over entries 1..n that ends with high on the last entry meeting the test.
  // Example: keys 10,20,20,30 and key 20 give 3 non-strict and 1 strict, so FirstNotLess gives 2.
  int low = 1, high = page.GetNumberOfKeys();
  while (low <= high) {
    int m = (low + high) / 2;
    int c = CompareEntry(desc, page.GetKey(m), key, exact);
    if (strict ? c < 0 : c <= 0) low = m + 1;
    else high = m - 1;
  }
  // Ranges from 0 (every entry is greater) up to the entry count.
  return high;
}

// First entry not less than key (n + 1 = none).
int FirstNotLess(const TTARNEXKeyDescription& desc, const TTARNEXPage& page, const uint8_t* key, bool exact) {
  // The last entry strictly less than key plus one is the first entry not less than key.
  return LastNotGreater(desc, page, key, exact, true) + 1;
}

// Unpins a page when leaving a scope.
struct TPagePin {
  // Page may be null; a null pin releases nothing.
  TTARNEXBTree* Tree;
  TTARNEXPage* Page;
  ~TPagePin() {
    if (Page) Tree->PutPage(Page);
  }
  // Releases the old page before holding the new one; Reset(nullptr) unpins early, as Skip does
  // before SetPosition fetches the page again.
  void Reset(TTARNEXPage* page) {
    if (Page) Tree->PutPage(Page);
    Page = page;
  }
};

}  // namespace

TTARNEXIndexNavigator::TTARNEXIndexNavigator(TTARNEXIndexFile* file, TTARNEXCacheClient* client)
    : FFile(file), FClient(client) {}

template <typename F>
auto TTARNEXIndexNavigator::Retry(F&& body) -> decltype(body()) {
  for (int attempt = 0;; ++attempt) {
    try {
      // With no restart, the body's result is returned on the first attempt.
      return body();
    } catch (const TTARNEXIndexRestart&) {
      // Another opening changed the table: start over from the root.
      if (attempt >= kMaxRestarts) FFile->RaiseCorruptError();
      // The complement never equals the current count, so the next attempt sees both the position
      // and the range as stale and seeks them again.
      FPositionStamp = ~FFile->GetChangeCount();
      FRangeStamp = ~FFile->GetChangeCount();
    }
  }
}

void TTARNEXIndexNavigator::SetIndex(int slot) {
  // The tree, the position and the range go before the new descriptor is built, so none of them
  // refers to the old key layout.
  FTree.reset();
  FIndexPos = slot;
  ResetPosition();
  CancelRange();
  // Physical and null slots get no tree; methods that test FTree then return early.
  if (slot == PHYSICAL_INDEX_POS || slot == NULL_INDEX_POS) {
    FDesc = TTARNEXKeyDescription{};
    return;
  }
  if (slot < 0 || slot > TEXT_INDEX_POS || !FFile->GetDataFile()) FFile->RaiseCorruptError();
  FDesc = BuildKeyDescription(FFile->Definition(slot), *FFile->GetDataFile());
  FTree = std::make_unique<TTARNEXBTree>(FFile, FClient, slot, &FDesc);
  // All four key buffers are sized to the key, since every later copy and compare uses
  // FDesc.KeySize bytes.
  FCurrentKey.assign(FDesc.KeySize, 0);
  FBeginBuffer.assign(FDesc.KeySize, 0);
  FEndBuffer.assign(FDesc.KeySize, 0);
  FSearchKey.assign(FDesc.KeySize, 0);
}

const std::string& TTARNEXIndexNavigator::GetIndexName() const { return FFile->Definition(FIndexPos).IndexName; }

bool TTARNEXIndexNavigator::HasStatistics() const { return !FFile->Definition(FIndexPos).NoKeyStatistics; }

void TTARNEXIndexNavigator::RaiseKeyViolationError() {
  // Falls back to the primary index name when the slot is out of range or has no name.
  std::string name = FIndexPos >= 0 && FIndexPos <= TEXT_INDEX_POS ? GetIndexName() : std::string();
  FFile->GetEngineManager()->RaiseError(TARNEX_KEYVIOL,
                                        {.IndexName = name.empty() ? std::string(PRIMARY_INDEX_NAME) : name,
                                         .TableName = FFile->GetOwner()->GetTableName(),
                                         .DatabaseName = FFile->GetOwner()->GetDatabaseName()});
}

void TTARNEXIndexNavigator::BuildRangeKey(const uint8_t* record, int fieldCount, bool high, uint8_t* key) const {
  int count = static_cast<int>(FDesc.Fields.size());
  // Zero, negative or too large field counts mean every key field.
  if (fieldCount <= 0 || fieldCount > count) fieldCount = count;
  tarnex::GetKeyValues(FDesc, record, key);
  int length = GetFieldsCompareLength(FDesc, fieldCount);
  // Only the bytes past the compared fields are filled, with high bytes for an upper bound and low
  // bytes for a lower bound.
  if (length < FDesc.KeySize) {
    if (high) SetHighBytes(FDesc, key, length);
    else SetLowBytes(FDesc, key, length);
  }
}

// ------------------------------------------------------------ descents

TTARNEXIndexNavigator::TSeek TTARNEXIndexNavigator::SeekLowerBound(const uint8_t* key, bool withSequence,
                                                                   bool exact) {
  // A null root means an empty tree, and the result is an invalid seek.
  TPagePin pin{FTree.get(), FTree->GetRootPage()};
  if (!pin.Page) return {};
  int64_t before = 0;
  // Sequence numbers are summed only when asked for and the index keeps lower key counts;
  // otherwise the result carries -1.
  bool counts = withSequence && HasStatistics();
  for (int level = 1; !pin.Page->IsLeaf(); ++level) {
    // The level limit stops a loop of child links from descending forever.
    if (level >= MAX_INDEX_LEVELS) FFile->RaiseCorruptError();
    // A search key may equal several stored keys; the first of them can end
    // the child before the one whose first key equals it.
    int pos = std::max(LastNotGreater(FDesc, *pin.Page, key, exact, !exact), 1);
    // The clamp to 1 sends a key below the first separator into the first child; before gains the
    // counts of the entries left of the chosen child.
    if (counts) before += pin.Page->GetPageKeyCount(pos);
    pin.Reset(FTree->GetPage(pin.Page->GetRecordNumber(pos)));
    // An empty page reached through a child link is treated as damage, not as a change by another
    // opening.
    if (pin.Page->GetNumberOfKeys() == 0) FFile->RaiseCorruptError();
  }
  int n = pin.Page->GetNumberOfKeys();
  int pos = FirstNotLess(FDesc, *pin.Page, key, exact);
  // Sequence is the keys before this leaf plus the entry.
  if (pos <= n) return {true, pin.Page->GetNumber(), pos, counts ? before + pos : -1};
  int32_t next = pin.Page->GetRightNumber();
  if (next == 0) return {};
  pin.Reset(FTree->GetPage(next));
  // An empty page met through a neighbour link: another opening is changing the tree.
  if (pin.Page->GetNumberOfKeys() == 0) throw TTARNEXIndexRestart{};
  // Key greater than every entry in the leaf: the answer is the first key of the right neighbour.
  // Example: before 40 and n 5 give sequence 46.
  return {true, next, 1, counts ? before + n + 1 : -1};
}

TTARNEXIndexNavigator::TSeek TTARNEXIndexNavigator::SeekLastNotGreater(const uint8_t* key) {
  TPagePin pin{FTree.get(), FTree->GetRootPage()};
  if (!pin.Page) return {};
  int64_t before = 0;
  bool counts = HasStatistics();
  for (int level = 1; !pin.Page->IsLeaf(); ++level) {
    if (level >= MAX_INDEX_LEVELS) FFile->RaiseCorruptError();
    // Descends as SeekLowerBound does, comparing as a search does, without the strict test.
    int pos = std::max(LastNotGreater(FDesc, *pin.Page, key, false), 1);
    if (counts) before += pin.Page->GetPageKeyCount(pos);
    pin.Reset(FTree->GetPage(pin.Page->GetRecordNumber(pos)));
    if (pin.Page->GetNumberOfKeys() == 0) FFile->RaiseCorruptError();
  }
  int pos = LastNotGreater(FDesc, *pin.Page, key, false);
  if (pos >= 1) return {true, pin.Page->GetNumber(), pos, counts ? before + pos : -1};
  // No entry here is not greater than key, so the answer is the last key of the left neighbour.
  int32_t previous = pin.Page->GetLeftNumber();
  if (previous == 0) return {};
  pin.Reset(FTree->GetPage(previous));
  int n = pin.Page->GetNumberOfKeys();
  if (n == 0) throw TTARNEXIndexRestart{};
  // before counts the keys ahead of this leaf, so the left neighbour's last key has exactly that
  // sequence. Example: before 40 gives 40.
  return {true, previous, n, counts ? before : -1};
}

TTARNEXIndexNavigator::TSeek TTARNEXIndexNavigator::SeekEdge(bool last) {
  TPagePin pin{FTree.get(), FTree->GetRootPage()};
  if (!pin.Page) return {};
  int64_t before = 0;
  bool counts = HasStatistics();
  for (int level = 1; !pin.Page->IsLeaf(); ++level) {
    if (level >= MAX_INDEX_LEVELS) FFile->RaiseCorruptError();
    // Takes the first or last child at each level and the first or last entry of the leaf.
    int pos = last ? pin.Page->GetNumberOfKeys() : 1;
    if (counts) before += pin.Page->GetPageKeyCount(pos);
    pin.Reset(FTree->GetPage(pin.Page->GetRecordNumber(pos)));
    if (pin.Page->GetNumberOfKeys() == 0) FFile->RaiseCorruptError();
  }
  int pos = last ? pin.Page->GetNumberOfKeys() : 1;
  return {true, pin.Page->GetNumber(), pos, counts ? before + pos : -1};
}

TTARNEXIndexNavigator::TSeek TTARNEXIndexNavigator::SeekSequence(int64_t sequence) {
  if (!HasStatistics()) {
    // Without counts the leaves are walked from the left.
    TSeek first = SeekEdge(false);
    if (!first.Valid || sequence < 1) return {};
    TPagePin pin{FTree.get(), FTree->GetPage(first.Page)};
    int64_t before = 0;
    for (int guard = 0;; ++guard) {
      int n = pin.Page->GetNumberOfKeys();
      // Example: leaves of 3 and 4 keys and sequence 5 pass the first leaf (before 3) and stop on
      // entry 2 of the second.
      if (sequence <= before + n) return {true, pin.Page->GetNumber(), static_cast<int>(sequence - before), sequence};
      before += n;
      int32_t next = pin.Page->GetRightNumber();
      if (next == 0) return {};
      // The guard bounds the walk by a page count from the file, so a cycle of right links is
      // reported as corrupt.
      if (guard > FFile->GetNextEndingPage()) FFile->RaiseCorruptError();
      pin.Reset(FTree->GetPage(next));
    }
  }
  TPagePin pin{FTree.get(), FTree->GetRootPage()};
  if (!pin.Page || sequence < 1) return {};
  int64_t remaining = sequence;
  for (int level = 1; !pin.Page->IsLeaf(); ++level) {
    if (level >= MAX_INDEX_LEVELS) FFile->RaiseCorruptError();
    int n = pin.Page->GetNumberOfKeys();
    int pos = 1;
    // Subtracts each child's count until the remainder fits. Example: counts 10,8 and remaining 15
    // choose child 2 with 5 left.
    for (; pos <= n; ++pos) {
      int64_t count = pin.Page->GetLowerKeyCount(pos);
      if (remaining <= count) break;
      remaining -= count;
    }
    if (pos > n) return {};  // beyond the last key
    pin.Reset(FTree->GetPage(pin.Page->GetRecordNumber(pos)));
  }
  // The counts led to a leaf with too few keys.
  if (remaining > pin.Page->GetNumberOfKeys()) FFile->RaiseCorruptError();  // counts disagree with the leaves
  return {true, pin.Page->GetNumber(), static_cast<int>(remaining), sequence};
}

// Finds the sequence of page/entry by walking from the leftmost leaf; reaching the last leaf
// without meeting the page raises corruption, so page must be a leaf of this tree.
int64_t TTARNEXIndexNavigator::LeafWalkSequence(int32_t page, int entry) {
  TSeek first = SeekEdge(false);
  if (!first.Valid) return 0;
  TPagePin pin{FTree.get(), FTree->GetPage(first.Page)};
  int64_t before = 0;
  for (int guard = 0;; ++guard) {
    if (pin.Page->GetNumber() == page) return before + entry;
    before += pin.Page->GetNumberOfKeys();
    int32_t next = pin.Page->GetRightNumber();
    if (next == 0 || guard > FFile->GetNextEndingPage()) FFile->RaiseCorruptError();
    pin.Reset(FTree->GetPage(next));
  }
}

// ------------------------------------------------------------ position

void TTARNEXIndexNavigator::SetPosition(const TSeek& seek) {
  // The key and record are copied out so the position outlives the pin; the change-count stamp
  // marks when they were taken.
  TPagePin pin{FTree.get(), FTree->GetPage(seek.Page)};
  if (seek.Entry < 1 || seek.Entry > pin.Page->GetNumberOfKeys()) FFile->RaiseCorruptError();
  std::memcpy(FCurrentKey.data(), pin.Page->GetKey(seek.Entry), FDesc.KeySize);
  FCurrentRecord = pin.Page->GetRecordNumber(seek.Entry);
  FCurPageNumber = seek.Page;
  FCurKeyCounter = seek.Entry;
  FSequenceNumber = seek.Sequence;
  FPositionStamp = FFile->GetChangeCount();
  FPositioned = true;
  FBOF = FEOF = false;
}

// The key buffer is kept; only the page position and flags are cleared.
void TTARNEXIndexNavigator::ResetPosition() {
  FPositioned = false;
  FBOF = FEOF = false;
  FCurPageNumber = 0;
  FCurKeyCounter = 0;
  FSequenceNumber = 0;
  FCurrentRecord = 0;
}

// Seeks the saved key again after the file changed and returns true only when that exact stored
// key still exists; otherwise the position moves to its successor, or to the last key when none
// follows.
bool TTARNEXIndexNavigator::Resync() {
  if (FPositionStamp == FFile->GetChangeCount()) return true;
  bool bof = FBOF, eof = FEOF;
  // No sequence is asked for, so it becomes -1 and GetSequenceNumber recomputes it on demand.
  TSeek seek = SeekLowerBound(FCurrentKey.data(), false, true);
  bool exact = false;
  if (seek.Valid) {
    TPagePin pin{FTree.get(), FTree->GetPage(seek.Page)};
    exact = CompareStoredKeys(pin.Page->GetKey(seek.Entry), FCurrentKey.data()) == 0;
  } else {
    seek = SeekEdge(true);
  }
  if (!seek.Valid) {
    ResetPosition();
    return false;
  }
  SetPosition(seek);
  // SetPosition clears BOF and EOF, so the flags are put back afterwards.
  FBOF = bof;
  FEOF = eof;
  return exact;
}

int64_t TTARNEXIndexNavigator::GetSequenceNumber() {
  if (!FPositioned) return 0;
  return Retry([&] {
    Resync();
    if (!FPositioned) return int64_t(0);
    // -1 marks an unknown sequence: it comes from the counts in a fresh descent or from a leaf
    // walk.
    if (FSequenceNumber < 0) {
      FSequenceNumber = HasStatistics() ? SeekLowerBound(FCurrentKey.data(), true, true).Sequence
                                        : LeafWalkSequence(FCurPageNumber, FCurKeyCounter);
    }
    return FSequenceNumber;
  });
}

bool TTARNEXIndexNavigator::InView(const uint8_t* key) const {
  // Both range bounds are inclusive.
  if (!FRangeInEffect) return true;
  return CompareKeys(key, FBeginBuffer.data(), FDesc.KeySize) >= 0 &&
         CompareKeys(key, FEndBuffer.data(), FDesc.KeySize) <= 0;
}

// BOF with no position; a forward Skip from here lands on the first key.
void TTARNEXIndexNavigator::SetToBegin() {
  ResetPosition();
  FBOF = true;
}

void TTARNEXIndexNavigator::SetToEnd() {
  ResetPosition();
  FEOF = true;
}

bool TTARNEXIndexNavigator::FirstKey() { return EdgeKey(false); }

bool TTARNEXIndexNavigator::LastKey() { return EdgeKey(true); }

bool TTARNEXIndexNavigator::EdgeKey(bool last) {
  return Retry([&] {
    // With a range, the first key is the lower bound of the begin key and the last key is the last
    // one not greater than the end key.
    TSeek seek = !FRangeInEffect ? SeekEdge(last)
                 : last          ? SeekLastNotGreater(FEndBuffer.data())
                                 : SeekLowerBound(FBeginBuffer.data());
    if (seek.Valid) {
      SetPosition(seek);
      // A key outside the range means the range holds no keys, and the position is left reset.
      if (InView(FCurrentKey.data())) return true;
    }
    ResetPosition();
    return false;
  });
}

int64_t TTARNEXIndexNavigator::SkipIndexKeys(int64_t n) { return Skip(n, nullptr); }

bool TTARNEXIndexNavigator::SkipUntil(bool forward, const std::function<bool(int32_t)>& accept) {
  return Skip(forward ? 1 : -1, &accept) == 1;
}

// Returns the steps taken, or 1 or 0 when accept is given; the loop stops at the first record
// accept takes.
int64_t TTARNEXIndexNavigator::Skip(int64_t n, const std::function<bool(int32_t)>* accept) {
  if (n == 0 || !FTree) return 0;
  bool forward = n > 0;
  // Looking for an accepted key, the steps go on until one is found.
  int64_t wanted = accept ? INT64_MAX : (forward ? n : -n);
  auto accepted = [&](int32_t record) { return accept && (*accept)(record); };
  return Retry([&]() -> int64_t {
    int64_t moved = 0;
    if (!FPositioned) {
      // From before the first (after the last) key the first step lands on it.
      if (forward ? !FBOF : !FEOF) return 0;
      if (!(forward ? FirstKey() : LastKey())) {
        if (forward) SetToEnd();
        else SetToBegin();
        return 0;
      }
      moved = 1;
      // The landing on the first or last key is itself the first step.
      if (moved == wanted || accepted(FCurrentRecord)) return accept ? int64_t(1) : moved;
    } else if (FPositionStamp != FFile->GetChangeCount()) {
      // The old key is kept to tell whether Resync moved onto its successor.
      std::vector<uint8_t> old = FCurrentKey;
      if (!Resync()) {
        if (!FPositioned) return int64_t(0);
        // The current key is gone: the position is now on its successor, or
        // on the last key when it had none.
        bool onSuccessor = CompareStoredKeys(FCurrentKey.data(), old.data()) > 0;
        // The successor lies past the range end: the cursor goes to the last key in view with EOF
        // set.
        if (forward && onSuccessor && !InView(FCurrentKey.data())) {
          LastKey();
          FEOF = true;
          return int64_t(0);
        }
        // Resync fell back to the last key, which comes before the old key, so a forward step has
        // nowhere to go.
        if (forward && !onSuccessor) {
          FEOF = true;
          return int64_t(0);
        }
        // Forward onto the successor, or backward onto the last key before the old one, already
        // makes one step; backward from a successor still needs the loop's step.
        if (forward || !onSuccessor) {
          moved = 1;  // that move was the first step
          if (moved == wanted || accepted(FCurrentRecord)) return accept ? int64_t(1) : moved;
        }
      }
    }
    TPagePin pin{FTree.get(), FTree->GetPage(FCurPageNumber)};
    int entry = FCurKeyCounter;
    // A sequence of -1 stays -1, since it is only adjusted when known.
    int64_t sequence = FSequenceNumber;
    bool failed = false;
    bool found = false;
    while (moved < wanted) {
      int32_t page = pin.Page->GetNumber();
      int previousEntry = entry;
      if (forward) {
        if (entry < pin.Page->GetNumberOfKeys()) {
          ++entry;
        } else {
          int32_t next = pin.Page->GetRightNumber();
          if (next == 0) {
            failed = true;
            break;
          }
          pin.Reset(FTree->GetPage(next));
          // An empty page met through a neighbour link means another opening is changing the tree.
          if (pin.Page->GetNumberOfKeys() == 0) throw TTARNEXIndexRestart{};
          entry = 1;
        }
      } else {
        if (entry > 1) {
          --entry;
        } else {
          int32_t previous = pin.Page->GetLeftNumber();
          if (previous == 0) {
            failed = true;
            break;
          }
          pin.Reset(FTree->GetPage(previous));
          if (pin.Page->GetNumberOfKeys() == 0) throw TTARNEXIndexRestart{};
          entry = pin.Page->GetNumberOfKeys();
        }
      }
      if (!InView(pin.Page->GetKey(entry))) {
        // Back onto the last key inside the view.
        if (pin.Page->GetNumber() != page) pin.Reset(FTree->GetPage(page));
        // Stepping out of the range restores the previous entry, on its own page, and marks the
        // move as failed.
        entry = previousEntry;
        failed = true;
        break;
      }
      if (sequence >= 0) sequence += forward ? 1 : -1;
      ++moved;
      if (accepted(pin.Page->GetRecordNumber(entry))) {
        found = true;
        break;
      }
    }
    TSeek here{true, pin.Page->GetNumber(), entry, sequence};
    // Released first because SetPosition fetches the page again.
    pin.Reset(nullptr);
    SetPosition(here);
    // Set after SetPosition, which clears both flags.
    if (failed) {
      if (forward) FEOF = true;
      else FBOF = true;
    }
    if (accept) return found ? int64_t(1) : int64_t(0);
    return moved;
  });
}

// n is 1-based within the view. Example: a range beginning at sequence 11 and n 3 seek sequence
// 13.
bool TTARNEXIndexNavigator::GotoRecordNumber(int64_t n) {
  if (!FTree) return false;
  return Retry([&] {
    CheckRange();
    int64_t count = GetRecordCount();
    if (count == 0) {
      ResetPosition();
      return false;
    }
    // Below 1 the cursor rests on the first key with BOF and above the count on the last key with
    // EOF, both reported as not found.
    if (n < 1) {
      FirstKey();
      FBOF = true;
      return false;
    }
    if (n > count) {
      LastKey();
      FEOF = true;
      return false;
    }
    TSeek seek = SeekSequence(ViewFirst() + n - 1);
    if (!seek.Valid) FFile->RaiseCorruptError();
    SetPosition(seek);
    return true;
  });
}

int64_t TTARNEXIndexNavigator::GetRecordNumber() {
  if (!FPositioned || !FTree) return 0;
  int64_t sequence = GetSequenceNumber();
  if (!FPositioned) return 0;
  // The inverse of GotoRecordNumber: sequence 13 in a range beginning at 11 gives 3.
  return sequence - ViewFirst() + 1;
}

int64_t TTARNEXIndexNavigator::GetRecordCount() {
  if (!FTree) return 0;
  CheckRange();
  if (!FRangeInEffect) return FTree->GetKeyCount();
  // A range with no keys has both sequences 0 after UpdateRange, which gives a count of 0.
  if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
  return std::max<int64_t>(FEndSequenceNumber - FBeginSequenceNumber + 1, 0);
}

int64_t TTARNEXIndexNavigator::ViewFirst() {
  CheckRange();
  return FRangeInEffect ? FBeginSequenceNumber : 1;
}

int64_t TTARNEXIndexNavigator::ViewLast() {
  CheckRange();
  return FRangeInEffect ? FEndSequenceNumber : FTree->GetKeyCount();
}

// Copies record numbers of the entries after (or before) the current one, stopping at the edge of
// the current leaf; returns how many were written.
int TTARNEXIndexNavigator::GetLeafRecordNumbers(int direction, int max, int32_t* out) {
  if (!FPositioned || !FTree || max <= 0) return 0;
  return Retry([&] {
    Resync();
    if (!FPositioned) return 0;
    TPagePin pin{FTree.get(), FTree->GetPage(FCurPageNumber)};
    int count = 0;
    int step = direction == READ_BACKWARD ? -1 : 1;
    for (int e = FCurKeyCounter + step; e >= 1 && e <= pin.Page->GetNumberOfKeys() && count < max; e += step)
      out[count++] = pin.Page->GetRecordNumber(e);
    return count;
  });
}

// ------------------------------------------------------------ searching

bool TTARNEXIndexNavigator::SearchIndexKeys(const uint8_t* key) {
  // Tests whether the stored key exists without moving the position.
  if (!FTree) return false;
  return Retry([&] {
    TSeek seek = SeekLowerBound(key, false, true);
    if (!seek.Valid) return false;
    TPagePin pin{FTree.get(), FTree->GetPage(seek.Page)};
    return CompareStoredKeys(pin.Page->GetKey(seek.Entry), key) == 0;
  });
}

bool TTARNEXIndexNavigator::FindIndexKey(const uint8_t* key, bool softSeek, bool restoreFlags) {
  (void)softSeek;  // both kinds end on the first key not less than key; found means equal
  if (!FTree) return false;
  // With restoreFlags, a BOF or EOF set before the search stays set afterwards.
  bool wasBOF = FBOF, wasEOF = FEOF;
  bool found = Retry([&] {
    if (FRangeInEffect && GetRecordCount() == 0) {
      ResetPosition();
      return false;
    }
    // A key before the range lands on the first key in it and one past the range on its last key
    // with EOF; both count as not found.
    if (FRangeInEffect && CompareKeys(key, FBeginBuffer.data(), FDesc.KeySize) < 0) {
      FirstKey();
      return false;
    }
    if (FRangeInEffect && CompareKeys(key, FEndBuffer.data(), FDesc.KeySize) > 0) {
      LastKey();
      FEOF = true;
      return false;
    }
    // The sequence number is counted only when asked for. The key itself
    // first; where the order tells collation-equal texts apart, a key that
    // is not there finds the first one the collation calls equal.
    TSeek seek = SeekLowerBound(key, false, true);
    if (FDesc.TieBreak && seek.Valid) {
      TPagePin pin{FTree.get(), FTree->GetPage(seek.Page)};
      if (CompareStoredKeys(pin.Page->GetKey(seek.Entry), key) != 0) {
        pin.Reset(nullptr);
        seek = SeekLowerBound(key, false, false);
      }
    } else if (FDesc.TieBreak) {
      // The exact search found no key at all, but a collation-equal key may still lie before the
      // end of the tree.
      seek = SeekLowerBound(key, false, false);
    }
    if (seek.Valid) SetPosition(seek);
    if (!seek.Valid || !InView(FCurrentKey.data())) {
      // Past the last key: stay on it with EOF set.
      LastKey();
      FEOF = true;
      return false;
    }
    // Found means the key where the cursor now rests is equal to key when compared as a search
    // compares.
    return CompareKeys(FCurrentKey.data(), key, FDesc.KeySize) == 0;
  });
  if (restoreFlags) {
    FBOF = FBOF || wasBOF;
    FEOF = FEOF || wasEOF;
  }
  return found;
}

bool TTARNEXIndexNavigator::FindExactIndexKey(const uint8_t* key) {
  if (!FTree) return false;
  // A unique index is searched by its whole key; otherwise the bytes after the field values are
  // set low so the search lands on the first entry with those values, and only FieldsSize bytes
  // decide found.
  if (FDesc.Unique) return FindIndexKey(key, false);
  std::memcpy(FSearchKey.data(), key, FDesc.KeySize);
  SetLowBytes(FDesc, FSearchKey.data(), FDesc.FieldsSize);
  FindIndexKey(FSearchKey.data(), true);
  return FPositioned && !FEOF && CompareKeys(FCurrentKey.data(), FSearchKey.data(), FDesc.FieldsSize) == 0;
}

bool TTARNEXIndexNavigator::Find(const uint8_t* key, const uint8_t* record, int partialLength, bool softSeek,
                                 int searchFieldCount, int* compareLength) {
  if (!FTree) return false;
  int count = static_cast<int>(FDesc.Fields.size());
  int s = searchFieldCount, p = partialLength;
  // Partial when fewer than all fields are given, the index is not unique, or only a partial
  // length is given.
  bool partial = (s > 0 && s < count) || !FDesc.Unique || (s == 0 && p > 0);
  // A non-unique index with neither count given compares all fields.
  if (!FDesc.Unique && s == 0 && p == 0) s = count;
  int length = FDesc.KeySize;
  bool found;
  if (partial) {
    if (record) {
      length = BuildPartialSearchKey(FDesc, record, s, p, FSearchKey.data());
    } else {
      std::memcpy(FSearchKey.data(), key, FDesc.KeySize);
      s = std::clamp(s, 0, count);
      length = GetFieldsCompareLength(FDesc, s);
      // A partial length adds one byte plus up to p bytes of the next field, never more than its
      // indexed size. Example: p 3 and indexed size 10 add 4.
      if (p > 0 && s < count) length += 1 + std::min<int>(p, FDesc.Fields[static_cast<size_t>(s)].IndexedSize);
      SetLowBytes(FDesc, FSearchKey.data(), length);
    }
    FindIndexKey(FSearchKey.data(), true);
    // Found compares only the first length bytes, which compareLength reports to the caller.
    found = FPositioned && !FEOF && CompareKeys(FCurrentKey.data(), FSearchKey.data(), length) == 0;
  } else {
    if (record) tarnex::GetKeyValues(FDesc, record, FSearchKey.data());
    else std::memcpy(FSearchKey.data(), key, FDesc.KeySize);
    found = FindIndexKey(FSearchKey.data(), softSeek);
  }
  if (compareLength) *compareLength = length;
  return found;
}

// ------------------------------------------------------------ ranges

void TTARNEXIndexNavigator::SetRange(const uint8_t* beginKey, const uint8_t* endKey) {
  if (!FTree) return;
  std::memcpy(FBeginBuffer.data(), beginKey, FDesc.KeySize);
  std::memcpy(FEndBuffer.data(), endKey, FDesc.KeySize);
  FRangeInEffect = true;
  // Sequences are computed at once; the position is then checked against the new range.
  UpdateRange();
  // Stay on the current key when it lies in the range, else the nearest end.
  if (FPositioned) {
    Retry([&] {
      Resync();
      return 0;
    });
  }
  // A position outside the range moves to the nearer end: the first key when it lies before the
  // begin key, else the last key.
  if (FPositioned && !InView(FCurrentKey.data())) {
    if (CompareKeys(FCurrentKey.data(), FBeginBuffer.data(), FDesc.KeySize) < 0) FirstKey();
    else LastKey();
  }
}

void TTARNEXIndexNavigator::CheckRange() {
  // Recomputes the range sequences only when the file changed after they were taken.
  if (FRangeInEffect && FRangeStamp != FFile->GetChangeCount()) UpdateRange();
}

void TTARNEXIndexNavigator::UpdateRange() {
  if (!FTree) return;
  Retry([&] {
    FRangeStamp = FFile->GetChangeCount();
    if (!FRangeInEffect) {
      FBeginSequenceNumber = 1;
      FEndSequenceNumber = FTree->GetKeyCount();
      return 0;
    }
    FBeginSequenceNumber = FEndSequenceNumber = 0;
    // A begin key after the end key makes an empty range with both sequences 0.
    if (CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FDesc.KeySize) > 0) return 0;
    TSeek begin = SeekLowerBound(FBeginBuffer.data());
    if (!begin.Valid) return 0;
    TSeek end = SeekLastNotGreater(FEndBuffer.data());
    if (!end.Valid) return 0;
    // Without lower key counts the sequences come from leaf walks.
    if (begin.Sequence < 0) begin.Sequence = LeafWalkSequence(begin.Page, begin.Entry);
    if (end.Sequence < 0) end.Sequence = LeafWalkSequence(end.Page, end.Entry);
    // Bounds that cross, when no key lies between them, also leave the range empty.
    if (end.Sequence < begin.Sequence) return 0;
    FBeginSequenceNumber = begin.Sequence;
    FEndSequenceNumber = end.Sequence;
    return 0;
  });
}

void TTARNEXIndexNavigator::CancelRange() {
  FRangeInEffect = false;
  std::fill(FBeginBuffer.begin(), FBeginBuffer.end(), 0);
  std::fill(FEndBuffer.begin(), FEndBuffer.end(), 0);
  FBeginSequenceNumber = 0;
  FEndSequenceNumber = 0;
  FRangeStamp = ~uint64_t(0);
}

int64_t TTARNEXIndexNavigator::GetBeginSequenceNumber() {
  CheckRange();
  return FRangeInEffect ? FBeginSequenceNumber : 1;
}

int64_t TTARNEXIndexNavigator::GetEndSequenceNumber() {
  CheckRange();
  return FRangeInEffect ? FEndSequenceNumber : (FTree ? FTree->GetKeyCount() : 0);
}

int64_t TTARNEXIndexNavigator::CountRange(const uint8_t* beginKey, const uint8_t* endKey) {
  // Counts keys between the bounds, both inclusive, without touching the position or the range.
  // Example: sequences 5 and 9 give 5.
  if (!FTree || CompareKeys(beginKey, endKey, FDesc.KeySize) > 0) return 0;
  return Retry([&]() -> int64_t {
    TSeek begin = SeekLowerBound(beginKey);
    if (!begin.Valid) return 0;
    TSeek end = SeekLastNotGreater(endKey);
    if (!end.Valid) return 0;
    if (begin.Sequence < 0) begin.Sequence = LeafWalkSequence(begin.Page, begin.Entry);
    if (end.Sequence < 0) end.Sequence = LeafWalkSequence(end.Page, end.Entry);
    return std::max<int64_t>(end.Sequence - begin.Sequence + 1, 0);
  });
}

// Calls visit for each record number between the bounds in key order; a null bound leaves that
// side open.
void TTARNEXIndexNavigator::ScanKeyRange(const uint8_t* low, bool lowInclusive, const uint8_t* high,
                                         bool highInclusive, const std::function<void(int32_t)>& visit,
                                         const std::function<void()>& restart) {
  if (!FTree) return;
  if (low && high && CompareKeys(low, high, FDesc.KeySize) > 0) return;
  bool again = false;
  Retry([&] {
    // Each attempt after the first calls restart before the scan begins again from low, so the
    // caller can drop records already visited.
    if (again && restart) restart();
    again = true;
    TSeek seek = low ? SeekLowerBound(low, false) : SeekEdge(false);
    if (!seek.Valid) return 0;
    TPagePin pin{FTree.get(), FTree->GetPage(seek.Page)};
    int entry = seek.Entry;
    // An exclusive low bound skips only the leading entries equal to low; the first different key
    // ends the skipping.
    bool skipLow = low && !lowInclusive;
    for (int32_t guard = 0;; ++guard) {
      int n = pin.Page->GetNumberOfKeys();
      for (; entry <= n; ++entry) {
        const uint8_t* key = pin.Page->GetKey(entry);
        if (skipLow) {
          if (CompareKeys(key, low, FDesc.KeySize) == 0) continue;
          skipLow = false;
        }
        if (high) {
          int c = CompareKeys(key, high, FDesc.KeySize);
          // The first key past high, or equal to an exclusive high, ends the scan.
          if (c > 0 || (c == 0 && !highInclusive)) return 0;
        }
        visit(pin.Page->GetRecordNumber(entry));
      }
      int32_t next = pin.Page->GetRightNumber();
      if (next == 0) return 0;
      // The same page-count guard as the leaf walks, against a cycle of right links.
      if (guard > FFile->GetNextEndingPage()) FFile->RaiseCorruptError();
      pin.Reset(FTree->GetPage(next));
      // An empty page met through a neighbour link: another opening is changing the tree.
      if (pin.Page->GetNumberOfKeys() == 0) throw TTARNEXIndexRestart{};
      entry = 1;
    }
  });
}

// ---------------------------------------------------------------- index choice

namespace {

bool HasStringKeyField(const TTARNEXIndexDefinition& d, const TTARNEXDataFile& data) {
  for (int i = 0; i < d.KeyFieldCount && i < MAX_NUM_FLDSINKEY; ++i) {
    // Field numbers of zero or below are not looked up.
    if (d.KeyFields[i] <= 0) continue;
    const TTARNEXFieldDefinition* f = data.GetFieldDefinitionByNumber(static_cast<uint16_t>(d.KeyFields[i]));
    if (f && f->DataType == TYPE_ZSTRING) return true;
  }
  return false;
}

}  // namespace

bool CompareIndexDefinitions(const TTARNEXIndexDefinition& first, const TTARNEXIndexDefinition& second,
                             bool checkDescending, bool prefixAllowed, const TTARNEXDataFile& data) {
  // first matches when its fields equal the leading fields of second, or all of them when
  // prefixAllowed is false; a definition with no fields never matches.
  if (!prefixAllowed && first.KeyFieldCount != second.KeyFieldCount) return false;
  if (first.KeyFieldCount > second.KeyFieldCount || first.KeyFieldCount == 0) return false;
  if (checkDescending && first.KeyDescending != second.KeyDescending) return false;
  // Case sensitivity must agree only when first has a string key field.
  if (HasStringKeyField(first, data) && first.KeyCaseInsensitive != second.KeyCaseInsensitive) return false;
  for (int i = 0; i < first.KeyFieldCount && i < MAX_NUM_FLDSINKEY; ++i) {
    if (first.KeyFields[i] != second.KeyFields[i]) return false;
    if (checkDescending && first.KeyDescendingFields[i] != second.KeyDescendingFields[i]) return false;
  }
  return true;
}

bool IndexAvailableForFields(const TTARNEXIndexFile& file, int fieldCount, const int16_t* fieldNumbers, int& slot,
                             bool checkDescending, bool caseInsensitive) {
  // slot is -1 whenever nothing matches.
  slot = -1;
  if (fieldCount < 1 || fieldCount > MAX_NUM_FLDSINKEY || !file.GetDataFile()) return false;
  TTARNEXIndexDefinition wanted;
  wanted.KeyFieldCount = static_cast<uint8_t>(fieldCount);
  for (int i = 0; i < fieldCount; ++i) wanted.KeyFields[i] = fieldNumbers[i];
  wanted.KeyCaseInsensitive = caseInsensitive;
  // Slots 0 through GetIndexCount are tried in order and the first match wins; slots with key size
  // 0 are skipped.
  for (int i = 0; i <= file.GetIndexCount(); ++i) {
    const TTARNEXIndexDefinition& d = file.Definition(i);
    if (d.KeySize == 0) continue;
    if (CompareIndexDefinitions(wanted, d, checkDescending, true, *file.GetDataFile())) {
      slot = i;
      return true;
    }
  }
  return false;
}

}  // namespace tarnex
