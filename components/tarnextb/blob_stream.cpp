/*
 * Streams one blob field of a dataset's active record buffer. Each cursor blob call is given the
 * field number, the record buffer and a position that the stream keeps itself. The constructor
 * checks write permission and opens the blob before any access. The destructor frees the blob and,
 * after any write or resize, marks the field modified and sends a field-change event. A single
 * read or write moves at most MAX_CHUNK bytes, so callers may get fewer bytes than they asked for.
 */
#include "components/tarnextb/blob_stream.h"

#include <algorithm>
#include <vector>

#include "components/tarnextb/tb_consts.h"
#include "engine/tarnexen/blob_buffer.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

namespace {

// The most one blob call moves at once.
constexpr int64_t MAX_CHUNK = 1 << 30;

}  // namespace

TTARNEXBlobStream::TTARNEXBlobStream(TTARNEXBaseDataSet* dataSet, TField* field, TBlobStreamMode mode)
    : FDataSet(dataSet), FField(field), FMode(mode), FCursor(dataSet->GetHandle()) {
  if (mode != bmRead) {
    // The write checks run before the blob is opened, so a refused stream never holds the blob.
    if (field->GetReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field->GetDisplayName()});
    TDataSetState state = dataSet->GetState();
    if (state != dsEdit && state != dsInsert) DatabaseError(SNotInEditMode);
  }
  FRecord = dataSet->ActiveRecordBuffer();
  if (FCursor == nullptr || FRecord == nullptr) DatabaseError(SDataSetEmpty);
  FFieldNumber = field->GetFieldNo();
  FCursor->OpenBlob(FFieldNumber, FRecord, mode == bmRead ? BLOB_OPENREADONLY : BLOB_OPENREADWRITE);
  FOpened = true;
}

TTARNEXBlobStream::~TTARNEXBlobStream() {
  try {
    // FOpened is set only after OpenBlob returns, so a constructor that raised leaves nothing to
    // free.
    if (FOpened) FCursor->FreeBlob(FFieldNumber, FRecord);
    if (FModified) {
      if (auto* blob = dynamic_cast<TBlobField*>(FField)) blob->SetModified(true);
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    }
  } catch (...) {
    // A stream that goes away cannot throw; the application hears of it.
    HandleApplicationException(std::current_exception());
  }
}

int64_t TTARNEXBlobStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The count is capped at MAX_CHUNK to fit int32. The cursor's return value, the number of bytes
  // actually read, advances the position.
  int32_t n = FCursor->GetBlob(FFieldNumber, FRecord, FPosition, static_cast<int32_t>(std::min(count, MAX_CHUNK)),
                               static_cast<uint8_t*>(buffer));
  FPosition += n;
  return n;
}

int64_t TTARNEXBlobStream::Write(const void* buffer, int64_t count) {
  // Truncation happens only on the first write of a bmWrite stream at position 0. Seeking back to
  // 0 after writing does not erase what was already written.
  if (FMode == bmWrite && FPosition == 0 && !FModified) FCursor->TruncateBlob(FFieldNumber, FRecord, 0);
  if (count <= 0) {
    // A zero-length write still marks a bmWrite stream modified, so the emptied blob gets
    // reported.
    FModified = FModified || FMode == bmWrite;
    return 0;
  }
  int32_t n = static_cast<int32_t>(std::min(count, MAX_CHUNK));
  FCursor->PutBlob(FFieldNumber, FRecord, FPosition, n, static_cast<const uint8_t*>(buffer));
  FPosition += n;
  FModified = true;
  return n;
}

int64_t TTARNEXBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : GetSize();
  // Targets before the start clamp to 0; positions past the end are allowed.
  FPosition = std::max<int64_t>(0, base + offset);
  return FPosition;
}

int64_t TTARNEXBlobStream::GetSize() { return FCursor->GetBlobSize(FFieldNumber, FRecord); }

void TTARNEXBlobStream::SetSize(int64_t size) {
  int64_t current = GetSize();
  if (size < current) {
    FCursor->TruncateBlob(FFieldNumber, FRecord, static_cast<int32_t>(std::max<int64_t>(size, 0)));
  } else if (size > current) {
    // Growth is written as zeros at the old end, e.g. resizing 10 to 16 writes six zero bytes at
    // offset 10.
    std::vector<uint8_t> zeros(static_cast<size_t>(size - current), 0);
    FCursor->PutBlob(FFieldNumber, FRecord, current, static_cast<int32_t>(zeros.size()), zeros.data());
  } else {
    return;
  }
  FModified = true;
}

}  // namespace tarnex
