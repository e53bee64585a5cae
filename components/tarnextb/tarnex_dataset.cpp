/*
 * Puts a dataset over one engine cursor (FHandle): InternalOpen creates the cursor and sizes the
 * old-record copy and the key buffers from its record size, then GetRecord fills record buffers
 * and stamps each with a record number, a bookmark flag and a bookmark. Edits pass straight to the
 * cursor, with FOldRecord keeping the values from before an edit or delete. Key buffers, chosen by
 * SetKeyBuffer or filled by SetKeyFields, feed key searches and SetCursorRange. An expression
 * filter and an OnFilterRecord handler are registered with the cursor as two filter handles, which
 * FindRecord, Locate and Lookup use as well. CreateHandle must leave an open cursor before
 * anything else runs, and InternalClose drops it and resets all of this state.
 */
#include "components/tarnextb/tarnex_dataset.h"

#include <algorithm>
#include <cstring>

#include "components/tarnextb/engine_component.h"
#include "components/tarnextb/field_mapping.h"
#include "components/tarnextb/record_object.h"
#include "components/tarnextb/tb_consts.h"
#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/index_file.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

TTARNEXDataSet::~TTARNEXDataSet() = default;

// ------------------------------------------------------------------- open

void TTARNEXDataSet::InternalOpen() {
  CreateHandle();
  // Opening fails with SHandleError unless CreateHandle left an open cursor in FHandle.
  if (FHandle == nullptr || !FHandle->IsOpen()) DatabaseError(SHandleError);
  // FRecordSize sizes FOldRecord and each key buffer, and marks where the calculated fields start
  // in a record buffer.
  FRecordSize = FHandle->GetRecordSize();
  // Room for the bookmark of any index the cursor may switch to, also one
  // added while the table is open.
  FBookmarkCapacity = MAX_KEY_BUFFER_SIZE;
  InternalInitFieldDefs();
  // Default fields are created only when none were defined; BindFields and SetupFields then attach
  // them to the engine fields.
  if (GetDefaultFields()) CreateFields();
  BindFields(true);
  SetupFields();
  // InternalEdit and InternalDelete copy FOldRecord.size() bytes into this, so it must hold a
  // whole record.
  FOldRecord.assign(static_cast<size_t>(FRecordSize), 0);
  for (TKeyBuffer& k : FKeyBuffers) {
    // FHandle is set by now, so InitKeyBuffer clears each key record through the cursor rather
    // than zero-filling it.
    k.Record.assign(static_cast<size_t>(FRecordSize), 0);
    InitKeyBuffer(k);
  }
  // No key buffer is active until SetKeyBuffer picks one.
  FKeyBuffer = nullptr;
  FHandle->SetReadAheadRecords(FLocalReadSize);
  // The hook runs before filters are activated and before the cursor is placed at the start.
  OpenComplete();
  if (GetFiltered()) ActivateFilters();
  // Starting before the first record lets the first gmNext fetch return record one.
  FHandle->SetToBegin();
}

void TTARNEXDataSet::InternalClose() {
  if (FHandle != nullptr) {
    try {
      // A pending record change is dropped first; its failure is ignored so closing always
      // completes.
      FHandle->CancelRecord();
    } catch (...) {
      // The cursor closes below, which releases its locks as well.
    }
  }
  // The cursor's filters go with it.
  FExprFilter = FRecordFilter = 0;
  DestroyHandle();
  // Members that check FHandle for null, such as GetBookmarkSize and CompareBookmarks, see the
  // closed state from here on.
  FHandle = nullptr;
  FOldRecord.clear();
  FOldValid = false;
  FCopyRecord.clear();
  // Key buffers return to their default with empty records; InternalOpen sizes them again.
  for (TKeyBuffer& k : FKeyBuffers) k = TKeyBuffer();
  FKeyBuffer = nullptr;
}

void TTARNEXDataSet::DoBeforeClose() {
  // A pending edit or insert is cancelled through Cancel, so InternalCancel also drops the blobs
  // written for it.
  if (GetState() == dsEdit || GetState() == dsInsert) Cancel();
  TDataSet::DoBeforeClose();
}

// The record buffer ends after FBookmarkCapacity bytes of bookmark at BookmarkOffset.
size_t TTARNEXDataSet::GetRecordBufferSize() { return BookmarkOffset() + static_cast<size_t>(FBookmarkCapacity); }

bool TTARNEXDataSet::GetCanModify() { return FHandle != nullptr && !FHandle->GetReadOnly(); }

void TTARNEXDataSet::SetRemoteReadSize(int value) {
  // Values of zero or below are ignored.
  if (value > 0) FRemoteReadSize = value;
}

void TTARNEXDataSet::SetLocalReadSize(int value) {
  if (value <= 0) return;
  FLocalReadSize = value;
  // On an open dataset the new size also goes to the cursor at once.
  if (FHandle != nullptr) FHandle->SetReadAheadRecords(value);
}

// --------------------------------------------------------------- fetching

void TTARNEXDataSet::FillRecordInfo(TRecordBuffer buffer) {
  // The info area holds a 4-byte record number, which GetRecNo reads back, followed by the
  // bookmark flag byte at offset 4.
  PutInt32(buffer + InfoOffset(), static_cast<int32_t>(FHandle->GetRecordNumber()));
  buffer[InfoOffset() + 4] = bfCurrent;
  FHandle->GetBookmark(buffer + BookmarkOffset());
}

TGetResult TTARNEXDataSet::GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) {
  if (!IsCursorOpen()) return grError;
  // Filling the buffers reads at least as many records at once as there are.
  if (getMode != gmCurrent) FHandle->SetReadAheadRecords(std::max(FLocalReadSize, GetBufferCount()));
  int code;
  try {
    switch (getMode) {
      case gmCurrent: code = FHandle->GetCurrentRecord(buffer); break;
      case gmNext: code = FHandle->GetNextRecord(buffer); break;
      default: code = FHandle->GetPriorRecord(buffer); break;
    }
  } catch (const ETARNEXEngineError& e) {
    // With doCheck false an engine error becomes a code and is handled below like a returned one.
    if (doCheck) throw;
    code = e.ErrorCode;
  }
  if (code == 0) {
    GetCalcFields(buffer);
    FillRecordInfo(buffer);
    return grOK;
  }
  // Only the record bytes are cleared on failure; calculated fields and the info area are left as
  // they were.
  std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
  if (code == TARNEX_BOF) return grBOF;
  if (code == TARNEX_EOF) return grEOF;
  // Codes other than BOF and EOF raise only when doCheck is set; otherwise the fetch reports
  // grError.
  if (doCheck) FHandle->CheckError(code);
  return grError;
}

void TTARNEXDataSet::InternalFirst() { FHandle->SetToBegin(); }

void TTARNEXDataSet::InternalLast() { FHandle->SetToEnd(); }

void TTARNEXDataSet::InternalSetToRecord(TRecordBuffer buffer) { FHandle->SetToBookmark(buffer + BookmarkOffset(), true); }

void TTARNEXDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // A bookmark of the wrong size and one the cursor cannot reach both raise record not found.
  if (static_cast<int>(bookmark.size()) != GetBookmarkSize() || !FHandle->SetToBookmark(bookmark.data()))
    FHandle->RaiseError(TARNEX_RECNOTFOUND);
}

int TTARNEXDataSet::GetBookmarkSize() {
  int size = FHandle != nullptr ? FHandle->GetBookmarkSize() : 0;
  // Capped at FBookmarkCapacity so the copies in GetBookmarkData and SetBookmarkData stay inside
  // the record buffer.
  return std::min(size, FBookmarkCapacity);
}

void TTARNEXDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + BookmarkOffset(), static_cast<size_t>(GetBookmarkSize()));
}

void TTARNEXDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + BookmarkOffset(), data, static_cast<size_t>(GetBookmarkSize()));
}

TBookmarkFlag TTARNEXDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 4]);
}

void TTARNEXDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[InfoOffset() + 4] = flag; }

void TTARNEXDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + FRecordSize, 0, static_cast<size_t>(GetCalcFieldsSize()));
}

TRecordBuffer TTARNEXDataSet::GetActiveRecordBuffer() {
  switch (GetState()) {
    // In key state the fields read and write the active key buffer; with none chosen there is no
    // record.
    case dsSetKey: return FKeyBuffer != nullptr ? FKeyBuffer->Record.data() : nullptr;
    case dsOldValue:
      // Outside an edit the old values are the current ones.
      if (FOldValid) return FOldRecord.data();
      return IsEmpty() ? nullptr : ActiveBuffer();
    default: return TTARNEXBaseDataSet::GetActiveRecordBuffer();
  }
}

// ---------------------------------------------------------------- numbers

int TTARNEXDataSet::GetRecordCount() {
  CheckActive();
  // With filters in effect and filtered counts off in the engine, the whole table's count is
  // given: 100 records of which 30 pass report 100.
  if (FiltersInEffect() && !Engine()->GetFilterRecordCounts()) return FHandle->GetTotalRecordCount();
  return static_cast<int>(FHandle->GetRecordCount());
}

int TTARNEXDataSet::GetFilterRecordCount() {
  CheckActive();
  // Always the cursor's count, whatever the engine setting.
  return static_cast<int>(FHandle->GetRecordCount());
}

int TTARNEXDataSet::GetRecNo() {
  CheckActive();
  // Returns -1 when there is no record, or in insert, key or any other state but browse and edit.
  if (IsEmpty() || (GetState() != dsBrowse && GetState() != dsEdit)) return -1;
  return GetInt32(ActiveBuffer() + InfoOffset());
}

void TTARNEXDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  // When the cursor cannot reach the number, the dataset resyncs where it is and DoAfterScroll is
  // not called.
  if (!FHandle->SetToRecordNumber(value)) {
    Resync(0);
    return;
  }
  Resync(rmCenter);
  DoAfterScroll();
}

bool TTARNEXDataSet::IsSequenced() {
  // Under filters record numbers keep their gaps, and without filtered
  // counts the count is the whole table's: neither is exact.
  return FHandle == nullptr || !FHandle->GetFiltersInEffect();
}

int TTARNEXDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty() || FHandle == nullptr) return TDataSet::CompareBookmarks(a, b);
  // Bookmarks of unequal size are ordered by size without asking the cursor.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return FHandle->CompareBookmarks(a.data(), b.data());
}

bool TTARNEXDataSet::BookmarkValid(const TBookmark& bookmark) {
  // Checking moves the cursor, so the dataset marks its cursor position as changed first.
  if (!IsCursorOpen() || bookmark.empty() || static_cast<int>(bookmark.size()) != GetBookmarkSize()) return false;
  CursorPosChanged();
  return FHandle->SetToBookmark(bookmark.data());
}

// ---------------------------------------------------------------- editing

void TTARNEXDataSet::InternalInitRecord(TRecordBuffer buffer) { FHandle->InitRecord(buffer); }

void TTARNEXDataSet::DoBeforeInsert() {
  // A copy from an earlier insert is always dropped; a new one is taken only with FCopyOnAppend on
  // and a current record to copy.
  FCopyRecord.clear();
  if (FCopyOnAppend && !IsEmpty())
    FCopyRecord.assign(ActiveBuffer(), ActiveBuffer() + FRecordSize);
  TTARNEXBaseDataSet::DoBeforeInsert();
}

void TTARNEXDataSet::InternalInsert() {
  // Without a copy the new record keeps what InternalInitRecord put in it.
  if (FCopyRecord.empty()) return;
  // The new record starts with the current one's values, except those the
  // engine assigns.
  uint8_t* target = ActiveBuffer();
  // Engine field positions run from 1 to GetFieldCount.
  for (int i = 1; i <= FHandle->GetFieldCount(); ++i) {
    const TTARNEXFieldDefinition* f = FHandle->GetFieldDefinitionByPos(i);
    if (f == nullptr || f->Hidden || f->IsBlob() || f->ExpressionField ||
        (f->DataType == TYPE_INT32 && f->SubType == SUBTYPE_AUTOINC))
      continue;
    // A field's bytes start at Offset with a flag byte ahead of its DataSize data bytes, as
    // PrepareLocate reads them, so DataSize + 1 bytes cover the whole field.
    std::memcpy(target + f->Offset, FCopyRecord.data() + f->Offset, f->DataSize + 1u);
  }
  // Expression fields, skipped above, are recalculated from the copied values.
  FHandle->CalculateFields(target);
  FCopyRecord.clear();
}

void TTARNEXDataSet::InternalEdit() {
  // The old values are copied before the result is checked; if CheckError raises, FOldValid stays
  // false and dsOldValue falls back to the active buffer.
  int code = FHandle->GetCurrentRecord(ActiveBuffer(), true);
  std::memcpy(FOldRecord.data(), ActiveBuffer(), FOldRecord.size());
  if (code != 0) FHandle->CheckError(code);
  FOldValid = true;
}

void TTARNEXDataSet::InternalPost() {
  TTARNEXBaseDataSet::InternalPost();
  // Any state but edit posts as an append.
  if (GetState() == dsEdit) FHandle->ModifyRecord(ActiveBuffer(), true, false, true);
  else FHandle->AppendRecord(ActiveBuffer(), true);
  // After a post the old values are the current ones again.
  FOldValid = false;
}

void TTARNEXDataSet::InternalCancel() {
  try {
    if (GetState() == dsEdit) FHandle->CancelRecord();
    // Blobs written for the record are dropped with it.
    FHandle->CancelAllBlobs(ActiveBuffer());
  } catch (...) {
    // During destruction cancel errors are swallowed so teardown can go on.
    if (!HasState(csDestroying)) throw;
  }
  FOldValid = false;
}

void TTARNEXDataSet::InternalDelete() {
  // The deleted record's values stay readable in FOldRecord.
  std::memcpy(FOldRecord.data(), ActiveBuffer(), FOldRecord.size());
  FHandle->CancelRecord();
  FHandle->CancelAllBlobs(ActiveBuffer());
  // Field buffers are freed before the engine deletes the record.
  FreeFieldBuffers();
  FHandle->DeleteRecord(ActiveBuffer(), true);
}

void TTARNEXDataSet::InternalRefresh() { FHandle->Refresh(); }

void TTARNEXDataSet::Post() {
  if (GetState() != dsSetKey) {
    TTARNEXBaseDataSet::Post();
    return;
  }
  // Controls first push pending field edits into the key buffer.
  DataEvent(deCheckBrowseMode, 0);
  // A key buffer stays modified once any of its fields has been set, even if this round changed
  // nothing.
  FKeyBuffer->Modified = GetModified() || FKeyBuffer->Modified;
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TTARNEXDataSet::Cancel() {
  if (GetState() != dsSetKey) {
    TTARNEXBaseDataSet::Cancel();
    return;
  }
  *FKeyBuffer = FKeyBuffers[kiSave];
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// ------------------------------------------------------------ key buffers

void TTARNEXDataSet::SetFieldData(TField* field, const void* buffer) {
  TTARNEXBaseDataSet::SetFieldData(field, buffer);
  if (GetState() != dsSetKey || FKeyBuffer == nullptr) return;
  std::vector<TField*> fields = GetIndexFields();
  auto it = std::find(fields.begin(), fields.end(), field);
  // FieldCount grows to cover the highest index field set: setting the second of three gives 2,
  // and setting the first afterwards keeps 2.
  if (it != fields.end()) FKeyBuffer->FieldCount = std::max(FKeyBuffer->FieldCount, static_cast<int>(it - fields.begin()) + 1);
}

void TTARNEXDataSet::InitKeyBuffer(TKeyBuffer& buffer) {
  buffer.Modified = false;
  buffer.FieldCount = 0;
  // Without a cursor the record is only zero-filled.
  if (FHandle != nullptr) FHandle->ClearRecord(buffer.Record.data());
  else std::fill(buffer.Record.begin(), buffer.Record.end(), 0);
}

void TTARNEXDataSet::SetKeyBuffer(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  FKeyBufferIndex = index;
  FKeyBuffer = &FKeyBuffers[index];
  // Snapshot for Cancel in key state.
  FKeyBuffers[kiSave] = *FKeyBuffer;
  // With clear false the buffer keeps its values, so the key can be edited rather than entered
  // again.
  if (clear) InitKeyBuffer(*FKeyBuffer);
  SetState(dsSetKey);
  // Post reads the modified flag back, so it starts from the buffer's own.
  SetModified(FKeyBuffer->Modified);
  DataEvent(deDataSetChange, 0);
}

void TTARNEXDataSet::SetKeyFields(TKeyIndex index, const std::vector<TField*>& fields,
                                  const std::vector<TVariant>& values) {
  // Fills a key buffer from values without showing key state; field writes reach it through the
  // temporary dsSetKey state.
  TKeyBuffer& buffer = FKeyBuffers[index];
  InitKeyBuffer(buffer);
  TKeyBuffer* savedBuffer = FKeyBuffer;
  FKeyBuffer = &buffer;
  TDataSetState saved = SetTempState(dsSetKey);
  try {
    for (size_t i = 0; i < values.size() && i < fields.size(); ++i) {
      if (values[i].IsNull()) fields[i]->Clear();
      else fields[i]->SetValue(values[i]);
    }
  } catch (...) {
    RestoreState(saved);
    // The earlier key buffer and state come back on error as well as on success.
    FKeyBuffer = savedBuffer;
    throw;
  }
  RestoreState(saved);
  FKeyBuffer = savedBuffer;
  // Only the pairs present count: 3 values for 2 index fields give FieldCount 2, overriding what
  // SetFieldData counted.
  buffer.FieldCount = static_cast<int>(std::min(values.size(), fields.size()));
  buffer.Modified = true;
}

// Returns whether the cursor's range changed.
bool TTARNEXDataSet::SetCursorRange() {
  TKeyBuffer& start = FKeyBuffers[kiRangeStart];
  TKeyBuffer& end = FKeyBuffers[kiRangeEnd];
  TKeyBuffer& curStart = FKeyBuffers[kiCurRangeStart];
  TKeyBuffer& curEnd = FKeyBuffers[kiCurRangeEnd];
  auto same = [](const TKeyBuffer& a, const TKeyBuffer& b) {
    return a.Modified == b.Modified && a.FieldCount == b.FieldCount && a.Record == b.Record;
  };
  // A range already in effect with the same start and end needs no new call.
  if (FHandle->GetRangeInEffect() && same(start, curStart) && same(end, curEnd)) return false;
  // With neither end set the range is dropped instead.
  if (!start.Modified && !end.Modified) return ResetCursorRange();
  // An unset end passes null, leaving the range open on that side.
  FHandle->SetRange(start.Modified ? start.Record.data() : nullptr, start.FieldCount,
                    end.Modified ? end.Record.data() : nullptr, end.FieldCount);
  // The applied ends are kept so the next call can tell whether anything changed.
  curStart = start;
  curEnd = end;
  return true;
}

bool TTARNEXDataSet::ResetCursorRange() {
  // Returns whether a range was in effect; all four range buffers are cleared either way.
  bool had = FHandle->GetRangeInEffect();
  if (had) FHandle->CancelRange();
  for (TKeyIndex k : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd}) InitKeyBuffer(FKeyBuffers[k]);
  return had;
}

// ------------------------------------------------------------------ filters

bool TTARNEXDataSet::FiltersInEffect() const { return FExprFilter != 0 || FRecordFilter != 0; }

bool TTARNEXDataSet::FilterCallback(const uint8_t* record) {
  // The handler sees the record through the fields, calculated ones too.
  std::vector<uint8_t> buffer(GetRecordBufferSize(), 0);
  std::memcpy(buffer.data(), record, static_cast<size_t>(FRecordSize));
  GetCalcFields(buffer.data());
  // The handler's result decides whether the cursor keeps the record.
  return RecordFilter(buffer.data());
}

void TTARNEXDataSet::ActivateFilters() {
  // Handles from an earlier activation are dropped first, so they are never registered twice.
  DeactivateFilters();
  try {
    if (!GetFilter().empty()) {
      FExprFilter = FHandle->AddFilter(GetFilter(), (GetFilterOptions() & foCaseInsensitive) != 0,
                                       (GetFilterOptions() & foNoPartialCompare) != 0);
      FHandle->ActivateFilter(FExprFilter);
      // Execution times add up over activations.
      FFilterExecutionTime += FHandle->GetFilterExecutionTime();
    }
    if (OnFilterRecord) {
      TTARNEXFilterRequest request;
      request.OnFilter = [this](void*, TTARNEXCursor*, int32_t, int32_t, const uint8_t* record) {
        return FilterCallback(record);
      };
      // Only the records the expression keeps are offered to the handler.
      request.UseExisting = FExprFilter != 0;
      FRecordFilter = FHandle->AddFilter(std::move(request));
      FHandle->ActivateFilter(FRecordFilter);
      FFilterExecutionTime += FHandle->GetFilterExecutionTime();
    }
  } catch (...) {
    // A failure drops whatever was already registered, so no filter stays half set up.
    DeactivateFilters();
    throw;
  }
}

void TTARNEXDataSet::DeactivateFilters() {
  // The handler filter, built on the expression filter's result, goes first; each handle is zeroed
  // before the drop, so a failing drop never leaves it set.
  for (int32_t* handle : {&FRecordFilter, &FExprFilter}) {
    if (*handle == 0) continue;
    int32_t dropped = *handle;
    *handle = 0;
    if (FHandle != nullptr) FHandle->DropFilter(dropped);
  }
}

void TTARNEXDataSet::SetFilter(const std::string& text) {
  if (text == GetFilter()) return;
  if (GetActive()) {
    // Pending edits are settled before the visible records change.
    CheckBrowseMode();
    std::string old = GetFilter();
    TTARNEXBaseDataSet::SetFilter(text);
    if (GetFiltered()) {
      try {
        ActivateFilters();
      } catch (...) {
        // If the new text fails, the old text comes back and its filters are rebuilt before the
        // error propagates.
        TTARNEXBaseDataSet::SetFilter(old);
        RestoreFilters();
        throw;
      }
    }
    // The set of visible records changed, so the dataset moves to the first one.
    First();
    return;
  }
  // On a closed dataset the text is only stored; InternalOpen activates it.
  TTARNEXBaseDataSet::SetFilter(text);
}

void TTARNEXDataSet::SetFiltered(bool value) {
  if (value == GetFiltered()) return;
  if (GetActive()) {
    CheckBrowseMode();
    // Filters are registered or dropped before the flag changes, so a failed activation leaves the
    // flag as it was.
    if (value) ActivateFilters();
    else DeactivateFilters();
    TTARNEXBaseDataSet::SetFiltered(value);
    First();
    return;
  }
  TTARNEXBaseDataSet::SetFiltered(value);
}

void TTARNEXDataSet::SetFilterOptions(TFilterOptions value) {
  if (value == GetFilterOptions()) return;
  if (GetActive()) CheckBrowseMode();
  TFilterOptions old = GetFilterOptions();
  TTARNEXBaseDataSet::SetFilterOptions(value);
  if (!GetActive()) return;
  if (GetFiltered()) {
    try {
      ActivateFilters();
    } catch (...) {
      // A failed rebuild restores the old options and their filters.
      TTARNEXBaseDataSet::SetFilterOptions(old);
      RestoreFilters();
      throw;
    }
  }
  First();
}

void TTARNEXDataSet::RestoreFilters() {
  try {
    ActivateFilters();
  } catch (...) {
    // The caller reports the change that failed; filters that cannot come
    // back are off rather than half in effect.
    TTARNEXBaseDataSet::SetFiltered(false);
  }
}

bool TTARNEXDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  // The cursor's record before the step, to tell whether a filtered fetch moved it.
  int32_t from = FHandle->GetCurRecordNumber();
  bool onRecord = !IsEmpty() && !restart;
  // Filters that are off apply for this one step.
  bool oneStep = !GetFiltered();
  if (oneStep) ActivateFilters();
  TRecordBuffer buffer = TempBuffer();
  bool found = false;
  try {
    if (restart) {
      if (goForward) InternalFirst();
      else InternalLast();
      found = GetRecord(buffer, goForward ? gmNext : gmPrior, true) == grOK;
    } else {
      // A record the filters leave out moved the cursor on to the next one
      // that passes; that one is the answer going forward.
      bool moved = onRecord && GetRecord(buffer, gmCurrent, false) == grOK && FHandle->GetCurRecordNumber() != from;
      if (moved && goForward) found = true;
      else found = GetRecord(buffer, goForward ? gmNext : gmPrior, true) == grOK;
    }
  } catch (...) {
    if (oneStep) DeactivateFilters();
    throw;
  }
  // The bookmark is taken before the one-step filters are dropped, so the dataset lands on exactly
  // the record found.
  TBookmark bookmark;
  if (found) {
    bookmark.resize(static_cast<size_t>(GetBookmarkSize()));
    GetBookmarkData(buffer, bookmark.data());
  }
  if (oneStep) DeactivateFilters();
  if (!found) return false;
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  SetFound(true);
  return true;
}

// ------------------------------------------------------------------ locate

struct TTARNEXDataSet::TLocateKey {
  // Engine field numbers of the key fields, in the order given.
  std::vector<int16_t> FieldNumbers;
  // A whole record buffer holding the key values at their fields' offsets.
  std::vector<uint8_t> Record;
  bool CaseInsensitive = false;
  // Characters of the last key value that must match; 0 compares whole values.
  int PartialLength = 0;
};

void TTARNEXDataSet::PrepareLocate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                                   TLocateOptions options, TLocateKey& key) {
  CheckBrowseMode();
  std::vector<std::string> names = SplitFieldNames(keyFields);
  // Errors come for no key fields, more than MAX_NUM_FLDSINKEY, a blob field, or value and field
  // counts that differ.
  if (names.empty()) DatabaseError(SNoLocateFields);
  if (names.size() > static_cast<size_t>(MAX_NUM_FLDSINKEY)) DatabaseError(STooManyLocateFields);
  std::vector<TField*> fields;
  for (const std::string& name : names) {
    TField* f = FieldByName(name);
    if (f->GetIsBlob()) DatabaseErrorFmt(SBlobLocate, {f->GetDisplayName()});
    fields.push_back(f);
  }
  if (fields.size() != keyValues.size()) DatabaseError(SLocateValueCount);
  const TTARNEXFieldDefinition* last = nullptr;
  for (TField* f : fields) {
    last = EngineField(f);
    if (last == nullptr) DatabaseErrorFmt(SFieldNotFound, {f->GetFieldName()});
    key.FieldNumbers.push_back(static_cast<int16_t>(last->FieldNum));
  }
  key.Record.assign(GetRecordBufferSize(), 0);
  FHandle->ClearRecord(key.Record.data());
  key.CaseInsensitive = (options & loCaseInsensitive) != 0;
  // A partial match applies only when the last key field is a text field.
  bool partial = (options & loPartialKey) != 0 && last->DataType == TYPE_ZSTRING;
  // The values go through the fields' own conversions; a partial text keeps
  // its trailing blanks.
  TRecordBuffer savedFilter = FFilterBuffer;
  // Filter state with FFilterBuffer pointed at the key record makes each SetValue write into
  // key.Record.
  TDataSetState saved = SetTempState(dsFilter);
  FFilterBuffer = key.Record.data();
  FHandle->SetSuppressFieldTrimming(partial);
  try {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (keyValues[i].IsNull()) fields[i]->Clear();
      else fields[i]->SetValue(keyValues[i]);
    }
  } catch (...) {
    FHandle->SetSuppressFieldTrimming(false);
    FFilterBuffer = savedFilter;
    RestoreState(saved);
    throw;
  }
  FHandle->SetSuppressFieldTrimming(false);
  FFilterBuffer = savedFilter;
  RestoreState(saved);
  if (partial) {
    const uint8_t* value = key.Record.data() + last->Offset;
    // Length of the last value, up to DataSize, counted only when its flag byte is set: "Sm" gives
    // 2.
    if (value[0] != 0) key.PartialLength = static_cast<int>(strnlen(reinterpret_cast<const char*>(value + 1), last->DataSize));
  }
}

bool TTARNEXDataSet::LocateRecord(const TLocateKey& key, uint8_t* result) {
  UpdateCursorPos();
  CursorPosChanged();
  // With a null result only the cursor moves and Locate resyncs to it; Lookup passes a buffer to
  // read the values from.
  return FHandle->Locate(static_cast<int>(key.FieldNumbers.size()), key.FieldNumbers.data(), key.Record.data(),
                         key.PartialLength, key.CaseInsensitive, result);
}

bool TTARNEXDataSet::Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                            TLocateOptions options) {
  TLocateKey key;
  PrepareLocate(keyFields, keyValues, options, key);
  DoBeforeScroll();
  // Without a match the call returns false and DoAfterScroll is not run.
  if (!LocateRecord(key, nullptr)) return false;
  try {
    Resync(rmExact | rmCenter);
  } catch (const ETARNEXEngineError& e) {
    // Gone meanwhile.
    if (e.ErrorCode != TARNEX_NOCURRREC) throw;
    Resync(0);
    return false;
  }
  DoAfterScroll();
  return true;
}

std::vector<TVariant> TTARNEXDataSet::Lookup(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                                             const std::string& resultFields) {
  TLocateKey key;
  // Lookup always matches whole values, case-sensitively.
  PrepareLocate(keyFields, keyValues, 0, key);
  std::vector<TField*> results;
  GetFieldList(results, resultFields);
  // When nothing matches, each result is a default TVariant.
  std::vector<TVariant> values(results.size());
  TRecordBuffer buffer = TempBuffer();
  // The dataset stays where it is; only the cursor moves.
  if (!LocateRecord(key, buffer)) return values;
  GetCalcFields(buffer);
  TRecordBuffer savedFilter = FFilterBuffer;
  TDataSetState saved = SetTempState(dsFilter);
  // Result fields are read from the found record through filter state, with calculated fields
  // filled in first.
  FFilterBuffer = buffer;
  try {
    for (size_t i = 0; i < results.size(); ++i) values[i] = results[i]->GetValue();
  } catch (...) {
    FFilterBuffer = savedFilter;
    RestoreState(saved);
    throw;
  }
  FFilterBuffer = savedFilter;
  RestoreState(saved);
  return values;
}

// ----------------------------------------------------------- other records

void TTARNEXDataSet::FlushBuffers() {
  CheckActive();
  // Engine buffers are flushed only for an exclusive cursor outside a transaction; the OS flush
  // always runs.
  if (FHandle->GetExclusive() && !FHandle->GetInTransaction()) FHandle->FlushBuffers(true);
  FHandle->FlushOSBuffers();
}

int32_t TTARNEXDataSet::GetRecordID() {
  CheckActive();
  TRecordBuffer record = TTARNEXBaseDataSet::GetActiveRecordBuffer();
  // The ID is read at RECORD_ID_OFFSET of the base active buffer; with no record the result is 0.
  return record != nullptr ? GetInt32(record + RECORD_ID_OFFSET) : 0;
}

std::string TTARNEXDataSet::GetRecordHash() {
  CheckActive();
  TRecordBuffer record = TTARNEXBaseDataSet::GetActiveRecordBuffer();
  // With no record the hash is an empty string.
  return record != nullptr ? tb::RecordHashText(record) : std::string();
}

void TTARNEXDataSet::ImportTable(const std::string&, char, bool) {
  // These operations always raise SNotAvailable, naming the feature.
  DatabaseErrorFmt(SNotAvailable, {"Importing text files"});
}
void TTARNEXDataSet::ExportTable(const std::string&, char, bool) {
  DatabaseErrorFmt(SNotAvailable, {"Exporting text files"});
}
void TTARNEXDataSet::LoadFromStream(TStream&) { DatabaseErrorFmt(SNotAvailable, {"Loading tables from streams"}); }
void TTARNEXDataSet::SaveToStream(TStream&) { DatabaseErrorFmt(SNotAvailable, {"Saving tables to streams"}); }
void TTARNEXDataSet::BeginCachedUpdates() { DatabaseErrorFmt(SNotAvailable, {"Cached updates"}); }
void TTARNEXDataSet::ApplyCachedUpdates() { DatabaseErrorFmt(SNotAvailable, {"Cached updates"}); }
void TTARNEXDataSet::CancelCachedUpdates() { DatabaseErrorFmt(SNotAvailable, {"Cached updates"}); }

}  // namespace tarnex
