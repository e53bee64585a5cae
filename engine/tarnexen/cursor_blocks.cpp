// Blocks of records with their bookmarks for the component layer.
#include <cstring>

#include "engine/tarnexen/cursor.h"

namespace tarnex {

// Fills count rows of the block, starting at row start, each GetBlockRowSize bytes: the record
// first, then its bookmark at FRecordSize. After the first read that fails, no further reads are
// made; that row and every later one are zeroed, and the failing code is returned. For example,
// count 5 with three records left going forward fills rows 0–2, zeroes rows 3–4, sets filled to 3
// and returns TARNEX_EOF.
int TTARNEXCursor::FillBlock(uint8_t* block, int start, int count, int& filled, bool forward, bool includeCurrent) {
  filled = 0;
  int32_t rowSize = GetBlockRowSize();
  int code = CURSOR_OK;
  for (int i = 0; i < count; ++i) {
    // The offset is computed in 64 bits, so that a large start or row size does not overflow int.
    uint8_t* row = block + int64_t(start + i) * rowSize;
    if (code == CURSOR_OK) {
      if (i == 0 && includeCurrent) code = GetCurrentRecord(row);
      else code = forward ? GetNextRecord(row) : GetPriorRecord(row);
      // Running off either end is reported as end or beginning of file, depending on the direction
      // of travel.
      if (code == TARNEX_NOCURRREC) code = forward ? TARNEX_EOF : TARNEX_BOF;
    }
    if (code != CURSOR_OK) {
      std::memset(row, 0, static_cast<size_t>(rowSize));
      continue;
    }
    // Only rows that hold a record get a bookmark and count toward filled.
    GetBookmark(row + FRecordSize);
    ++filled;
  }
  return code;
}

int TTARNEXCursor::ReadFirstRecordBlock(uint8_t* block, int start, int count, int& filled) {
  // Going forward from the beginning without the current record makes the first read return the
  // first record.
  SetToBegin();
  return FillBlock(block, start, count, filled, true, false);
}

int TTARNEXCursor::ReadNextRecordBlock(uint8_t* block, int start, int count, int& filled) {
  return FillBlock(block, start, count, filled, true, false);
}

int TTARNEXCursor::ReadPriorRecordBlock(uint8_t* block, int start, int count, int& filled) {
  return FillBlock(block, start, count, filled, false, false);
}

int TTARNEXCursor::ReadLastRecordBlock(uint8_t* block, int start, int count, int& filled) {
  SetToEnd();
  return FillBlock(block, start, count, filled, false, false);
}

int TTARNEXCursor::ReadAbsoluteRecordBlock(int64_t n, uint8_t* block, int start, int count, int& filled) {
  // When the number cannot be reached, the whole requested range is zeroed; numbers below 1 report
  // BOF and all others report EOF.
  if (!SetToRecordNumber(n)) {
    filled = 0;
    std::memset(block + int64_t(start) * GetBlockRowSize(), 0, size_t(count) * GetBlockRowSize());
    return n < 1 ? TARNEX_BOF : TARNEX_EOF;
  }
  // The record at n itself becomes row 0.
  return FillBlock(block, start, count, filled, true, true);
}

int TTARNEXCursor::ReadBookmarkRecordBlock(const uint8_t* bookmark, uint8_t* block, int start, int count,
                                           int& filled) {
  SetToBookmark(bookmark, true);
  return FillBlock(block, start, count, filled, true, true);
}

int TTARNEXCursor::RefreshRecordBlock(uint8_t* block, int start, int count, int& filled) {
  return FillBlock(block, start, count, filled, true, true);
}

int TTARNEXCursor::AddRecordBlock(uint8_t* record, uint8_t* block, int start, int count, int& filled) {
  // The block starts at whatever record the cursor is on after the append and includes that
  // record.
  AppendRecord(record);
  return FillBlock(block, start, count, filled, true, true);
}

int TTARNEXCursor::UpdateRecordBlock(uint8_t* record, uint8_t* block, int start, int count, int& filled) {
  ModifyRecord(record);
  return FillBlock(block, start, count, filled, true, true);
}

int TTARNEXCursor::DeleteRecordBlock(uint8_t* record, uint8_t* block, int start, int count, int& filled) {
  DeleteRecord(record);
  return FillBlock(block, start, count, filled, true, true);
}

}  // namespace tarnex
