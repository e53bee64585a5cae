/*
 * Keeps a window of record buffers over a record-by-record cursor whose fetch and positioning
 * hooks (InternalOpen, GetRecord, InternalFirst, InternalSetToRecord and the like) come from
 * descendants, and reports every change to the attached data sources and their links. SetActive
 * opens through OpenCursor, and UpdateBufferCount then sizes the window to the largest buffer
 * count any link asks for. Navigation and Resync refill that window through GetNextRecord and
 * GetPriorRecord, which keep FRecordCount, FActiveRecord and FCurrentRecord consistent with the
 * buffer order. Editing moves the state to dsInsert or dsEdit and back to dsBrowse through Post,
 * Cancel or Delete, each ending in Resync. Temporary states such as dsFilter and dsCalcFields send
 * field reads and writes to FFilterBuffer or FCalcBuffer through GetActiveRecordBuffer.
 */
#include "platform/dataset/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/dataset/data_link.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

namespace {

// True for the string-like and memo types; MatchesKey uses it to pick a string comparison, which
// honours the partial-key and case options, over a variant comparison.
bool IsTextField(const TField* f) {
  switch (f->GetDataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo: return true;
    default: return false;
  }
}

// Equal types match, and so do two types in the same nonzero family: strings, fixed chars, wide
// strings and GUIDs; integer and autoinc; memo and formatted memo. For example ftInteger against
// ftAutoInc gives family 2 on both sides and matches.
bool CompatibleTypes(TFieldType a, TFieldType b) {
  if (a == b) return true;
  auto family = [](TFieldType t) {
    switch (t) {
      case ftString:
      case ftFixedChar:
      case ftWideString:
      case ftGuid: return 1;
      case ftInteger:
      case ftAutoInc: return 2;
      case ftMemo:
      case ftFmtMemo: return 3;
      default: return 0;
    }
  };
  // The nonzero test keeps two different unlisted types from matching just because both fall into
  // family 0.
  return family(a) != 0 && family(a) == family(b);
}

}  // namespace

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Only reached with FDestroyed unset when the descendant did not call
  // Destroying: its hooks are gone, so the buffers go without them.
  FHooksGone = true;
  if (!FDestroyed) {
    TComponent::Destroying();
    FDestroyed = true;
    ReleaseWithoutHooks();
  }
}

// Runs at most once, because FDestroyed is set before anything else. Closing goes through the
// normal Close path while the descendant's hooks still exist. The detach loop ends only because
// each SetDataSet(nullptr) call takes its source out of FDataSources.
void TDataSet::Destroying() {
  if (FDestroyed) return;
  TComponent::Destroying();
  FDestroyed = true;
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; what the cursor held is released below.
    ReleaseWithoutHooks();
  }
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
}

// Puts the counters into the closed, empty state and frees all record buffer memory without
// calling any cursor method.
void TDataSet::ReleaseWithoutHooks() {
  FState = dsInactive;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBuffers.clear();
  FBufferStore.clear();
  FBufferCount = 0;
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
}

// --- State ---

void TDataSet::CheckActive() const {
  if (!GetActive()) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(SDataSetOpen);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly);
}

// Setting the current state again does nothing, so FModified survives. A real change clears
// FModified and sends deUpdateState.
void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Switches state without notifying anyone and raises FDisableCount, the same counter
// DisableControls uses. Each call must be paired with RestoreState, which takes the state returned
// here.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = FState;
  FState = value;
  ++FDisableCount;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  FState = value;
  --FDisableCount;
}

// FStreamedActive holds the Active value seen while reading; the open waits until loading has
// finished.
void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

// --- Open and close ---

void TDataSet::SetActive(bool value) {
  // While streaming in, only the requested value is kept, and opening is deferred to Loaded.
  if (HasState(csReading)) {
    FStreamedActive = value;
    return;
  }
  if (GetActive() == value) return;
  // If OpenCursor throws, the state is forced to inactive and CloseCursor undoes the partial open
  // before the exception goes on. DoBeforeOpen runs outside the try, so its exception leaves
  // nothing to undo.
  if (value) {
    DoBeforeOpen();
    try {
      OpenCursor();
    } catch (...) {
      FState = dsInactive;
      CloseCursor();
      throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    // AfterScroll fires on open only when there is a first record to stand on.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    // Close events are skipped while the component is being destroyed.
    if (!HasState(csDestroying)) DoBeforeClose();
    SetState(dsInactive);
    CloseCursor();
    if (!HasState(csDestroying)) DoAfterClose();
  }
}

void TDataSet::OpenCursor() {
  // Records whether the field list was empty before opening; fields created during the open are
  // then destroyed again by CloseCursor.
  FDefaultFields = FFields.GetCount() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  UpdateBufferCount();
  FBOF = true;
}

void TDataSet::CloseCursor() {
  // Field buffers and the window are dropped before InternalClose. The fields are then unbound,
  // and only auto-created ones are destroyed, so fields added by hand survive a close and reopen.
  FInternalOpenComplete = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  InternalClose();
  FBufferCount = 0;
  BindFields(false);
  if (FDefaultFields) DestroyFields();
  FDefaultFields = false;
}

// --- Fields ---

std::unique_ptr<TField> TDataSet::CreateFieldObject(const TFieldDef& def) {
  // Raises an error when the factory knows no field for the type. A precision is applied only to
  // BCD fields and only when it is positive.
  std::unique_ptr<TField> f = CreateFieldOfType(def.DataType, def.Size);
  if (!f) DatabaseErrorFmt(SUnknownFieldType, {def.Name});
  if (auto* bcd = dynamic_cast<TBCDField*>(f.get()); bcd != nullptr && def.Precision > 0)
    bcd->SetPrecision(def.Precision);
  return f;
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TFieldDef* def = FFieldDefs.GetItem(i);
    // Hidden columns get no field object.
    if (def->Attributes & faHiddenCol) continue;
    std::unique_ptr<TField> f = CreateFieldObject(*def);
    f->FFieldName = def->Name;
    f->FRequired = def->Required;
    if (def->Attributes & faReadonly) f->FReadOnly = true;
    if (def->InternalCalcField) f->FFieldKind = fkInternalCalc;
    f->FDataSet = this;
    FFields.Add(std::move(f));
  }
}

// Calculated and lookup fields get consecutive slots in the calc area, each one flag byte plus the
// field's data size. For example, data sizes 4 and 8 give offsets 0 and 5 and FCalcFieldsSize 14.
// Data fields are matched to their defs by name; a missing name or a type outside CompatibleTypes
// raises an error. Unbinding sets the field number and offset to zero.
void TDataSet::BindFields(bool binding) {
  FCalcFieldsSize = 0;
  for (int i = 0; i < FFields.GetCount(); ++i) {
    TField* f = FFields[i];
    if (!binding) {
      f->FFieldNo = 0;
      f->FOffset = 0;
      continue;
    }
    if (f->FFieldKind == fkCalculated || f->FFieldKind == fkLookup) {
      f->FFieldNo = 0;
      f->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += f->GetDataSize() + 1;
    } else {
      int index = FFieldDefs.IndexOf(f->FFieldName);
      if (index < 0) DatabaseErrorFmt(SFieldNotFound, {f->FFieldName});
      const TFieldDef* def = FFieldDefs.GetItem(index);
      if (!CompatibleTypes(def->DataType, f->GetDataType()))
        DatabaseErrorFmt("Type mismatch for field '%s', expecting: %s actual: %s",
                         {f->GetDisplayName(), FieldTypeName(f->GetDataType()),
                          FieldTypeName(def->DataType)});
      f->FFieldNo = def->FieldNo;
    }
  }
}

void TDataSet::DestroyFields() { FFields.Clear(); }

// Allowed only while the dataset is inactive. A second field with a name FindField already
// resolves is rejected.
TField* TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  if (FindField(field->GetFieldName()) != nullptr)
    DatabaseErrorFmt(SDuplicateFieldName, {field->GetFieldName()});
  field->FDataSet = this;
  return FFields.Add(std::move(field));
}

TField* TDataSet::FieldByName(const std::string& name) const { return FFields.FieldByName(name); }

// Linear search that returns the first field with that number, or nullptr. Bound calculated and
// lookup fields all carry number 0.
TField* TDataSet::FieldByNumber(int fieldNo) const {
  for (int i = 0; i < FFields.GetCount(); ++i)
    if (FFields[i]->GetFieldNo() == fieldNo) return FFields[i];
  return nullptr;
}

// The list is cleared first, then receives one entry per name in the order the names are given.
void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& names) const {
  list.clear();
  for (const std::string& name : SplitFieldNames(names)) list.push_back(FieldByName(name));
}

// A nonzero first byte in the slot means a value is present; a zero byte means null. A null buffer
// only tests for a value.
bool TDataSet::GetCalcFieldData(const uint8_t* calcArea, TField* field, void* buffer) const {
  const uint8_t* p = calcArea + field->FOffset;
  if (p[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field->GetDataSize()));
  return true;
}

// A null buffer marks the slot null and zeroes its data bytes, so a stale value cannot be read
// back later.
void TDataSet::SetCalcFieldData(uint8_t* calcArea, TField* field, const void* buffer) const {
  uint8_t* p = calcArea + field->FOffset;
  p[0] = buffer != nullptr ? 1 : 0;
  if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field->GetDataSize()));
  else std::memset(p + 1, 0, static_cast<size_t>(field->GetDataSize()));
}

// Does nothing when no calc slots were bound. While it runs, the state is dsCalcFields, so field
// access goes to FCalcBuffer through GetActiveRecordBuffer. The previous state comes back on both
// the normal and the exception path.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize == 0) return;
  TDataSetState saved = FState;
  FState = dsCalcFields;
  try {
    CalculateFields(buffer);
  } catch (...) {
    FState = saved;
    throw;
  }
  FState = saved;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // FCalcBuffer is set before the slots are cleared, so OnCalcFields writes into this buffer.
  FCalcBuffer = buffer;
  ClearCalcFields(buffer);
  DoOnCalcFields();
}

// Recomputes calculated fields on the active buffer after an edit, and only in edit or insert with
// AutoCalcFields on.
void TDataSet::UpdateCalcFields() {
  if (FAutoCalcFields && FCalcFieldsSize > 0 && (FState == dsEdit || FState == dsInsert))
    GetCalcFields(ActiveBuffer());
}

// Picks the buffer field access uses for the current state. Browsing an empty dataset gives
// nullptr.
TRecordBuffer TDataSet::GetActiveRecordBuffer() {
  switch (FState) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert: return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc: return FCalcBuffer;
    case dsFilter: return FFilterBuffer;
    default: return nullptr;
  }
}

// In dsCalcFields only non-data fields may be written. Read-only data fields can still be set in
// dsSetKey and dsFilter. OnValidate sees the new value through FValueBuffer, which is cleared
// again on both paths.
void TDataSet::WriteFieldData(TField* field, const void* buffer) {
  CheckActive();
  switch (FState) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc: break;
    default: DatabaseError(SNotEditing);
  }
  if (FState == dsCalcFields && field->FFieldKind == fkData) DatabaseError(SNotEditing);
  if (field->FReadOnly && field->FFieldKind == fkData && FState != dsSetKey && FState != dsFilter)
    DatabaseErrorFmt(SFieldReadOnly, {field->GetDisplayName()});
  if ((FState == dsEdit || FState == dsInsert) && field->OnValidate) {
    field->FValidating = true;
    field->FValueBuffer = buffer;
    try {
      field->OnValidate(field);
    } catch (...) {
      field->FValidating = false;
      field->FValueBuffer = nullptr;
      throw;
    }
    field->FValidating = false;
    field->FValueBuffer = nullptr;
  }
  SetFieldData(field, buffer);
  // The temporary states send no deFieldChange, so writes there neither set FModified nor trigger
  // a calc recompute.
  if (FState != dsCalcFields && FState != dsFilter && FState != dsNewValue && FState != dsInternalCalc)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// Always raises an access error naming the field.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  // A dataset without blob support must not let a write look successful.
  DatabaseErrorFmt(SFieldAccessError, {field->GetDisplayName(), "Blob"});
}

// Stops at the first required, writable data field that is null, focusing it and then raising an
// error.
void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields.GetCount(); ++i) {
    TField* f = FFields[i];
    if (f->GetRequired() && !f->GetReadOnly() && f->GetFieldKind() == fkData && f->GetIsNull()) {
      f->FocusControl();
      DatabaseErrorFmt(SFieldRequired, {f->GetDisplayName()});
    }
  }
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

// --- Buffers ---

TRecordBuffer TDataSet::ActiveBuffer() const {
  // nullptr when no buffers are allocated, which is the case while the cursor is closed.
  return FBuffers.empty() ? nullptr : FBuffers[FActiveRecord];
}

TRecordBuffer TDataSet::TempBuffer() const {
  // The slot just past the filled records. SetBufListSize allocates one slot more than the window,
  // so even a full window leaves this scratch slot free.
  return FBuffers.empty() ? nullptr : FBuffers[FRecordCount];
}

// at() throws std::out_of_range for an index outside the list.
TRecordBuffer TDataSet::GetBuffer(int index) const { return FBuffers.at(index); }

// Keeps value + 1 buffers: the window plus one scratch slot. For example, value 3 gives 4 buffers.
// The record size is read only when the store is empty, so every buffer has the same size until
// the list is emptied. Each buffer is zero-filled and at least one byte long.
void TDataSet::SetBufListSize(int value) {
  if (value <= 0) {
    FBuffers.clear();
    FBufferStore.clear();
    FRecBufSize = 0;
    return;
  }
  if (FBufferStore.empty()) FRecBufSize = GetRecordBufferSize();
  size_t wanted = static_cast<size_t>(value) + 1;
  // Shrinking drops buffers from the back and frees the owned block that backs each one.
  while (FBuffers.size() > wanted) {
    TRecordBuffer b = FBuffers.back();
    FBuffers.pop_back();
    FBufferStore.erase(std::find_if(FBufferStore.begin(), FBufferStore.end(),
                                    [&](const auto& p) { return p.get() == b; }));
  }
  while (FBuffers.size() < wanted) {
    FBufferStore.push_back(std::make_unique<uint8_t[]>(std::max<size_t>(FRecBufSize, 1)));
    FBuffers.push_back(FBufferStore.back().get());
  }
}

// Shifts every link's window start by delta, clamped at 0.
void TDataSet::AdjustLinkFirstRecords(int delta) {
  if (delta == 0) return;
  for (TDataSource* ds : FDataSources)
    for (TDataLink* link : ds->FDataLinks) link->FFirstRecord = std::max(0, link->FFirstRecord + delta);
}

// The window is as large as the largest FBufferCount any link wants, and at least 1. Nothing is
// done during destruction or while the cursor is closed.
void TDataSet::UpdateBufferCount() {
  if (FHooksGone || !IsCursorOpen()) return;
  int wanted = 1;
  for (TDataSource* ds : FDataSources)
    for (TDataLink* link : ds->FDataLinks) wanted = std::max(wanted, link->FBufferCount);
  SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int value) {
  if (value == FBufferCount) return;
  // The first sizing after an open starts from 0 and does not count as growing.
  bool growing = FBufferCount > 0 && value > FBufferCount;
  if (value < FBufferCount && FRecordCount > 0) {
    // Keep the active record and the earliest link window that still fits.
    int delta = FActiveRecord;
    for (TDataSource* ds : FDataSources)
      for (TDataLink* link : ds->FDataLinks) delta = std::min(delta, link->FFirstRecord);
    // Delta is the smaller of the active index and the earliest link start, raised so the active
    // record still fits. For example: 10 records, active 7, a link starting at 2, new size 4.
    // min(7,2)=2, max(2,7-3)=4, then rotate left by 4. The active record becomes 3, the record
    // count becomes min(6,4)=4, and the link start becomes max(0,-2)=0.
    delta = std::max(delta, FActiveRecord - (value - 1));
    delta = std::clamp(delta, 0, FRecordCount - 1);
    std::rotate(FBuffers.begin(), FBuffers.begin() + delta, FBuffers.end());
    FActiveRecord -= delta;
    if (FCurrentRecord != -1) {
      FCurrentRecord -= delta;
      if (FCurrentRecord < 0 || FCurrentRecord >= value) FCurrentRecord = -1;
    }
    FRecordCount = std::min(FRecordCount - delta, value);
    AdjustLinkFirstRecords(-delta);
  }
  SetBufListSize(value);
  FBufferCount = value;
  GetNextRecords();
  if (growing && FRecordCount > 0 && FRecordCount < FBufferCount) {
    // At the end of the data: fill the window with earlier records.
    int before = FActiveRecord;
    // GetPriorRecord raises FActiveRecord once for each record added at the front, so the
    // difference is exactly how far the links' windows must shift.
    GetPriorRecords();
    AdjustLinkFirstRecords(FActiveRecord - before);
  }
  // Every window must again lie inside the ring and hold the active record.
  for (TDataSource* ds : FDataSources) {
    for (TDataLink* link : ds->FDataLinks) {
      int unused;
      if (link->FActive) link->AdjustWindow(0, unused);
    }
  }
}

// Only the pointers are rotated; no record data is copied. For example, [A,B,C,D] with a move from
// 0 to 3 gives [B,C,D,A].
void TDataSet::MoveBuffer(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  TRecordBuffer b = FBuffers[curIndex];
  if (curIndex < newIndex) {
    std::move(FBuffers.begin() + curIndex + 1, FBuffers.begin() + newIndex + 1, FBuffers.begin() + curIndex);
  } else {
    std::move_backward(FBuffers.begin() + newIndex, FBuffers.begin() + curIndex, FBuffers.begin() + curIndex + 1);
  }
  FBuffers[newIndex] = b;
}

// The state after exactly one record has been fetched into index 0.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// An empty window has both BOF and EOF set.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Moves the underlying cursor to the buffer's record according to its bookmark flag. BOF and EOF
// placeholders send the cursor to the ends instead. Nothing happens when the cursor is already on
// that index.
void TDataSet::SetCurrentRecord(int index) {
  if (FCurrentRecord == index) return;
  TRecordBuffer b = FBuffers[index];
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(b); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// The cursor is put on the last buffered record, and the next record is fetched into the spare
// slot. With room left, the count grows. With a full window, the oldest buffer moves to the spare
// position, so the window scrolls by one while FActiveRecord keeps its index.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // The cursor stands on the record an inserted buffer was put before,
    // which is the next one.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfInserted)
      mode = gmCurrent;
  }
  bool ok = GetRecord(FBuffers[FRecordCount], mode, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
      ++FRecordCount;
    } else {
      MoveBuffer(0, FRecordCount);
    }
    FCurrentRecord = FRecordCount - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// The new record is always rotated to index 0. With room left, both the count and the active index
// grow, because every buffer shifted up. With a full window, the last record falls into the spare
// slot.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  bool ok = GetRecord(FBuffers[FRecordCount], gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Fills the window until it is full or the data runs out, and returns how many records were
// fetched.
int TDataSet::GetNextRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

// With rmExact, the cursor's current record must be fetchable or an error is raised. Otherwise
// current, next and prior are tried in that order, and failing all three empties the window. The
// fetched record then becomes the only buffered record at index 0. Up to count earlier records are
// added in front of it, either to keep the old active index or, with rmCenter and 5 buffers, 2
// before it. The window is then filled forward, and backward again if the data ended.
void TDataSet::Resync(TResyncMode mode) {
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(TempBuffer(), gmCurrent, true) != grOK) DatabaseError(SRecordNotFound);
  } else if (GetRecord(TempBuffer(), gmCurrent, false) != grOK &&
             GetRecord(TempBuffer(), gmNext, false) != grOK &&
             GetRecord(TempBuffer(), gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  int count = (mode & rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    // The change event is sent even on failure, so links repaint whatever the window now holds.
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// --- Navigation ---

void TDataSet::First() {
  // GetNextRecord's ActivateBuffers clears FBOF, so it is set again after the fetch.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Mirrors First: the window is filled backward from the end, and FEOF is set again after the
// fetch.
void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Returns the signed distance actually moved. Inside the window only the index changes. At the
// edge a record is fetched, and scroll counts how far the buffer contents shifted: -1 per forward
// fetch into a full window, +1 per backward fetch. For example, a full 3-buffer window at index 2
// with MoveBy(2) fetches twice, giving scroll -2 and result 2. Moving forward at EOF, or backward
// at BOF, does nothing.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    // How far the buffer contents moved, for the links' windows.
    int scroll = 0;
    try {
      while (distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          int shift = FRecordCount < FBufferCount ? 0 : 1;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          scroll -= shift;
          FActiveRecord = FRecordCount - 1;
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          scroll += 1;
          FActiveRecord = 0;
        }
        ++distance;
        --result;
      }
    } catch (...) {
      DataEvent(deDataSetScroll, scroll);
      throw;
    }
    DataEvent(deDataSetScroll, scroll);
    DoAfterScroll();
  }
  return result;
}

// --- Editing ---

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (FModified) Post();
      else Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

// deUpdateRecord asks the links to write their values into the record.
void TDataSet::UpdateRecord() {
  if (!IsEditMode(FState)) DatabaseError(SNotEditing);
  DataEvent(deUpdateRecord, 0);
}

// The cursor is repositioned before each attempt. Only EDatabaseError reaches the handler. daFail
// rethrows, daAbort calls Abort, and any other action loops to try again.
void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*operation)();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

// bfInserted may be overwritten by Insert or Append with the position the record stands at.
void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
}

// If OnNewRecord throws, the new record is dropped and the window rebuilt in browse state.
// FModified is cleared after the handler, so defaults it sets do not count as changes.
void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The bookmark is taken before the buffers move, while the active buffer is still the record the
  // insert goes before.
  TBookmark oldCurrent = GetBookmark();
  // The spare slot moves into the active position and pushes later records down. In a full window
  // the last record falls into the spare slot.
  MoveBuffer(FRecordCount, FActiveRecord);
  // The buffers moved under the cursor's index.
  CursorPosChanged();
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  // The new buffer carries the bookmark of the record it precedes. It is flagged BOF in an empty
  // dataset and EOF when no bookmark was available.
  if (FRecordCount == 0 || oldCurrent.empty()) SetBookmarkFlag(b, FRecordCount == 0 ? bfBOF : bfEOF);
  else SetBookmarkData(b, oldCurrent.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  InternalInsert();
  EndInsertAppend();
}

// The window is rebuilt with the new record at index 0 flagged EOF. Earlier records are then
// fetched in front of it, and GetPriorRecord raises FActiveRecord each time, so the new record
// stays active.
void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer b = FBuffers[0];
  InitRecord(b);
  SetBookmarkFlag(b, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

// Does nothing while already editing or inserting, and turns into Insert on an empty dataset.
void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::Post() {
  // Links flush their values first; any state other than edit or insert then returns without
  // posting.
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Scroll events fire only when cancelling an insert, because the inserted row leaves the window.
  bool scrollEvents = FState == dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  DoAfterCancel();
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting a pending insert or key means cancelling it.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(SDataSetEmpty);
  CheckCanModify();
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  DoAfterRefresh();
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
  // Values are assigned by field position. Extra values are ignored, and fields beyond the last
  // value keep their contents.
  size_t n = std::min(values.size(), static_cast<size_t>(FFields.GetCount()));
  for (size_t i = 0; i < n; ++i) FFields[static_cast<int>(i)]->SetValue(values[i]);
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  Insert();
  SetFields(values);
  Post();
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  SetFields(values);
  Post();
}

// Reinitialises the active buffer. Calculated fields are recomputed everywhere except in set-key
// mode.
void TDataSet::ClearFields() {
  if (!IsEditMode(FState)) DatabaseError(SNotEditing);
  FreeFieldBuffers();
  InternalInitRecord(ActiveBuffer());
  if (FState != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

// --- Bookmarks ---

bool TDataSet::BookmarkAvailable() {
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  if (!BookmarkAvailable()) return TBookmark();
  TBookmark b(static_cast<size_t>(GetBookmarkSize()));
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark is ignored. Otherwise the target record must exist, and it lands centred in
  // the window.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts after a non-empty one, and two empty ones compare equal. For example,
  // an empty a with a non-empty b gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

// Reports every bookmark as invalid.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// --- Controls ---

void TDataSet::DisableControls() {
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

// Surplus calls at zero are ignored, and only the call that brings the count to zero notifies.
// deUpdateState goes out if the state changed, then the pending event if the dataset was open both
// before and now.
void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount != 0) return;
  if (FDisableState != FState) DataEvent(deUpdateState, 0);
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
}

// Each change in the set of sources resizes the window to what the remaining links want.
void TDataSet::AddDataSource(TDataSource* dataSource) {
  FDataSources.push_back(dataSource);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* dataSource) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), dataSource), FDataSources.end());
  UpdateBufferCount();
}

// Follows the master chain through each dataset's own source and reports whether this dataset
// appears on it. The guard ends the walk after 1000 steps, so a cycle that does not include this
// dataset cannot loop forever.
bool TDataSet::IsLinkedTo(TDataSource* dataSource) const {
  int guard = 0;
  while (dataSource != nullptr && guard++ < 1000) {
    TDataSet* ds = dataSource->GetDataSet();
    if (ds == nullptr) break;
    if (ds == this) return true;
    dataSource = ds->GetDataSource();
  }
  return false;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  TField* changed = nullptr;
  switch (event) {
    // Only data and internal-calc field changes mark the record modified.
    case deFieldChange:
      changed = reinterpret_cast<TField*>(info);
      if (changed != nullptr &&
          (changed->GetFieldKind() == fkData || changed->GetFieldKind() == fkInternalCalc))
        FModified = true;
      UpdateCalcFields();
      break;
    case dePropertyChange: FFieldDefs.SetUpdated(false); break;
    default: break;
  }
  if (!ControlsDisabled() && FState != dsBlockRead) {
    // Sources are iterated over a copy, and each one is checked as still attached, because a
    // handler may detach sources during the loop.
    std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* ds : sources)
      if (std::find(FDataSources.begin(), FDataSources.end(), ds) != FDataSources.end())
        ds->DataEvent(event, info);
  } else if ((event == deUpdateState && FState == dsInactive) || event == deLayoutChange) {
    FEnableEvent = deLayoutChange;
  }
  // The field's OnChange fires even when controls are disabled.
  if (changed != nullptr && changed->OnChange) changed->OnChange(changed);
}

// --- Searching and filters ---

void TDataSet::InternalHandleException() { HandleApplicationException(std::current_exception()); }

// A handler exception rejects the record and goes to the application handler. If that handler
// rethrows, the buffer and state are restored before the exception propagates. FFilterBuffer is
// saved rather than cleared, so nested calls restore the outer buffer.
bool TDataSet::RecordFilter(TRecordBuffer buffer) {
  if (!OnFilterRecord) return true;
  bool accept = true;
  TDataSetState saved = SetTempState(dsFilter);
  TRecordBuffer savedBuffer = FFilterBuffer;
  FFilterBuffer = buffer;
  try {
    OnFilterRecord(this, accept);
  } catch (...) {
    accept = false;
    try {
      InternalHandleException();
    } catch (...) {
      FFilterBuffer = savedBuffer;
      RestoreState(saved);
      throw;
    }
  }
  FFilterBuffer = savedBuffer;
  RestoreState(saved);
  return accept;
}

// Scans the underlying cursor through the scratch buffer without touching the window. The match
// predicate reads fields via dsFilter and FFilterBuffer. Without restart, the scan begins after
// the active record, since UpdateCursorPos puts the cursor there first.
bool TDataSet::ScanRecords(const std::function<bool()>& match, bool restart, bool goForward) {
  UpdateCursorPos();
  CursorPosChanged();
  if (restart) {
    if (goForward) InternalFirst();
    else InternalLast();
  }
  TRecordBuffer buffer = TempBuffer();
  TDataSetState saved = SetTempState(dsFilter);
  TRecordBuffer savedBuffer = FFilterBuffer;
  FFilterBuffer = buffer;
  bool found = false;
  try {
    while (GetRecord(buffer, goForward ? gmNext : gmPrior, true) == grOK) {
      if (match()) {
        found = true;
        break;
      }
    }
  } catch (...) {
    FFilterBuffer = savedBuffer;
    RestoreState(saved);
    throw;
  }
  FFilterBuffer = savedBuffer;
  RestoreState(saved);
  return found;
}

// A null key matches only a null field. Text fields compare as strings, and a partial key
// truncates the field value to the key length, so "Smithson" against key "Smith" matches. Other
// fields compare as variants, and a conversion error counts as no match. Callers ensure values has
// one entry per field.
bool TDataSet::MatchesKey(const std::vector<TField*>& fields, const std::vector<TVariant>& values,
                          TLocateOptions options) {
  for (size_t i = 0; i < fields.size(); ++i) {
    TField* f = fields[i];
    const TVariant& key = values[i];
    if (key.IsNull()) {
      if (!f->GetIsNull()) return false;
      continue;
    }
    if (f->GetIsNull()) return false;
    if (IsTextField(f)) {
      std::string v = f->GetAsString();
      std::string k = key.AsString();
      if ((options & loPartialKey) && v.size() > k.size()) v.resize(k.size());
      if (!((options & loCaseInsensitive) ? SameText(v, k) : v == k)) return false;
    } else {
      try {
        if (f->GetValue() != key) return false;
      } catch (const EConvertError&) {
        return false;
      }
    }
  }
  return true;
}

bool TDataSet::Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                      TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  if (fields.empty()) DatabaseError(SNoLocateFields);
  if (fields.size() != keyValues.size()) DatabaseError(SLocateValueCount);
  bool found = ScanRecords([&] { return MatchesKey(fields, keyValues, options); }, true, true);
  if (found) {
    TBookmark b(static_cast<size_t>(GetBookmarkSize()));
    // The bookmark is read from the scratch buffer, which holds the matching record after the
    // scan.
    GetBookmarkData(TempBuffer(), b.data());
    DoBeforeScroll();
    InternalGotoBookmark(b);
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

// Leaves the window where it was. Matching is exact and case-sensitive. Result values are copied
// inside the predicate while dsFilter still points field reads at the scratch buffer. Without a
// match, every entry stays a default TVariant.
std::vector<TVariant> TDataSet::Lookup(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                                       const std::string& resultFields) {
  CheckBrowseMode();
  std::vector<TField*> fields, results;
  GetFieldList(fields, keyFields);
  GetFieldList(results, resultFields);
  if (fields.empty()) DatabaseError(SNoLocateFields);
  if (fields.size() != keyValues.size()) DatabaseError(SLocateValueCount);
  std::vector<TVariant> values(results.size());
  ScanRecords(
      [&] {
        if (!MatchesKey(fields, keyValues, 0)) return false;
        for (size_t i = 0; i < results.size(); ++i) values[i] = results[i]->GetValue();
        return true;
      },
      true, true);
  return values;
}

// These setters only store the value; nothing is refiltered here.
void TDataSet::SetFilter(const std::string& text) { FFilterText = text; }

void TDataSet::SetFiltered(bool value) { FFiltered = value; }

void TDataSet::SetFilterOptions(TFilterOptions value) { FFilterOptions = value; }

bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  SetFound(false);
  // With FFiltered set, the predicate accepts the first record reached; otherwise RecordFilter
  // decides.
  bool found = ScanRecords([&] { return FFiltered || RecordFilter(TempBuffer()); }, restart, goForward);
  if (found) {
    TBookmark b(static_cast<size_t>(GetBookmarkSize()));
    GetBookmarkData(TempBuffer(), b.data());
    DoBeforeScroll();
    InternalGotoBookmark(b);
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    SetFound(true);
  }
  return found;
}

// FindFirst and FindLast restart from an end of the data, while FindNext and FindPrior continue
// from the active record.
bool TDataSet::FindFirst() { return FindRecord(true, true); }
bool TDataSet::FindNext() { return FindRecord(false, true); }
bool TDataSet::FindPrior() { return FindRecord(false, false); }
bool TDataSet::FindLast() { return FindRecord(true, false); }

// --- Events ---

void TDataSet::DoBeforeOpen() { if (BeforeOpen) BeforeOpen(this); }
void TDataSet::DoAfterOpen() { if (AfterOpen) AfterOpen(this); }
void TDataSet::DoBeforeClose() { if (BeforeClose) BeforeClose(this); }
void TDataSet::DoAfterClose() { if (AfterClose) AfterClose(this); }
void TDataSet::DoBeforeInsert() { if (BeforeInsert) BeforeInsert(this); }
void TDataSet::DoAfterInsert() { if (AfterInsert) AfterInsert(this); }
void TDataSet::DoBeforeEdit() { if (BeforeEdit) BeforeEdit(this); }
void TDataSet::DoAfterEdit() { if (AfterEdit) AfterEdit(this); }
void TDataSet::DoBeforePost() { if (BeforePost) BeforePost(this); }
void TDataSet::DoAfterPost() { if (AfterPost) AfterPost(this); }
void TDataSet::DoBeforeCancel() { if (BeforeCancel) BeforeCancel(this); }
void TDataSet::DoAfterCancel() { if (AfterCancel) AfterCancel(this); }
void TDataSet::DoBeforeDelete() { if (BeforeDelete) BeforeDelete(this); }
void TDataSet::DoAfterDelete() { if (AfterDelete) AfterDelete(this); }
void TDataSet::DoBeforeScroll() { if (BeforeScroll) BeforeScroll(this); }
void TDataSet::DoAfterScroll() { if (AfterScroll) AfterScroll(this); }
void TDataSet::DoBeforeRefresh() { if (BeforeRefresh) BeforeRefresh(this); }
void TDataSet::DoAfterRefresh() { if (AfterRefresh) AfterRefresh(this); }
void TDataSet::DoOnCalcFields() { if (OnCalcFields) OnCalcFields(this); }
void TDataSet::DoOnNewRecord() { if (OnNewRecord) OnNewRecord(this); }

}  // namespace tarnex
