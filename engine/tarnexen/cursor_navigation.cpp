// Positioning a cursor: physical and index order, BOF/EOF, the current
// record, bookmarks, record numbers and counts, searches and ranges.
#include <cstring>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/btree.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"

namespace tarnex {

// ----------------------------------------------------------- index choice

void TTARNEXCursor::SetIndexPos(int slot) {
  if (!FIsOpen) return;
  TReadBracket bracket(*this);
  // Slot 0 is the primary index and user indexes run from 1 to IndexCount(), so IndexCount()
  // itself is a valid slot. PHYSICAL_INDEX_POS is let through separately, and any other
  // out-of-range value raises with the number as text.
  if (slot != PHYSICAL_INDEX_POS && (slot < 0 || slot > IndexCount()))
    RaiseError(TARNEX_INVALIDINDEXNAME, "", std::to_string(slot));
  // Record number 0 means "no record", which is why BOF or EOF map to 0. This is read before the
  // index changes, so the branch below can decide whether to find the same record again or to
  // restore an edge.
  int32_t current = (FBOF || FEOF) ? 0 : FCurRecordNumber;
  bool wasBOF = FBOF, wasEOF = FEOF;
  // This is read before SetIndex, because InvalidateFilterView must know whether the old index had
  // a range in effect.
  bool hadRange = GetRangeInEffect();
  FIndexPos = slot;
  FNavigator->SetIndex(slot);
  // The range goes with the old index; the key list follows the new order.
  InvalidateFilterView(hadRange);
  // Stay on the record that was current.
  if (current > 0) {
    // GotoPhysicalRecordNumber looks up the record's key in the new index. Without a record, EOF
    // alone returns to the end. BOF, both flags (an empty view) or neither flag returns to the
    // beginning.
    GotoPhysicalRecordNumber(current);
  } else if (wasEOF && !wasBOF) {
    SetToEnd();
  } else {
    SetToBegin();
  }
}

void TTARNEXCursor::SetIndexName(const std::string& name) {
  if (!FIsOpen) return;
  // A negative slot from FindIndex means no index of that name. That case raises the same error as
  // SetIndexPos, with the name as text.
  int slot = GetIndexFile()->FindIndex(name);
  if (slot < 0 || slot > IndexCount()) RaiseError(TARNEX_INVALIDINDEXNAME, "", name);
  SetIndexPos(slot);
}

std::string TTARNEXCursor::GetIndexName() const {
  // In physical order there is no index, so the name is empty.
  if (!InIndexOrder()) return std::string();
  return FNavigator->GetIndexName();
}

// Without an index file there are no indexes, and only PHYSICAL_INDEX_POS is accepted.
int TTARNEXCursor::IndexCount() const { return GetIndexFile() ? GetIndexFile()->GetIndexCount() : 0; }

// ------------------------------------------------------- physical order

void TTARNEXCursor::RebuildRecordBitmap() {
  // Every live record is in the primary index: its leaves list them, and the
  // leaves are read left to right along their chain.
  TTARNEXDataFile* data = GetDataFile();
  FLiveBitmap.ClearBits();
  FLiveBitmap.SetBitCount(std::max<int32_t>(data->GetIOBlocksUsed(), 1));
  TTARNEXIndexNavigator& primary = Slot(0);
  TTARNEXBTree& tree = primary.GetTree();
  // Each TTARNEXIndexRestart starts the walk again. Attempts 0 to 100 are retried and the next one
  // rethrows, so there are at most 102 walks.
  for (int attempt = 0;; ++attempt) {
    try {
      // Bits are cleared again on every attempt, so a walk that was cut short leaves none of its
      // bits behind.
      FLiveBitmap.ClearBits();
      TTARNEXPage* page = tree.GetRootPage();
      // The walk descends through entry 1 of each inner page, which reaches the leftmost leaf.
      for (int level = 0; page && !page->IsLeaf(); ++level) {
        // More levels than MAX_INDEX_LEVELS, or an inner page without keys, counts as corruption.
        // The page is given back before raising, so it is not left held.
        if (level >= MAX_INDEX_LEVELS || page->GetNumberOfKeys() == 0) {
          tree.PutPage(page);
          GetIndexFile()->RaiseCorruptError();
        }
        // The child number is read while the page is still held, because PutPage releases it.
        int32_t child = page->GetRecordNumber(1);
        tree.PutPage(page);
        page = tree.GetPage(child);
      }
      while (page) {
        for (int e = 1; e <= page->GetNumberOfKeys(); ++e) {
          int32_t n = page->GetRecordNumber(e);
          if (n > FLiveBitmap.GetBitCount()) FLiveBitmap.SetBitCount(n);
          FLiveBitmap.SetBit(n);
        }
        // A right number of 0 ends the leaf chain. It is read before PutPage for the same reason
        // as the child number.
        int32_t next = page->GetRightNumber();
        tree.PutPage(page);
        page = next ? tree.GetPage(next) : nullptr;
      }
      break;
    } catch (const TTARNEXIndexRestart&) {
      // Another process changed the table while we walked: start again.
      if (attempt > 100) throw;
    }
  }
  // The bitmap is only marked valid after a complete walk. An exception leaving the loop skips
  // this line.
  FLiveBitmapValid = true;
}

// ------------------------------------------------------------- moving

bool TTARNEXCursor::MoveFirst() {
  // The direction is kept as the read hint that RefreshCurrentRecord passes to the data file.
  FDirection = READ_FORWARD;
  if (InIndexOrder()) {
    bool ok;
    // Under filter navigation the navigator is put before the first key, and FilterScanForward
    // finds the first key in the view. Without filter navigation, FirstKey is enough.
    if (FilterNavigation()) {
      FNavigator->SetToBegin();
      ok = FilterScanForward(true);
    } else {
      ok = FNavigator->FirstKey();
    }
    // Setting both flags on failure marks an empty view.
    FBOF = !ok;
    FEOF = !ok;
    FCurRecordNumber = ok ? FNavigator->GetCurrentRecordNumber() : 0;
    return ok;
  }
  EnsureFilterBitmap();
  // NextBitSet(0) gives the lowest record in the view, and 0 means none. For example, with bits 3
  // and 7 set the result is 3.
  int32_t n = FFilterBitmap.NextBitSet(0);
  FBOF = FEOF = n == 0;
  FCurRecordNumber = n;
  return n != 0;
}

bool TTARNEXCursor::MoveLast() {
  FDirection = READ_BACKWARD;
  if (InIndexOrder()) {
    bool ok;
    if (FilterNavigation()) {
      FNavigator->SetToEnd();
      ok = FilterScanBackward(true);
    } else {
      ok = FNavigator->LastKey();
    }
    FBOF = !ok;
    FEOF = !ok;
    FCurRecordNumber = ok ? FNavigator->GetCurrentRecordNumber() : 0;
    return ok;
  }
  EnsureFilterBitmap();
  // In MoveLast, the result is the highest record in the view, and 0 means none. With bits 3 and 7
  // set, the result is 7.
  int32_t n = FFilterBitmap.PriorBitSet(0);
  FBOF = FEOF = n == 0;
  FCurRecordNumber = n;
  return n != 0;
}

bool TTARNEXCursor::MoveNext() {
  // From before the start, or with no record, "next" means the first record.
  if (FBOF || FCurRecordNumber == 0) return MoveFirst();
  FDirection = READ_FORWARD;
  if (FEOF) return false;
  if (InIndexOrder()) {
    // SkipIndexKeys returns how many keys it passed, so anything but 1 means the cursor ran off
    // the end. The record number is kept, so VerifyCurrentRecord can step back from it.
    if (FilterNavigation() ? !FilterScanForward(false) : FNavigator->SkipIndexKeys(1) != 1) {
      FEOF = true;
      return false;
    }
    FBOF = false;
    FCurRecordNumber = FNavigator->GetCurrentRecordNumber();
    return true;
  }
  EnsureFilterBitmap();
  // This gives the next record in the view above the current one. With bits 3 and 7 set and
  // current record 3, the result is 7.
  int32_t n = FFilterBitmap.NextBitSet(FCurRecordNumber);
  if (n == 0) {
    FEOF = true;
    return false;
  }
  FBOF = false;
  FCurRecordNumber = n;
  return true;
}

bool TTARNEXCursor::MovePrior() {
  FDirection = READ_BACKWARD;
  // After the end, or without a record, "prior" means the last record. The exception is sitting
  // before the start with no record and no EOF flag, where there is nothing before.
  if (FEOF || FCurRecordNumber == 0) {
    if (FBOF && FCurRecordNumber == 0 && !FEOF) return false;
    return MoveLast();
  }
  // BOF with a record number still set is before the start, so the cursor stays there.
  if (FBOF) return false;
  if (InIndexOrder()) {
    if (FilterNavigation() ? !FilterScanBackward(false) : FNavigator->SkipIndexKeys(-1) != 1) {
      FBOF = true;
      return false;
    }
    FEOF = false;
    FCurRecordNumber = FNavigator->GetCurrentRecordNumber();
    return true;
  }
  EnsureFilterBitmap();
  int32_t n = FFilterBitmap.PriorBitSet(FCurRecordNumber);
  if (n == 0) {
    FBOF = true;
    return false;
  }
  FEOF = false;
  FCurRecordNumber = n;
  return true;
}

void TTARNEXCursor::SetToBegin() {
  if (!FIsOpen) return;
  // Physical order has no navigator position, so record number 0 with BOF set is the whole
  // position. MoveNext then turns it into MoveFirst.
  if (InIndexOrder()) FNavigator->SetToBegin();
  FCurRecordNumber = 0;
  FBOF = true;
  FEOF = false;
  // The image is zeroed, so no record from an earlier position stays readable.
  std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
}

void TTARNEXCursor::SetToEnd() {
  if (!FIsOpen) return;
  if (InIndexOrder()) FNavigator->SetToEnd();
  FCurRecordNumber = 0;
  FBOF = false;
  FEOF = true;
  std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
}

bool TTARNEXCursor::RecordInView(int32_t recordNumber) {
  // Record numbers start at 1.
  if (recordNumber <= 0) return false;
  if (GetFiltersInEffect()) {
    EnsureFilterBitmap();
    if (!FFilterBitmap.BitSet(recordNumber)) return false;
  }
  // The status is read from FCurrentRecord, so callers pass the current record number after
  // RefreshCurrentRecord. A record is in view if it is valid or modified.
  return FCurrentRecord[RECORD_STATUS_OFFSET] == RECORD_VALID || FCurrentRecord[RECORD_STATUS_OFFSET] == RECORD_MODIFIED;
}

void TTARNEXCursor::RefreshCurrentRecord() {
  // When there is no record, a zeroed image stands for it.
  if (FCurRecordNumber <= 0 || FBOF || FEOF) {
    std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
    return;
  }
  TTARNEXDataFile* data = GetDataFile();
  // A number past the blocks in use also gets a zeroed image instead of a read.
  if (FCurRecordNumber > data->GetIOBlocksUsed()) {
    std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
    return;
  }
  TTARNEXRecord* record = data->GetRecord(this, FCurRecordNumber, FDirection, FDirection != READ_CURRENT);
  std::memcpy(FCurrentRecord.data(), record->GetData(), data->GetRecordLength());
  data->PutBuffer(record);
  // The cursor's copy carries its own record number in the next-free slot. AppendRecord and
  // ModifyRecord stamp it the same way.
  PutInt32(FCurrentRecord.data() + RECORD_NEXTFREE_OFFSET, FCurRecordNumber);
  CalculateFields(FCurrentRecord.data());
}

void TTARNEXCursor::VerifyCurrentRecord(int direction) {
  // At an edge there is no record to check.
  if (FBOF || FEOF) return;
  if (RecordInView(FCurRecordNumber)) return;
  // Both READ_CURRENT and READ_FORWARD search forward first.
  bool forward = direction != READ_BACKWARD;
  // The first pass moves in the given direction. The second pass moves the other way from where
  // the first one stopped.
  for (int pass = 0; pass < 2; ++pass) {
    while (forward ? MoveNext() : MovePrior()) {
      RefreshCurrentRecord();
      if (RecordInView(FCurRecordNumber)) return;
    }
    forward = !forward;
    // Ran off one end: look the other way from there.
    if (forward) FBOF = false;
    else FEOF = false;
  }
  // No record is in view in either direction, so the cursor is set to an empty view: both flags
  // set and no record.
  FBOF = FEOF = true;
  FCurRecordNumber = 0;
  std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
}

int TTARNEXCursor::ReturnCurrent(uint8_t* buffer) {
  int code = CURSOR_OK;
  // Both flags together mean there is no current record. Otherwise EOF or BOF is reported alone.
  if (FBOF && FEOF) code = TARNEX_NOCURRREC;
  else if (FEOF) code = TARNEX_EOF;
  else if (FBOF) code = TARNEX_BOF;
  // With a null buffer, only the position is reported.
  if (!buffer) return code;
  // Any result other than CURSOR_OK zeroes the buffer, so the caller never keeps a stale record.
  if (code != CURSOR_OK) std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
  else std::memcpy(buffer, FCurrentRecord.data(), static_cast<size_t>(FRecordSize));
  return code;
}

void TTARNEXCursor::RepositionCurrentRecord() {
  if (!FIsOpen || FBOF || FEOF || FCurRecordNumber <= 0) return;
  if (InIndexOrder()) {
    // The key is copied first, because FindIndexKey moves the navigator whose current key it
    // reads.
    std::vector<uint8_t> key(FNavigator->GetCurrentKey(), FNavigator->GetCurrentKey() + FNavigator->GetKeySize());
    FNavigator->FindIndexKey(key.data(), true);
    if (FNavigator->GetEOF() || !FNavigator->IsPositioned()) {
      FEOF = true;
      // When the navigator is unpositioned, both flags end up set, which means no current record.
      // When it is past the end, only EOF is set.
      FBOF = !FNavigator->IsPositioned();
      RefreshCurrentRecord();
      return;
    }
    FCurRecordNumber = FNavigator->GetCurrentRecordNumber();
  }
  RefreshCurrentRecord();
  // If the record left the view, this moves forward to the nearest record that is in it, or
  // backward when none follows.
  VerifyCurrentRecord(READ_FORWARD);
}

// ------------------------------------------------------------ reading

int TTARNEXCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  TReadBracket bracket(*this);
  // READ_CURRENT makes RefreshCurrentRecord re-read the record in place.
  FDirection = READ_CURRENT;
  RefreshCurrentRecord();
  VerifyCurrentRecord(READ_FORWARD);
  // Locking for edit needs a current record. FLastRecord keeps the image the edit starts from, and
  // ModifyRecord checks against it.
  if (lock && !FBOF && !FEOF) {
    std::memcpy(FLastRecord.data(), FCurrentRecord.data(), FLastRecord.size());
    FEditing = true;
    bool pessimistic = GetSessionManager()->GetLockProtocol() == LOCK_PROTOCOL_PESSIMISTIC;
    if (pessimistic) LockRecord(FCurRecordNumber);
    // Only shared use can have changed the record. The stored hash and blob signatures are checked
    // against the caller's buffer.
    if (!FTableManager->IsExclusive() && buffer) {
      // The caller's copy must still be the stored record.
      RefreshCurrentRecord();
      bool deleted = FCurrentRecord[RECORD_STATUS_OFFSET] == RECORD_DELETED;
      if (deleted || HashesDiffer(buffer, FCurrentRecord.data())) {
        // A mismatch gives back the lock and ends the edit before raising.
        if (pessimistic) UnlockRecord(FCurRecordNumber);
        FEditing = false;
        RaiseError(TARNEX_KEYORRECDELETED);
      }
      // FLastRecord takes the freshly read record, so the later check in ModifyRecord starts from
      // it.
      std::memcpy(FLastRecord.data(), FCurrentRecord.data(), FLastRecord.size());
    }
  }
  return ReturnCurrent(buffer);
}

int TTARNEXCursor::CloneCurrentRecord(uint8_t* buffer) {
  int code = ReturnCurrent(buffer);
  // Blobs are cloned only when a record was returned into a buffer.
  if (code == CURSOR_OK && buffer && HasBlobFields()) CloneRecordBlobs(buffer);
  return code;
}

int TTARNEXCursor::GetNextRecord(uint8_t* buffer) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  TReadBracket bracket(*this);
  if (MoveNext()) {
    RefreshCurrentRecord();
    VerifyCurrentRecord(READ_FORWARD);
  } else if (!FBOF || !FEOF) {
    FEOF = true;
    FBOF = false;
  }
  // Running off the end reports the end, also in an empty view.
  int code = ReturnCurrent(buffer);
  // For example, in an empty view ReturnCurrent gives TARNEX_NOCURRREC, and the caller gets
  // TARNEX_EOF.
  return code == TARNEX_NOCURRREC ? TARNEX_EOF : code;
}

int TTARNEXCursor::GetPriorRecord(uint8_t* buffer) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  TReadBracket bracket(*this);
  if (MovePrior()) {
    RefreshCurrentRecord();
    VerifyCurrentRecord(READ_BACKWARD);
  } else if (!FBOF || !FEOF) {
    FBOF = true;
    FEOF = false;
  }
  int code = ReturnCurrent(buffer);
  // In the same way, an empty view reports TARNEX_BOF when moving backward.
  return code == TARNEX_NOCURRREC ? TARNEX_BOF : code;
}

bool TTARNEXCursor::HashesDiffer(const uint8_t* a, const uint8_t* b) const {
  // The stored MD5 digests are compared first. Any difference settles the result.
  if (std::memcmp(a + RECORD_HASH_OFFSET, b + RECORD_HASH_OFFSET, MD5_DIGEST_SIZE) != 0) return true;
  // The hash leaves blobs out, but every write of a blob gives it a new
  // signature: without comparing those, two edits of one memo would both
  // succeed and the first would be lost.
  constexpr int kSignatureInSlot = 5;  // after the flag byte and the block number
  // The table's blob fields, whether the view shows them or not.
  for (const TTARNEXFieldDefinition& f : GetDataFile()->GetFieldDefinitions()) {
    // Each non-expression blob field keeps a 4-byte signature at offset 5 of its slot. The
    // signatures of both images are compared.
    if (f.IsBlob() && !f.ExpressionField &&
        GetInt32(a + f.Offset + kSignatureInSlot) != GetInt32(b + f.Offset + kSignatureInSlot))
      return true;
  }
  return false;
}

// ------------------------------------------------ numbers and bookmarks

int64_t TTARNEXCursor::GetRecordCount() {
  if (!FIsOpen) return 0;
  TReadBracket bracket(*this);
  // Without filters, the navigator gives the count. With filters, the count comes from building
  // the filter bitmap.
  if (!GetFiltersInEffect()) return FNavigator->GetRecordCount();
  EnsureFilterBitmap();
  return FFilterRecordCount;
}

int64_t TTARNEXCursor::GetRecordNumber() {
  if (!FIsOpen || FBOF || FEOF || FCurRecordNumber <= 0) return 0;
  TReadBracket bracket(*this);
  // In index order the navigator reports the number. In physical order the stored record number is
  // used.
  if (InIndexOrder()) return FNavigator->GetRecordNumber();
  return FCurRecordNumber;
}

bool TTARNEXCursor::SetToRecordNumber(int64_t n) {
  if (!FIsOpen) return false;
  TReadBracket bracket(*this);
  bool ok;
  if (InIndexOrder()) {
    ok = FNavigator->GotoRecordNumber(n);
    FBOF = FNavigator->GetBOF();
    FEOF = FNavigator->GetEOF();
    FCurRecordNumber = ok ? FNavigator->GetCurrentRecordNumber() : 0;
  } else {
    EnsureFilterBitmap();
    int32_t r = 0;
    if (n >= 1) {
      // The nth set bit is the nth record in the view. For example, with n 3 and bits 2, 5, 9 and
      // 12, r goes 2, 5, 9 and lands on record 9. When there are fewer than n bits, r is 0.
      for (int64_t i = 0; i < n; ++i) {
        r = FFilterBitmap.NextBitSet(r);
        if (r == 0) break;
      }
    }
    ok = r > 0;
    // A number below 1 leaves the cursor before the start. A number past the count leaves it after
    // the end.
    FBOF = n < 1;
    FEOF = !ok && n >= 1;
    FCurRecordNumber = ok ? r : 0;
  }
  // The image is refreshed even on failure, so it is zeroed.
  RefreshCurrentRecord();
  if (ok) VerifyCurrentRecord(READ_FORWARD);
  return ok;
}

void TTARNEXCursor::GotoPhysicalRecordNumber(int32_t n) {
  if (!FIsOpen) return;
  TReadBracket bracket(*this);
  TTARNEXDataFile* data = GetDataFile();
  // A number outside 1 to the blocks in use raises instead of moving.
  if (n < 1 || n > data->GetIOBlocksUsed()) RaiseError(TARNEX_RECNOTFOUND);
  FCurRecordNumber = n;
  FBOF = FEOF = false;
  RefreshCurrentRecord();
  // A deleted record has no key, so index order is not repositioned for it.
  if (InIndexOrder() && FCurrentRecord[RECORD_STATUS_OFFSET] != RECORD_DELETED) {
    // Find the record's own key so that index order goes on from it.
    std::vector<uint8_t> key(FNavigator->GetKeySize());
    // The key is built from the record image, and index order continues from that key.
    FNavigator->GetKeyValues(FCurrentRecord.data(), key.data());
    FNavigator->FindIndexKey(key.data(), true);
    if (FNavigator->GetEOF()) {
      FEOF = true;
    } else {
      // The search may land on another entry with the same key, so the navigator's record becomes
      // current.
      FCurRecordNumber = FNavigator->GetCurrentRecordNumber();
      RefreshCurrentRecord();
    }
  }
  VerifyCurrentRecord(READ_FORWARD);
}

// In index order the bookmark is a key. In physical order it is a 4-byte record number, so
// bookmarks do not carry over between orders.
int TTARNEXCursor::GetBookmarkSize() const { return InIndexOrder() ? FNavigator->GetKeySize() : 4; }

void TTARNEXCursor::GetBookmark(uint8_t* bookmark) {
  int size = GetBookmarkSize();
  // The bookmark is zeroed first, so an edge or missing record gives an all-zero bookmark.
  std::memset(bookmark, 0, static_cast<size_t>(size));
  if (FBOF || FEOF || FCurRecordNumber <= 0) return;
  if (InIndexOrder()) {
    FNavigator->GetKeyValues(FCurrentRecord.data(), bookmark);
  } else {
    PutInt32(bookmark, FCurRecordNumber);
  }
}

void TTARNEXCursor::ClearBookmark(uint8_t* bookmark) const {
  std::memset(bookmark, 0, static_cast<size_t>(GetBookmarkSize()));
}

bool TTARNEXCursor::SetToBookmark(const uint8_t* bookmark, bool nearOk, bool suppressChangeDetection) {
  if (!FIsOpen) return false;
  bool savedNoCD = FNoCursorChangeDetection;
  // Suppressing change detection lasts only while the bracket is built. Later brackets see the
  // caller's setting again.
  FNoCursorChangeDetection = FNoCursorChangeDetection || suppressChangeDetection;
  TReadBracket bracket(*this);
  FNoCursorChangeDetection = savedNoCD;
  int size = GetBookmarkSize();
  if (InIndexOrder()) {
    FNavigator->FindIndexKey(bookmark, true);
    FBOF = !FNavigator->IsPositioned();
    FEOF = FNavigator->GetEOF();
    FCurRecordNumber = FNavigator->IsPositioned() ? FNavigator->GetCurrentRecordNumber() : 0;
    // Past the last key, EOF alone holds.
    if (FEOF) {
      // Past the last key: stay after the end.
      FBOF = false;
    }
    RefreshCurrentRecord();
    VerifyCurrentRecord(READ_FORWARD);
  } else {
    int32_t n = GetInt32(bookmark);
    // An out-of-range number returns false without moving.
    if (n < 1 || n > GetDataFile()->GetIOBlocksUsed()) return false;
    GotoPhysicalRecordNumber(n);
  }
  // With nearOk, whatever position the search reached counts as success.
  if (nearOk) return true;
  std::vector<uint8_t> now(static_cast<size_t>(size));
  GetBookmark(now.data());
  // Otherwise success needs a bookmark from the new position that equals the one asked for.
  return CompareBookmarks(now.data(), bookmark) == CMP_EQUAL;
}

int TTARNEXCursor::CompareBookmarks(const uint8_t* first, const uint8_t* second) const {
  if (InIndexOrder()) {
    int c = FNavigator->CompareStoredKeys(first, second);
    // The navigator's result is mapped onto the CMP_ constants.
    return c < 0 ? CMP_LESS : (c > 0 ? CMP_GREATER : CMP_EQUAL);
  }
  int32_t a = GetInt32(first), b = GetInt32(second);
  return a < b ? CMP_LESS : (a > b ? CMP_GREATER : CMP_EQUAL);
}

// ------------------------------------------------------ searches, ranges

bool TTARNEXCursor::Find(const uint8_t* key, const uint8_t* record, int partialLength, bool softSeek,
                         int searchFieldCount) {
  // Searching needs an index, so physical order always returns false.
  if (!FIsOpen || !InIndexOrder()) return false;
  TReadBracket bracket(*this);
  FDirection = READ_CURRENT;
  int length = 0;
  // length receives how much of the key the search compared, and the checks below use it.
  bool found = FNavigator->Find(key, record, partialLength, softSeek, searchFieldCount, &length);
  FBOF = !FNavigator->IsPositioned();
  FEOF = FNavigator->GetEOF() || !FNavigator->IsPositioned();
  FCurRecordNumber = FNavigator->IsPositioned() ? FNavigator->GetCurrentRecordNumber() : 0;
  // Positioned yet at EOF means the search went past the last key.
  if (FEOF && FNavigator->IsPositioned()) {
    // Past the last key: on the last record of the view with EOF kept.
    FEOF = false;
    if (FilterNavigation()) {
      if (MoveLast()) RefreshCurrentRecord();
    } else {
      RefreshCurrentRecord();
    }
    FEOF = true;
    return false;
  }
  RefreshCurrentRecord();
  // The record found is remembered, so a move made by VerifyCurrentRecord can be detected.
  int32_t searched = FCurRecordNumber;
  // Under filters the key found must be in the view, else the nearest one
  // that is: forward, then backward.
  VerifyCurrentRecord(READ_FORWARD);
  // If the record moved or was lost, the search counts as found only when the record now current
  // matches the search key over length.
  if (FilterNavigation() && (FCurRecordNumber != searched || FBOF || FEOF)) {
    found = false;
    if (!FBOF && !FEOF) {
      std::vector<uint8_t> fresh(FNavigator->GetKeySize());
      FNavigator->GetKeyValues(FCurrentRecord.data(), fresh.data());
      found = FNavigator->CompareKeys(fresh.data(), FNavigator->GetSearchKey(), length) == 0;
    }
    return found;
  }
  // Soft seeks accept the nearest key, so only exact searches re-check the key.
  if (found && !softSeek && !FBOF && !FEOF) {
    // The record may have changed since its key was indexed. Against the key
    // searched for: a partial one holds the beginning in the form length
    // counts (an upper-cased beginning may be longer than in the whole key).
    std::vector<uint8_t> fresh(FNavigator->GetKeySize());
    FNavigator->GetKeyValues(FCurrentRecord.data(), fresh.data());
    found = FNavigator->CompareKeys(fresh.data(), FNavigator->GetSearchKey(), length) == 0;
  }
  return found;
}

void TTARNEXCursor::SetRange(const uint8_t* beginRecord, int beginFieldCount, const uint8_t* endRecord,
                             int endFieldCount) {
  if (!FIsOpen || !InIndexOrder()) return;
  TReadBracket bracket(*this);
  int size = FNavigator->GetKeySize();
  std::vector<uint8_t> begin(size), end(size);
  // A begin record builds the low end of the range and an end record the high end, from their
  // first field counts. A missing end is open: all low bytes or all high bytes.
  if (beginRecord) FNavigator->BuildRangeKey(beginRecord, beginFieldCount, false, begin.data());
  else FillAllLowBytes(FNavigator->GetKeyDescription(), begin.data());
  if (endRecord) FNavigator->BuildRangeKey(endRecord, endFieldCount, true, end.data());
  else FillAllHighBytes(FNavigator->GetKeyDescription(), end.data());
  FNavigator->SetRange(begin.data(), end.data());
  InvalidateFilterView(true);
  // A new range starts before its first key.
  SetToBegin();
}

void TTARNEXCursor::CancelRange() {
  if (!FIsOpen || !FNavigator) return;
  // This is read before CancelRange, so the view is only invalidated if a range was in effect.
  bool hadRange = FNavigator->GetRangeInEffect();
  FNavigator->CancelRange();
  InvalidateFilterView(hadRange);
}

// Without a navigator there is no range.
bool TTARNEXCursor::GetRangeInEffect() const { return FNavigator && FNavigator->GetRangeInEffect(); }

}  // namespace tarnex
