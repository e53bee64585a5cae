#include "components/tarnextb/tarnex_dataset.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "components/tarnextb/engine_component.h"
#include "components/tarnextb/field_mapping.h"
#include "components/tarnextb/record_object.h"
#include "components/tarnextb/tb_consts.h"
#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexlb/locale.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

namespace {

std::string_view ZeroTerminated(const uint8_t* data, size_t capacity) {
  const char* text = reinterpret_cast<const char*>(data);
  return std::string_view(text, strnlen(text, capacity));
}

}  // namespace

TTARNEXDataSet::~TTARNEXDataSet() = default;

// ------------------------------------------------------------------- open

void TTARNEXDataSet::InternalOpen() {
  CreateHandle();
  if (FHandle == nullptr || !FHandle->IsOpen()) DatabaseError(SHandleError);
  FRecordSize = FHandle->GetRecordSize();
  // Room for the bookmark of any index the cursor may switch to, also one
  // added while the table is open.
  FBookmarkCapacity = MAX_KEYLEN;
  InternalInitFieldDefs();
  if (GetDefaultFields()) CreateFields();
  BindFields(true);
  SetupFields();
  FOldRecord.assign(static_cast<size_t>(FRecordSize), 0);
  for (TKeyBuffer& k : FKeyBuffers) {
    k.Record.assign(static_cast<size_t>(FRecordSize), 0);
    InitKeyBuffer(k);
  }
  FKeyBuffer = nullptr;
  FHandle->SetReadAheadRecords(FLocalReadSize);
  OpenComplete();
  if (GetFiltered()) ActivateFilters();
  FHandle->SetToBegin();
}

void TTARNEXDataSet::InternalClose() {
  if (FHandle != nullptr) {
    try {
      FHandle->CancelRecord();
    } catch (...) {
      // The cursor closes below, which releases its locks as well.
    }
  }
  FFiltersActive = false;
  DestroyHandle();
  FHandle = nullptr;
  FOldRecord.clear();
  FOldValid = false;
  FCopyRecord.clear();
  for (TKeyBuffer& k : FKeyBuffers) k = TKeyBuffer();
  FKeyBuffer = nullptr;
}

void TTARNEXDataSet::DoBeforeClose() {
  if (GetState() == dsEdit || GetState() == dsInsert) Cancel();
  TDataSet::DoBeforeClose();
}

size_t TTARNEXDataSet::GetRecordBufferSize() { return BookmarkOffset() + static_cast<size_t>(FBookmarkCapacity); }

bool TTARNEXDataSet::GetCanModify() { return FHandle != nullptr && !FHandle->GetReadOnly(); }

void TTARNEXDataSet::SetRemoteReadSize(int value) {
  if (value > 0) FRemoteReadSize = value;
}

void TTARNEXDataSet::SetLocalReadSize(int value) {
  if (value <= 0) return;
  FLocalReadSize = value;
  if (FHandle != nullptr) FHandle->SetReadAheadRecords(value);
}

// --------------------------------------------------------------- fetching

void TTARNEXDataSet::FillRecordInfo(TRecordBuffer buffer) {
  PutInt32(buffer + InfoOffset(), static_cast<int32_t>(FHandle->GetRecordNumber()));
  buffer[InfoOffset() + 4] = bfCurrent;
  FHandle->GetBookmark(buffer + BookmarkOffset());
}

bool TTARNEXDataSet::PassesRecordFilter(TRecordBuffer buffer) {
  auto start = std::chrono::steady_clock::now();
  bool accept = RecordFilter(buffer);
  FFilterExecutionTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return accept;
}

TGetResult TTARNEXDataSet::GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) {
  if (!IsCursorOpen()) return grError;
  bool handlerFilter = GetFiltered() && OnFilterRecord;
  // Filling the buffers reads at least as many records at once as there are.
  if (getMode != gmCurrent) FHandle->SetReadAheadRecords(std::max(FLocalReadSize, GetBufferCount()));
  TGetMode mode = getMode;
  // A current record the handler rejects gives the next one that passes,
  // or else the one before, as the cursor does with its own filters.
  bool fromCurrent = false;
  for (;;) {
    int code;
    try {
      switch (mode) {
        case gmCurrent: code = FHandle->GetCurrentRecord(buffer); break;
        case gmNext: code = FHandle->GetNextRecord(buffer); break;
        default: code = FHandle->GetPriorRecord(buffer); break;
      }
    } catch (const ETARNEXEngineError& e) {
      if (doCheck) throw;
      code = e.ErrorCode;
    }
    if (code == 0) {
      GetCalcFields(buffer);
      if (handlerFilter && !PassesRecordFilter(buffer)) {
        if (mode == gmCurrent) {
          fromCurrent = true;
          mode = gmNext;
        }
        continue;
      }
      FillRecordInfo(buffer);
      return grOK;
    }
    if (fromCurrent && code == TARNEX_EOF && mode == gmNext) {
      mode = gmPrior;
      continue;
    }
    std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
    if (fromCurrent) code = TARNEX_NOCURRREC;
    if (code == TARNEX_BOF) return grBOF;
    if (code == TARNEX_EOF) return grEOF;
    if (doCheck) FHandle->CheckError(code);
    return grError;
  }
}

void TTARNEXDataSet::InternalFirst() { FHandle->SetToBegin(); }

void TTARNEXDataSet::InternalLast() { FHandle->SetToEnd(); }

void TTARNEXDataSet::InternalSetToRecord(TRecordBuffer buffer) { FHandle->SetToBookmark(buffer + BookmarkOffset(), true); }

void TTARNEXDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  if (static_cast<int>(bookmark.size()) != GetBookmarkSize() || !FHandle->SetToBookmark(bookmark.data()))
    FHandle->RaiseError(TARNEX_RECNOTFOUND);
}

int TTARNEXDataSet::GetBookmarkSize() {
  int size = FHandle != nullptr ? FHandle->GetBookmarkSize() : 0;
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
  if (FiltersInEffect()) {
    if (!Engine()->GetFilterRecordCounts()) return FHandle->GetTotalRecordCount();
    return CountFilteredRecords();
  }
  return static_cast<int>(FHandle->GetRecordCount());
}

int TTARNEXDataSet::GetFilterRecordCount() {
  CheckActive();
  return FiltersInEffect() ? CountFilteredRecords() : static_cast<int>(FHandle->GetRecordCount());
}

int TTARNEXDataSet::CountFilteredRecords() {
  UpdateCursorPos();
  CursorPosChanged();
  std::vector<uint8_t> scratch(GetRecordBufferSize(), 0);
  int count = 0;
  FHandle->SetToBegin();
  while (FHandle->GetNextRecord(scratch.data()) == 0) {
    GetCalcFields(scratch.data());
    if (PassesRecordFilter(scratch.data())) ++count;
  }
  return count;
}

int TTARNEXDataSet::GetRecNo() {
  CheckActive();
  if (IsEmpty() || (GetState() != dsBrowse && GetState() != dsEdit)) return -1;
  return GetInt32(ActiveBuffer() + InfoOffset());
}

void TTARNEXDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  if (!FHandle->SetToRecordNumber(value)) {
    Resync(0);
    return;
  }
  Resync(rmCenter);
  DoAfterScroll();
}

bool TTARNEXDataSet::IsSequenced() {
  // Filtered counts are either the table's whole count or read by a scan,
  // and record numbers do not follow the filters: neither is exact.
  return !FiltersInEffect();
}

int TTARNEXDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty() || FHandle == nullptr) return TDataSet::CompareBookmarks(a, b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return FHandle->CompareBookmarks(a.data(), b.data());
}

bool TTARNEXDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!IsCursorOpen() || bookmark.empty() || static_cast<int>(bookmark.size()) != GetBookmarkSize()) return false;
  CursorPosChanged();
  return FHandle->SetToBookmark(bookmark.data());
}

// ---------------------------------------------------------------- editing

void TTARNEXDataSet::InternalInitRecord(TRecordBuffer buffer) { FHandle->InitRecord(buffer); }

void TTARNEXDataSet::DoBeforeInsert() {
  FCopyRecord.clear();
  if (FCopyOnAppend && !IsEmpty())
    FCopyRecord.assign(ActiveBuffer(), ActiveBuffer() + FRecordSize);
  TTARNEXBaseDataSet::DoBeforeInsert();
}

void TTARNEXDataSet::InternalInsert() {
  if (FCopyRecord.empty()) return;
  // The new record starts with the current one's values, except those the
  // engine assigns.
  uint8_t* target = ActiveBuffer();
  for (int i = 1; i <= FHandle->GetFieldCount(); ++i) {
    const TTARNEXFieldDefinition* f = FHandle->GetFieldDefinitionByPos(i);
    if (f == nullptr || f->Hidden || f->IsBlob() || (f->DataType == TYPE_INT32 && f->SubType == SUBTYPE_AUTOINC))
      continue;
    std::memcpy(target + f->Offset, FCopyRecord.data() + f->Offset, f->DataSize + 1u);
  }
  FCopyRecord.clear();
}

void TTARNEXDataSet::InternalEdit() {
  int code = FHandle->GetCurrentRecord(ActiveBuffer(), true);
  std::memcpy(FOldRecord.data(), ActiveBuffer(), FOldRecord.size());
  if (code != 0) FHandle->CheckError(code);
  FOldValid = true;
}

void TTARNEXDataSet::InternalPost() {
  TTARNEXBaseDataSet::InternalPost();
  if (GetState() == dsEdit) FHandle->ModifyRecord(ActiveBuffer(), true, false, true);
  else FHandle->AppendRecord(ActiveBuffer(), true);
  FOldValid = false;
}

void TTARNEXDataSet::InternalCancel() {
  try {
    if (GetState() == dsEdit) FHandle->CancelRecord();
    // Blobs written for the record are dropped with it.
    FHandle->CancelAllBlobs(ActiveBuffer());
  } catch (...) {
    if (!HasState(csDestroying)) throw;
  }
  FOldValid = false;
}

void TTARNEXDataSet::InternalDelete() {
  std::memcpy(FOldRecord.data(), ActiveBuffer(), FOldRecord.size());
  FHandle->CancelRecord();
  FHandle->CancelAllBlobs(ActiveBuffer());
  FreeFieldBuffers();
  FHandle->DeleteRecord(ActiveBuffer(), true);
}

void TTARNEXDataSet::InternalRefresh() { FHandle->Refresh(); }

void TTARNEXDataSet::Post() {
  if (GetState() != dsSetKey) {
    TTARNEXBaseDataSet::Post();
    return;
  }
  DataEvent(deCheckBrowseMode, 0);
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
  if (it != fields.end()) FKeyBuffer->FieldCount = std::max(FKeyBuffer->FieldCount, static_cast<int>(it - fields.begin()) + 1);
}

void TTARNEXDataSet::InitKeyBuffer(TKeyBuffer& buffer) {
  buffer.Modified = false;
  buffer.FieldCount = 0;
  if (FHandle != nullptr) FHandle->ClearRecord(buffer.Record.data());
  else std::fill(buffer.Record.begin(), buffer.Record.end(), 0);
}

void TTARNEXDataSet::SetKeyBuffer(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  FKeyBufferIndex = index;
  FKeyBuffer = &FKeyBuffers[index];
  FKeyBuffers[kiSave] = *FKeyBuffer;
  if (clear) InitKeyBuffer(*FKeyBuffer);
  SetState(dsSetKey);
  SetModified(FKeyBuffer->Modified);
  DataEvent(deDataSetChange, 0);
}

void TTARNEXDataSet::SetKeyFields(TKeyIndex index, const std::vector<TField*>& fields,
                                  const std::vector<TVariant>& values) {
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
    FKeyBuffer = savedBuffer;
    throw;
  }
  RestoreState(saved);
  FKeyBuffer = savedBuffer;
  buffer.FieldCount = static_cast<int>(std::min(values.size(), fields.size()));
  buffer.Modified = true;
}

bool TTARNEXDataSet::SetCursorRange() {
  TKeyBuffer& start = FKeyBuffers[kiRangeStart];
  TKeyBuffer& end = FKeyBuffers[kiRangeEnd];
  TKeyBuffer& curStart = FKeyBuffers[kiCurRangeStart];
  TKeyBuffer& curEnd = FKeyBuffers[kiCurRangeEnd];
  auto same = [](const TKeyBuffer& a, const TKeyBuffer& b) {
    return a.Modified == b.Modified && a.FieldCount == b.FieldCount && a.Record == b.Record;
  };
  if (FHandle->GetRangeInEffect() && same(start, curStart) && same(end, curEnd)) return false;
  if (!start.Modified && !end.Modified) return ResetCursorRange();
  FHandle->SetRange(start.Modified ? start.Record.data() : nullptr, start.FieldCount,
                    end.Modified ? end.Record.data() : nullptr, end.FieldCount);
  curStart = start;
  curEnd = end;
  return true;
}

bool TTARNEXDataSet::ResetCursorRange() {
  bool had = FHandle->GetRangeInEffect();
  if (had) FHandle->CancelRange();
  for (TKeyIndex k : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd}) InitKeyBuffer(FKeyBuffers[k]);
  return had;
}

// ------------------------------------------------------------------ filters

bool TTARNEXDataSet::FiltersInEffect() const {
  return GetFiltered() && (static_cast<bool>(OnFilterRecord) || !GetFilter().empty());
}

void TTARNEXDataSet::ActivateFilters() {
  // Expression filters are evaluated by the engine's cursor filters.
  if (!GetFilter().empty()) DatabaseErrorFmt(SNotAvailable, {"Filter expressions"});
  FFiltersActive = true;
}

void TTARNEXDataSet::DeactivateFilters() { FFiltersActive = false; }

void TTARNEXDataSet::SetFilter(const std::string& text) {
  if (text == GetFilter()) return;
  if (GetActive()) {
    CheckBrowseMode();
    std::string old = GetFilter();
    TTARNEXBaseDataSet::SetFilter(text);
    if (GetFiltered()) {
      try {
        ActivateFilters();
      } catch (...) {
        TTARNEXBaseDataSet::SetFilter(old);
        throw;
      }
    }
    First();
    return;
  }
  TTARNEXBaseDataSet::SetFilter(text);
}

void TTARNEXDataSet::SetFiltered(bool value) {
  if (value == GetFiltered()) return;
  if (GetActive()) {
    CheckBrowseMode();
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
  TTARNEXBaseDataSet::SetFilterOptions(value);
  if (GetActive()) {
    CheckBrowseMode();
    if (GetFiltered()) ActivateFilters();
    First();
  }
}

bool TTARNEXDataSet::FindRecord(bool restart, bool goForward) {
  // The one-step filter needs the expression filters of the cursor.
  if (!GetFiltered() && !GetFilter().empty()) DatabaseErrorFmt(SNotAvailable, {"Filter expressions"});
  return TTARNEXBaseDataSet::FindRecord(restart, goForward);
}

// ------------------------------------------------------------------ locate

struct TTARNEXDataSet::TLocateKey {
  std::vector<const TTARNEXFieldDefinition*> Fields;
  std::vector<uint8_t> Record;
  bool CaseInsensitive = false;
  bool Partial = false;
};

void TTARNEXDataSet::PrepareLocate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                                   TLocateOptions options, TLocateKey& key) {
  CheckBrowseMode();
  std::vector<std::string> names = SplitFieldNames(keyFields);
  if (names.empty()) DatabaseError(SNoLocateFields);
  if (names.size() > static_cast<size_t>(MAX_NUM_FLDSINKEY)) DatabaseError(STooManyLocateFields);
  std::vector<TField*> fields;
  for (const std::string& name : names) {
    TField* f = FieldByName(name);
    if (f->GetIsBlob()) DatabaseErrorFmt(SBlobLocate, {f->GetDisplayName()});
    fields.push_back(f);
  }
  if (fields.size() != keyValues.size()) DatabaseError(SLocateValueCount);
  for (TField* f : fields) {
    const TTARNEXFieldDefinition* def = EngineField(f);
    if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {f->GetFieldName()});
    key.Fields.push_back(def);
  }
  key.Record.assign(GetRecordBufferSize(), 0);
  FHandle->ClearRecord(key.Record.data());
  key.CaseInsensitive = (options & loCaseInsensitive) != 0;
  key.Partial = (options & loPartialKey) != 0 && key.Fields.back()->DataType == TYPE_ZSTRING;
  // The values go through the fields' own conversions; a partial text keeps
  // its trailing blanks.
  TRecordBuffer savedFilter = FFilterBuffer;
  TDataSetState saved = SetTempState(dsFilter);
  FFilterBuffer = key.Record.data();
  FHandle->SetSuppressFieldTrimming(key.Partial);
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
}

bool TTARNEXDataSet::MatchesLocateKey(const TLocateKey& key, const uint8_t* record) const {
  int32_t locale = FHandle->GetLocaleID();
  for (size_t i = 0; i < key.Fields.size(); ++i) {
    const TTARNEXFieldDefinition* f = key.Fields[i];
    const uint8_t* have = record + f->Offset;
    const uint8_t* want = key.Record.data() + f->Offset;
    if (want[0] == 0) {
      if (have[0] != 0) return false;
      continue;
    }
    if (have[0] == 0) return false;
    if (f->DataType == TYPE_ZSTRING) {
      std::string_view a = ZeroTerminated(have + 1, f->DataSize);
      std::string_view b = ZeroTerminated(want + 1, f->DataSize);
      bool last = i + 1 == key.Fields.size();
      int cmp = key.Partial && last ? LocaleComparePrefix(locale, a, b, b.size(), key.CaseInsensitive)
                                    : LocaleCompareText(locale, a, b, key.CaseInsensitive);
      if (cmp != CMP_EQUAL) return false;
    } else if (f->DataType == TYPE_BOOL) {
      if ((GetUInt16(have + 1) != 0) != (GetUInt16(want + 1) != 0)) return false;
    } else if (std::memcmp(have + 1, want + 1, f->DataSize) != 0) {
      return false;
    }
  }
  return true;
}

bool TTARNEXDataSet::Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                            TLocateOptions options) {
  TLocateKey key;
  PrepareLocate(keyFields, keyValues, options, key);
  bool found = ScanRecords([&] { return MatchesLocateKey(key, TempBuffer()); }, true, true);
  if (!found) return false;
  TBookmark bookmark(static_cast<size_t>(GetBookmarkSize()));
  GetBookmarkData(TempBuffer(), bookmark.data());
  DoBeforeScroll();
  try {
    InternalGotoBookmark(bookmark);
    Resync(rmExact | rmCenter);
  } catch (const ETARNEXEngineError& e) {
    // Gone meanwhile.
    if (e.ErrorCode == TARNEX_NOCURRREC || e.ErrorCode == TARNEX_RECNOTFOUND) {
      Resync(0);
      return false;
    }
    throw;
  }
  DoAfterScroll();
  return true;
}

std::vector<TVariant> TTARNEXDataSet::Lookup(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                                             const std::string& resultFields) {
  TLocateKey key;
  PrepareLocate(keyFields, keyValues, 0, key);
  std::vector<TField*> results;
  GetFieldList(results, resultFields);
  std::vector<TVariant> values(results.size());
  ScanRecords(
      [&] {
        if (!MatchesLocateKey(key, TempBuffer())) return false;
        for (size_t i = 0; i < results.size(); ++i) values[i] = results[i]->GetValue();
        return true;
      },
      true, true);
  return values;
}

// ----------------------------------------------------------- other records

void TTARNEXDataSet::FlushBuffers() {
  CheckActive();
  if (FHandle->GetExclusive() && !FHandle->GetInTransaction()) FHandle->FlushBuffers(true);
  FHandle->FlushOSBuffers();
}

int32_t TTARNEXDataSet::GetRecordID() {
  CheckActive();
  TRecordBuffer record = TTARNEXBaseDataSet::GetActiveRecordBuffer();
  return record != nullptr ? GetInt32(record + RECORD_ID_OFFSET) : 0;
}

std::string TTARNEXDataSet::GetRecordHash() {
  CheckActive();
  TRecordBuffer record = TTARNEXBaseDataSet::GetActiveRecordBuffer();
  return record != nullptr ? tb::RecordHashText(record) : std::string();
}

void TTARNEXDataSet::ImportTable(const std::string&, char, bool) {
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
