/*
 * Implements data sources and data links. A dataset passes events to its data source, which drops
 * them while inactive and relays them to each attached link; a link turns deUpdateState into
 * Active and Editing changes and scroll events into window moves before calling its virtual hooks.
 * Source and link point at each other: AddDataLink and RemoveDataLink keep FDataLinks and
 * FDataSource in step and ask the dataset to update its buffers. Field links follow one named
 * field; master links watch the named master fields and call OnMasterChange or OnMasterDisable for
 * the detail.
 */
#include "platform/dataset/data_link.h"

#include <algorithm>

#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

namespace {

template <class T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// --- TDataSource ---

TDataSource::~TDataSource() {
  // Destroying sets csDestroying first, so SetState below skips OnStateChange and OnDataChange;
  // each SetDataSource(nullptr) removes the last link from FDataLinks, which ends the loop.
  Destroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // Refused when dataSet already follows this source through its masters, as linking back would
  // form a loop.
  if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseError(SCircularDataLink);
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
  FDataSet = dataSet;
  if (FDataSet != nullptr) FDataSet->AddDataSource(this);
  // Called after the switch, so the links hear the new dataset's state.
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  FEnabled = value;
  UpdateState();
}

void TDataSource::Edit() {
  // Only a dataset in browse mode is asked to edit.
  if (FAutoEdit && FState == dsBrowse && FDataSet != nullptr) FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
  // A master chain is short; the bound only guards against a loop made
  // outside the checks.
  int guard = 0;
  // Example: dataset B shown through this source S gives B's source S at the first step, so
  // S.IsLinkedTo(B) is true.
  while (dataSet != nullptr && guard++ < 1000) {
    TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) break;
    if (source == this) return true;
    dataSet = source->GetDataSet();
  }
  return false;
}

void TDataSource::AddDataLink(TDataLink* link) {
  FDataLinks.push_back(link);
  link->FDataSource = this;
  // The dataset's buffer count follows its links' windows, so every attach asks it again.
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  // FDataSource is cleared before UpdateState, so the link turns inactive and not editing.
  link->FDataSource = nullptr;
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
  link->UpdateState();
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // All other events are dropped while the source is disabled or has no dataset.
  if (FState == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
      // For deFieldChange info carries the changed TField pointer.
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // Handlers may add or remove links; only links still attached hear it.
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) {
    if (Contains(FDataLinks, link)) link->DataEvent(event, info);
  }
}

void TDataSource::SetState(TDataSetState value) {
  if (FState == value) return;
  TDataSetState prior = FState;
  FState = value;
  // Links hear the new state before the handlers; leaving dsInactive also fires OnDataChange so
  // controls show the current record.
  NotifyDataLinks(deUpdateState, 0);
  if (!HasState(csDestroying)) {
    if (OnStateChange) OnStateChange(this);
    if (prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
  }
}

void TDataSource::UpdateState() {
  SetState(FEnabled && FDataSet != nullptr ? FDataSet->GetState() : dsInactive);
}

// --- TDataLink ---

TDataLink::~TDataLink() {
  if (FDataSource != nullptr) {
    // The link is erased by hand, without RemoveDataLink and its UpdateState.
    TDataSource* source = FDataSource;
    source->FDataLinks.erase(std::remove(source->FDataLinks.begin(), source->FDataLinks.end(), this),
                             source->FDataLinks.end());
    FDataSource = nullptr;
    // No virtual calls from here: only the dataset's window shrinks.
    if (source->FDataSet != nullptr) source->FDataSet->UpdateBufferCount();
  }
}

void TDataLink::SetDataSource(TDataSource* dataSource) {
  if (dataSource == FDataSource) return;
  // A fixed source refuses every change, also to nullptr.
  if (FDataSourceFixed) DatabaseError(SDataSourceChange);
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  if (dataSource != nullptr) dataSource->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::GetDataSet() const { return FDataSource != nullptr ? FDataSource->GetDataSet() : nullptr; }

void TDataLink::SetReadOnly(bool value) {
  if (FReadOnly == value) return;
  FReadOnly = value;
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  // Values below 1 become 1, so zero and negatives give a one-row window.
  if (value < 1) value = 1;
  if (FBufferCount == value) return;
  FBufferCount = value;
  // Only an active link asks the dataset to resize.
  if (FActive) GetDataSet()->UpdateBufferCount();
}

int TDataLink::GetActiveRecord() const {
  // No window position applies in dsSetKey, so 0 is returned.
  if (!FActive || FDataSource->GetState() == dsSetKey) return 0;
  return GetDataSet()->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int value) {
  if (!FActive || FDataSource->GetState() == dsSetKey) return;
  TDataSet* ds = GetDataSet();
  // The window position becomes a ring index clamped to the filled records: FFirstRecord 3,
  // FRecordCount 10 and value 8 give 11, clamped to 9.
  int index = std::clamp(value + FFirstRecord, 0, std::max(0, ds->FRecordCount - 1));
  ds->FActiveRecord = index;
}

int TDataLink::GetRecordCount() const {
  if (!FActive) return 0;
  int n = GetDataSet()->FRecordCount - FFirstRecord;
  // FRecordCount 10, FFirstRecord 7 and BufferCount 5 give 3; a window past the last record gives
  // 0.
  return std::clamp(n, 0, FBufferCount);
}

bool TDataLink::GetBof() const { return FActive && GetDataSet()->GetBof(); }

bool TDataLink::GetEof() const { return FActive && GetDataSet()->GetEof(); }

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  // FEditing changes only when the dataset's new state comes back as deUpdateState.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While set, field and record changes made by UpdateData are not passed to RecordChanged; it is
  // cleared on both the normal and the throwing path.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateState() {
  SetActive(FDataSource != nullptr && FDataSource->GetState() != dsInactive);
  // Editing needs an edit-mode state and a link that is not read-only.
  SetEditing(FDataSource != nullptr && IsEditMode(FDataSource->GetState()) && !FReadOnly);
}

void TDataLink::SetActive(bool value) {
  if (FActive == value) return;
  FActive = value;
  // Each activation or deactivation starts the window at the first record.
  FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (FEditing == value) return;
  FEditing = value;
  EditingChanged();
}

void TDataLink::AdjustWindow(int shift, int& scroll) {
  TDataSet* ds = GetDataSet();
  int active = ds->FActiveRecord;
  // The window follows the records it shows, then moves just enough to
  // hold the active record; it never starts past what can be filled.
  int first = FFirstRecord + shift;
  // Example: FFirstRecord 2, shift 1, BufferCount 5, FRecordCount 10, active 9: first is 3, stays
  // 3, then moves to 5 to hold record 9, so scroll is 2 and FFirstRecord 5.
  first = std::min(first, std::max(0, ds->FRecordCount - FBufferCount));
  first = std::max(first, 0);
  if (active > first + FBufferCount - 1) first = active - FBufferCount + 1;
  if (active < first) first = active;
  scroll = first - (FFirstRecord + shift);
  FFirstRecord = first;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int scroll = 0;
      // Only scroll events carry a shift in info; in dsSetKey the window stays where it is.
      if (FDataSource->GetState() != dsSetKey) AdjustWindow(event == deDataSetScroll ? static_cast<int>(info) : 0, scroll);
      if (event == deDataSetChange) DataSetChanged();
      else if (event == deDataSetScroll) DataSetScrolled(scroll);
      else LayoutChanged();
      break;
    }
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField**>(info)); break;
    default: break;
  }
}

// --- TFieldDataLink ---

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (FFieldName == name) return;
  FFieldName = name;
  UpdateField();
}

bool TFieldDataLink::GetCanModify() const { return !GetReadOnly() && FField != nullptr && FField->GetCanModify(); }

bool TFieldDataLink::Edit() {
  if (GetCanModify()) TDataLink::Edit();
  return FEditing;
}

void TFieldDataLink::UpdateField() {
  if (GetActive() && !FFieldName.empty()) {
    FField = nullptr;
    // FField is cleared first, so SetField sees a change and refreshes even when FieldByName
    // returns the same field.
    SetField(GetDataSet()->FieldByName(FFieldName));
  } else {
    SetField(nullptr);
  }
}

void TFieldDataLink::SetField(TField* field) {
  if (FField == field) return;
  FField = field;
  EditingChanged();
  RecordChanged(nullptr);
}

void TFieldDataLink::SetEditingState(bool value) {
  if (FEditing == value) return;
  FEditing = value;
  // Entering or leaving edit mode drops any pending modification.
  FModified = false;
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

// The link edits only while the dataset edits and the field can be modified now.
void TFieldDataLink::EditingChanged() { SetEditingState(TDataLink::GetEditing() && GetCanModify()); }

void TFieldDataLink::FocusControl(TField** field) {
  if (field != nullptr && *field != nullptr && *field == FField && OnFocusControl) {
    *field = nullptr;
    OnFocusControl();
  }
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  // nullptr means the whole record changed, so every field link refreshes.
  if (field == nullptr || field == FField) {
    if (OnDataChange) OnDataChange();
    FModified = false;
  }
}

void TFieldDataLink::UpdateData() {
  if (!FModified) return;
  if (FField != nullptr && OnUpdateData) OnUpdateData();
  // Cleared even without a field or handler, so the pending text is not offered again.
  FModified = false;
}

// --- Detail and master links ---

void TDetailDataLink::SetDataSource(TDataSource* dataSource) {
  // Refused before the base changes anything when the detail reports it already feeds dataSource.
  if (dataSource != nullptr && FDetail != nullptr && FDetail->IsLinkedTo(dataSource))
    DatabaseError(SCircularDataLink);
  TDataLink::SetDataSource(dataSource);
}

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (FFieldNames == names) return;
  FFieldNames = names;
  // Rerunning ActiveChanged rebuilds the field list and tells the detail.
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (GetActive()) {
    try {
      GetDataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      // A failed lookup leaves the list empty before the error passes on.
      FFields.clear();
      throw;
    }
  }
  TDataSet* detail = GetDetailDataSet();
  // An inactive or destroying detail is not told anything.
  if (detail == nullptr || !detail->GetActive() || detail->HasState(csDestroying)) return;
  // An active master with fields means a change; losing either disables the detail.
  if (GetActive() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  TDataSet* detail = GetDetailDataSet();
  if (detail != nullptr && detail->GetActive()) detail->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  TDataSet* detail = GetDetailDataSet();
  if (GetDataSource()->GetState() == dsSetKey || detail == nullptr || !detail->GetActive() ||
      FFields.empty())
    return;
  // A single changed field counts only when it is one of the master fields.
  if (field != nullptr && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace tarnex
