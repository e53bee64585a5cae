/*
 * Implements the table dataset on top of one engine cursor. While the table is active it owns a
 * TTARNEXCursor, made in CreateHandle and reached through FHandle, and index choice, master-detail
 * ranges, key searches, ranges and locks all go through it. While the table is closed, structure
 * work (listing indexes, create, delete, rename, index changes, properties) runs on a short-lived
 * cursor from WithClosedTable, with dbfTable set for the call and cleared on both success and
 * failure. Index changes on an open table go through WithIndexCursor, and IndexesChanged then
 * rereads the definitions, resets every key buffer and reapplies the master range.
 */
#include "components/tarnextb/table_component.h"

#include <algorithm>

#include "components/tarnextb/database_component.h"
#include "components/tarnextb/tb_consts.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/table_structure.h"
#include "engine/tarnexlb/keys.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

TTARNEXTable::TTARNEXTable() {
  // The link's callbacks capture this, so the destructor clears them once Destroying has run.
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TTARNEXTable::~TTARNEXTable() {
  Destroying();
  FMasterLink.OnMasterChange = nullptr;
  FMasterLink.OnMasterDisable = nullptr;
}

void TTARNEXTable::Notification(TComponent* component, TOperation operation) {
  TTARNEXDBDataSet::Notification(component, operation);
  // Drops the link's source when that component goes away, so the link never keeps a pointer to a
  // freed data source.
  if (operation == opRemove && component == GetMasterSource()) FMasterLink.SetDataSource(nullptr);
}

// ------------------------------------------------------------------ settings

void TTARNEXTable::SetTableName(const std::string& value) {
  if (value == FTableName) return;
  CheckInactive();
  // A path is split at its last slash: "data/orders" gives database "data" and table "orders";
  // "/orders" gives database "/" and table "orders".
  size_t slash = value.rfind('/');
  if (slash == std::string::npos) {
    FTableName = value;
    return;
  }
  SetDatabaseName(slash == 0 ? std::string("/") : value.substr(0, slash));
  FTableName = value.substr(slash + 1);
}

void TTARNEXTable::SetIndexName(const std::string& value) {
  // Index name and index field names exclude each other. Setting the same name is a no-op only
  // while no field-name selection is pending; otherwise ChangeIndex clears the field names.
  if (value == FIndexName && FIndexFieldNames.empty()) return;
  ChangeIndex(value, std::string());
}

void TTARNEXTable::SetIndexFieldNames(const std::string& value) {
  if (value == FIndexFieldNames && FIndexName.empty()) return;
  ChangeIndex(std::string(), value);
}

// On a closed table the choice is only stored, and OpenComplete resolves it when the table opens.
// On an open one it takes effect at once and must be made in browse mode.
void TTARNEXTable::ChangeIndex(const std::string& name, const std::string& fields) {
  if (GetActive()) CheckBrowseMode();
  std::string oldName = FIndexName, oldFields = FIndexFieldNames;
  FIndexName = name;
  FIndexFieldNames = fields;
  if (!GetActive()) return;
  try {
    SwitchToIndex();
  } catch (...) {
    // A name that opens no index leaves the table on the one it had.
    FIndexName = oldName;
    FIndexFieldNames = oldFields;
    throw;
  }
}

void TTARNEXTable::SetMasterSource(TDataSource* value) {
  if (value == GetMasterSource()) return;
  FMasterLink.SetDataSource(value);
  if (value != nullptr) value->FreeNotification(this);
}

void TTARNEXTable::SetMasterFields(const std::string& value) { FMasterLink.SetFieldNames(value); }

void TTARNEXTable::SetExclusive(bool value) {
  if (value == FExclusive) return;
  CheckInactive();
  FExclusive = value;
}

void TTARNEXTable::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  CheckInactive();
  FReadOnly = value;
}

// A table opened read-only, whether asked for or forced by CreateHandle, never reports that it can
// be modified.
bool TTARNEXTable::GetCanModify() { return TTARNEXDBDataSet::GetCanModify() && !FReadOnly; }

TTARNEXFieldDef* TTARNEXTable::AddFieldDef(const std::string& name, TFieldType type, int size, bool required) {
  CheckInactive();
  // Field definitions can be added only while closed; CreateTable encodes them in this order.
  return static_cast<TTARNEXFieldDef*>(GetFieldDefs().AddFieldDef(MakeFieldDef(name, type, size, required)));
}

TTARNEXIndexDef* TTARNEXTable::AddIndexDef(const std::string& name, const std::string& fields, TIndexOptions options) {
  // Stored without checking the state. CreateTable uses these definitions, and ReadIndexDefs
  // replaces them with the engine's on every open and index change.
  auto def = std::make_unique<TTARNEXIndexDef>();
  def->Name = name;
  def->Fields = fields;
  def->Options = options;
  return static_cast<TTARNEXIndexDef*>(FIndexDefs.AddIndexDef(std::move(def)));
}

void TTARNEXTable::CheckTableName() const {
  if (FTableName.empty()) DatabaseError(SNoTableName);
}

// -------------------------------------------------------------- open, close

void TTARNEXTable::CreateHandle() {
  CheckTableName();
  TTARNEXDatabaseManager* db = GetDBHandle();
  if (db == nullptr) DatabaseError(SHandleError);
  // The cursor is kept only after OpenCursor succeeds. If the open throws, the unique_ptr frees it
  // and FHandle stays null.
  auto cursor = std::make_unique<TTARNEXCursor>(db);
  cursor->SetTableName(FTableName);
  cursor->SetExclusive(FExclusive);
  cursor->SetReadOnly(FReadOnly);
  cursor->OpenCursor();
  // A table in a read-only folder opens read-only.
  FReadOnly = cursor->GetReadOnly();
  // FCursor owns the cursor and FHandle is a plain alias of it; DestroyHandle clears both.
  FCursor = std::move(cursor);
  FHandle = FCursor.get();
}

void TTARNEXTable::DestroyHandle() {
  FHandle = nullptr;
  FCursor.reset();
}

void TTARNEXTable::OpenComplete() {
  // Order matters: ResolveIndexName needs fresh definitions to map field names, and the master
  // range is built from the chosen index's key layout.
  ReadIndexDefs();
  std::string name = ResolveIndexName();
  if (!name.empty()) FHandle->SetIndexName(name);
  ApplyMasterRange();
}

void TTARNEXTable::ReadIndexDefs() {
  FIndexDefs.Clear();
  // A table without an index file ends up with no index definitions.
  TTARNEXIndexFile* index = FHandle->GetIndexFile();
  if (index == nullptr) return;
  std::vector<TTARNEXFieldDefinition> fields;
  for (int i = 1; i <= FHandle->GetFieldCount(); ++i) fields.push_back(*FHandle->GetFieldDefinitionByPos(i));
  // Slots run from 0 to GetIndexCount inclusive, and only slot 0 is decoded as primary. A count of
  // 2 gives three definitions, from slots 0, 1 and 2.
  for (int slot = 0; slot <= index->GetIndexCount(); ++slot)
    FIndexDefs.AddIndexDef(DecodeIndexDefinition(index->Definition(slot), slot == 0, fields));
  FIndexDefs.SetUpdated(true);
}

std::string TTARNEXTable::ResolveIndexName() {
  // Field names win over the name. A field list that no index covers raises SNoIndexForFields
  // instead of falling back.
  if (FIndexFieldNames.empty()) return FIndexName;
  TIndexDef* def = FIndexDefs.GetIndexForFields(FIndexFieldNames, false);
  if (def == nullptr) DatabaseErrorFmt(SNoIndexForFields, {FIndexFieldNames});
  return def->Name;
}

void TTARNEXTable::SwitchToIndex() {
  std::string name = ResolveIndexName();
  // Unlike OpenComplete, this also passes an empty name to the cursor.
  FHandle->SetIndexName(name);
  // The cursor dropped its range with the index; keys have a new layout.
  for (TKeyIndex k : {kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave})
    InitKeyBuffer(KeyBuffer(k));
  ApplyMasterRange();
  CursorPosChanged();
  Resync(0);
}

std::vector<TField*> TTARNEXTable::GetIndexFields() {
  std::vector<TField*> fields;
  // Returns an empty list when there is no cursor, no index file, or an index position outside
  // 0..GetIndexCount.
  if (FHandle == nullptr || FHandle->GetIndexFile() == nullptr) return fields;
  int slot = FHandle->GetIndexPos();
  if (slot < 0 || slot > FHandle->GetIndexFile()->GetIndexCount()) return fields;
  const TTARNEXIndexDefinition& d = FHandle->GetIndexFile()->Definition(slot);
  for (int k = 0; k < d.KeyFieldCount; ++k) {
    // KeyFields holds engine field numbers, not positions. The inner loop finds the 1-based
    // position whose definition carries that number and takes the dataset field there.
    int16_t number = d.KeyFields[static_cast<size_t>(k)];
    TField* field = nullptr;
    for (int pos = 1; pos <= FHandle->GetFieldCount() && field == nullptr; ++pos)
      if (FHandle->GetFieldDefinitionByPos(pos)->FieldNum == number) field = FieldByNumber(pos);
    // A key on a hidden engine field (the record ID) ends what can be searched.
    if (field == nullptr) break;
    fields.push_back(field);
  }
  return fields;
}

// Gives the leading key fields of the current index, never more than the index has. On a two-field
// index, count 3 gives both fields and count 1 gives the first. No usable key field raises
// SNoFieldIndexes.
std::vector<TField*> TTARNEXTable::KeyFieldsFor(size_t count) {
  std::vector<TField*> fields = GetIndexFields();
  if (fields.empty()) DatabaseError(SNoFieldIndexes);
  if (fields.size() > count) fields.resize(count);
  return fields;
}

bool TTARNEXTable::GetExists() {
  // An open table answers true without asking the engine.
  if (GetActive()) return true;
  CheckTableName();
  SetDBFlag(dbfTable, true);
  bool exists;
  try {
    TTARNEXDatabaseManager* db = GetDBHandle();
    // dbfTable is held only around this lookup and cleared on both the normal and the exception
    // path.
    exists = db->TableExists(db->NormalizeTableName(FTableName), false, false);
  } catch (...) {
    SetDBFlag(dbfTable, false);
    throw;
  }
  SetDBFlag(dbfTable, false);
  return exists;
}

// --------------------------------------------------------------- master

void TTARNEXTable::ApplyMasterRange() {
  // Nothing is done unless the link is active and names master fields.
  if (!FMasterLink.GetActive() || FMasterLink.GetFields().empty()) return;
  const std::vector<TField*>& master = FMasterLink.GetFields();
  std::vector<TField*> fields = KeyFieldsFor(master.size());
  std::vector<TVariant> values;
  // Start and end get the same values, so the range holds exactly the master's key values. Master
  // value 7 on a (CustNo, Date) index gives every row with CustNo 7.
  for (size_t i = 0; i < fields.size(); ++i) values.push_back(master[i]->GetValue());
  SetKeyFields(kiRangeStart, fields, values);
  SetKeyFields(kiRangeEnd, fields, values);
  SetCursorRange();
}

void TTARNEXTable::MasterChanged() {
  if (!GetActive()) return;
  CheckBrowseMode();
  ApplyMasterRange();
  // After the range changes, the detail moves to its first record.
  First();
}

void TTARNEXTable::MasterDisabled() {
  if (!GetActive()) return;
  // CancelRange drops whatever range is in effect, not only the one the master set.
  CancelRange();
}

void TTARNEXTable::DoOnNewRecord() {
  // New detail rows get the master's values in matching key fields, paired by position up to the
  // shorter list. Read-only fields are skipped. All of this runs before the inherited new-record
  // handling.
  if (FMasterLink.GetActive() && !FMasterLink.GetFields().empty()) {
    const std::vector<TField*>& master = FMasterLink.GetFields();
    std::vector<TField*> fields = GetIndexFields();
    for (size_t i = 0; i < master.size() && i < fields.size(); ++i)
      if (!fields[i]->GetReadOnly()) fields[i]->SetValue(master[i]->GetValue());
  }
  TTARNEXDBDataSet::DoOnNewRecord();
}

// ----------------------------------------------------------- key searches

bool TTARNEXTable::FindKey(const std::vector<TVariant>& values) {
  CheckBrowseMode();
  // Values bind to the leading fields of the current index, one per value.
  SetKeyFields(kiLookup, KeyFieldsFor(values.size()), values);
  return GotoKey();
}

void TTARNEXTable::FindNearest(const std::vector<TVariant>& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyFieldsFor(values.size()), values);
  GotoNearest();
}

void TTARNEXTable::SetKey() { SetKeyBuffer(kiLookup, true); }

void TTARNEXTable::EditKey() { SetKeyBuffer(kiLookup, false); }

bool TTARNEXTable::GotoKey() {
  CheckBrowseMode();
  // CursorPosChanged runs before Find because Find moves the engine cursor away from the dataset's
  // record.
  DoBeforeScroll();
  TKeyBuffer& key = KeyBuffer(kiLookup);
  CursorPosChanged();
  // A miss leaves the dataset on its record; the cursor is put back there
  // by the next operation.
  if (!FHandle->Find(nullptr, key.Record.data(), 0, false, key.FieldCount)) return false;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

void TTARNEXTable::GotoNearest() {
  CheckBrowseMode();
  DoBeforeScroll();
  TKeyBuffer& key = KeyBuffer(kiLookup);
  CursorPosChanged();
  // The result of Find is ignored: the dataset always resyncs and fires after-scroll, even when
  // there is no exact match.
  FHandle->Find(nullptr, key.Record.data(), 0, true, key.FieldCount);
  Resync(rmCenter);
  DoAfterScroll();
}

int TTARNEXTable::GetKeyFieldCount() {
  // Only valid in dsSetKey with a key buffer selected.
  if (GetState() != dsSetKey || FKeyBuffer == nullptr) DatabaseError(SNotInEditMode);
  return FKeyBuffer->FieldCount;
}

void TTARNEXTable::SetKeyFieldCount(int value) {
  if (GetState() != dsSetKey || FKeyBuffer == nullptr) DatabaseError(SNotInEditMode);
  // Negative counts are stored as 0.
  FKeyBuffer->FieldCount = std::max(value, 0);
}

// ----------------------------------------------------------------- ranges

void TTARNEXTable::SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues) {
  CheckBrowseMode();
  // Start and end may have different lengths; each binds to its own prefix of the key fields.
  SetKeyFields(kiRangeStart, KeyFieldsFor(startValues.size()), startValues);
  SetKeyFields(kiRangeEnd, KeyFieldsFor(endValues.size()), endValues);
  ApplyRange();
}

void TTARNEXTable::SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
void TTARNEXTable::SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
void TTARNEXTable::EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
void TTARNEXTable::EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }

void TTARNEXTable::ApplyRange() {
  CheckBrowseMode();
  // Moves to the first record only when SetCursorRange returns true; otherwise the position is
  // left alone.
  if (SetCursorRange()) First();
}

void TTARNEXTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is first put on the dataset's record, so that after the reset it resyncs from
  // there. Resync runs only when a range was actually removed.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(0);
}

// A closed table is never ranged.
bool TTARNEXTable::Ranged() const { return FHandle != nullptr && FHandle->GetRangeInEffect(); }

void TTARNEXTable::GotoCurrent(TTARNEXTable* other) {
  CheckBrowseMode();
  other->CheckActive();
  other->CheckBrowseMode();
  // Both tables must resolve to the same full path, directory included.
  if (GetFullTableName() != other->GetFullTableName()) DatabaseError(SIncompatibleTables);
  // The other table's cursor is synced to its visible record before its physical record number is
  // read.
  other->UpdateCursorPos();
  int32_t number = other->FHandle->GetCurRecordNumber();
  DoBeforeScroll();
  CursorPosChanged();
  FHandle->GotoPhysicalRecordNumber(number);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// ------------------------------------------------------------------ locks

void TTARNEXTable::LockTable() {
  CheckActive();
  FHandle->LockTable();
}

void TTARNEXTable::UnlockTable() {
  CheckActive();
  FHandle->UnlockTable();
}

bool TTARNEXTable::RecordIsLocked() {
  CheckActive();
  // An empty table reports no lock without touching the cursor. Otherwise the cursor is synced
  // first, so the engine checks the record being shown.
  if (IsEmpty()) return false;
  UpdateCursorPos();
  return FHandle->RecordIsLocked();
}

bool TTARNEXTable::TableIsLocked() {
  CheckActive();
  return FHandle->TableIsLocked();
}

bool TTARNEXTable::LockSemaphore(int32_t number) {
  CheckActive();
  return FHandle->LockSemaphore(number);
}

bool TTARNEXTable::UnlockSemaphore(int32_t number) {
  CheckActive();
  return FHandle->UnlockSemaphore(number);
}

// ---------------------------------------------------------------- indexes

void TTARNEXTable::GetIndexNames(std::vector<std::string>& list) {
  list.clear();
  // A closed table is read through a shared, read-only cursor from slot 1 upward, so the primary
  // index (slot 0) is left out. An open table lists every named definition in FIndexDefs.
  if (!GetActive()) {
    CheckTableName();
    WithClosedTable(true, false, [&](TTARNEXCursor& cursor) {
      TTARNEXIndexFile* index = cursor.GetIndexFile();
      for (int slot = 1; index != nullptr && slot <= index->GetIndexCount(); ++slot)
        list.push_back(index->Definition(slot).IndexName);
    });
    return;
  }
  for (int i = 0; i < FIndexDefs.GetCount(); ++i)
    if (!FIndexDefs.GetItem(i)->Name.empty()) list.push_back(FIndexDefs.GetItem(i)->Name);
}

// Hooks the engine's progress and data-loss questions to the table's events for the duration of
// the operation, and unhooks them on both success and failure.
template <class F>
void TTARNEXTable::WithIndexCursor(F&& operation) {
  auto run = [&](TTARNEXCursor& cursor) {
    if (OnIndexProgress)
      cursor.OnProgress = [this](int percent) { OnIndexProgress(this, percent); };
    if (OnDataLost)
      cursor.OnDataLost = [this](int cause, const std::string& context, bool& stopAsking, bool& continueOperation) {
        // The cursor is replaced by the table in the event's arguments.
        OnDataLost(this, cause, context, continueOperation, stopAsking);
      };
    try {
      operation(cursor);
    } catch (...) {
      cursor.OnProgress = nullptr;
      cursor.OnDataLost = nullptr;
      throw;
    }
    cursor.OnProgress = nullptr;
    cursor.OnDataLost = nullptr;
  };
  // A closed table gets an opened, exclusive cursor of its own. An open one runs on its own cursor
  // in browse mode and then calls IndexesChanged, which is skipped if the operation throws.
  if (!GetActive()) {
    CheckTableName();
    WithClosedTable(true, true, run);
    return;
  }
  CheckBrowseMode();
  run(*FHandle);
  IndexesChanged();
}

void TTARNEXTable::IndexesChanged() {
  ReadIndexDefs();
  // Stay on the chosen index while it exists; the primary one otherwise.
  std::string name;
  try {
    name = ResolveIndexName();
  } catch (const EDatabaseError&) {
    // Field names that no longer match any index raise EDatabaseError. Both selections are then
    // cleared and name stays empty.
    FIndexName.clear();
    FIndexFieldNames.clear();
  }
  if (FHandle->GetIndexFile()->FindIndex(name) < 0) {
    FIndexName.clear();
    FIndexFieldNames.clear();
    name.clear();
  }
  FHandle->SetIndexName(name);
  // Every key buffer is reset, because the index layout may have changed.
  for (TKeyIndex k : {kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave})
    InitKeyBuffer(KeyBuffer(k));
  ApplyMasterRange();
  CursorPosChanged();
  // First is used instead of Resync, since the old position may not exist under the new index.
  First();
}

void TTARNEXTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                            const std::string& descFields, TIndexCompression compression, bool noKeyStatistics) {
  TTARNEXIndexDef def;
  def.Name = name;
  def.Fields = fields;
  def.Options = options;
  def.DescFields = descFields;
  def.Compression = compression;
  def.NoKeyStatistics = noKeyStatistics;
  WithIndexCursor([&](TTARNEXCursor& cursor) {
    std::vector<TTARNEXFieldDefinition> engineFields;
    for (int i = 1; i <= cursor.GetFieldCount(); ++i) engineFields.push_back(*cursor.GetFieldDefinitionByPos(i));
    // The definition is encoded against the cursor's own field list. ixPrimary decides whether it
    // is added as the primary index or a secondary one.
    TTARNEXIndexDefinition d = EncodeIndexDefinition(def, engineFields);
    if (options & ixPrimary) cursor.AddPrimaryIndex(d);
    else cursor.AddSecondaryIndex(d);
  });
}

void TTARNEXTable::DeleteIndex(const std::string& name) {
  WithIndexCursor([&](TTARNEXCursor& cursor) { cursor.DeleteIndex(name); });
}

void TTARNEXTable::DeleteAllIndexes() {
  WithIndexCursor([](TTARNEXCursor& cursor) { cursor.DeleteAllIndexes(); });
}

// -------------------------------------------------------- the closed table

template <class F>
void TTARNEXTable::WithClosedTable(bool open, bool exclusive, F&& operation) {
  // dbfTable is set for the whole operation, including building the cursor.
  SetDBFlag(dbfTable, true);
  try {
    // The cursor lives inside the try block, so it is destroyed before the flag is cleared on
    // either path.
    TTARNEXCursor cursor(GetDBHandle());
    cursor.SetTableName(FTableName);
    // Reading the structure shares the table; changing it needs it alone.
    cursor.SetExclusive(exclusive);
    // A shared cursor is always read-only; an exclusive one follows FReadOnly.
    cursor.SetReadOnly(exclusive ? FReadOnly : true);
    // CreateTable, DeleteTable and RenameTable pass open as false, so they get an unopened cursor
    // that carries only the table name and modes.
    if (open) cursor.OpenCursor();
    operation(cursor);
  } catch (...) {
    SetDBFlag(dbfTable, false);
    throw;
  }
  SetDBFlag(dbfTable, false);
}

void TTARNEXTable::CreateTable(const TTARNEXCreateTableOptions& options) {
  CheckInactive();
  CheckTableName();
  TFieldDefs& defs = GetFieldDefs();
  // Needs at least one field definition and no text index fields.
  if (defs.GetCount() == 0) DatabaseErrorFmt(SNoFieldDefs, {FTableName});
  if (!options.TextIndexFields.empty()) DatabaseErrorFmt(SNotAvailable, {"Text indexes"});
  TTARNEXCreateTableRequest request;
  for (int i = 0; i < defs.GetCount(); ++i)
    request.Fields.push_back(EncodeFieldDefinition(*defs.GetItem(i), static_cast<uint16_t>(i + 1)));
  // The primary index goes to the front; only two primary definitions are
  // a conflict.
  const TIndexDef* primary = nullptr;
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) {
    const TIndexDef* def = FIndexDefs.GetItem(i);
    if (!(def->Options & ixPrimary)) continue;
    if (primary != nullptr) DatabaseError(SOnlyOnePrimary);
    primary = def;
  }
  // Without a primary definition, slot 0 keeps the request's default value.
  if (primary != nullptr) request.Indexes[0] = EncodeIndexDefinition(*primary, request.Fields);
  int slot = 0;
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) {
    const TIndexDef* def = FIndexDefs.GetItem(i);
    if (def == primary) continue;
    // Secondaries fill slots from 1 upward, and IndexCount ends at the last slot used. A primary
    // plus three secondaries gives slots 0 to 3 and an IndexCount of 3.
    if (++slot >= TEXT_INDEX_POS) {
      // More secondary indexes than slots: the engine's limit error.
      request.IndexCount = slot;
      break;
    }
    request.Indexes[static_cast<size_t>(slot)] = EncodeIndexDefinition(*def, request.Fields);
    request.IndexCount = slot;
  }
  request.LocaleID = options.LocaleID;
  request.UserMajorVersion = options.UserMajorVersion;
  request.UserMinorVersion = options.UserMinorVersion;
  request.Encrypted = options.Encrypted;
  request.Password = options.Password;
  request.Description = options.Description;
  request.BlobBlockSize = options.BlobBlockSize;
  request.LastAutoIncID = options.LastAutoIncValue;
  // A positive page size in the options is used as given. Otherwise it is computed from the fields
  // and indexes, counting at most 30 indexes.
  request.IndexPageSize = options.IndexPageSize > 0
                              ? options.IndexPageSize
                              : GetMaxPageSize(request.Fields, request.Indexes, std::min(request.IndexCount, 30));
  WithClosedTable(false, true, [&](TTARNEXCursor& cursor) { cursor.CreateTable(request); });
}

void TTARNEXTable::DeleteTable() {
  CheckInactive();
  CheckTableName();
  WithClosedTable(false, true, [](TTARNEXCursor& cursor) { cursor.DeleteTable(); });
}

void TTARNEXTable::RenameTable(const std::string& newName) {
  CheckInactive();
  CheckTableName();
  WithClosedTable(false, true, [&](TTARNEXCursor& cursor) { cursor.RenameTable(newName); });
  size_t slash = newName.rfind('/');
  // Only the part after the last slash is kept. Unlike SetTableName, the database name is not
  // changed: "archive/orders2" stores "orders2".
  FTableName = slash == std::string::npos ? newName : newName.substr(slash + 1);
}

void TTARNEXTable::EmptyTable() {
  // Like an index change: a closed table gets an exclusive cursor of its own,
  // an open one starts over afterwards (the engine dropped its range too).
  WithIndexCursor([](TTARNEXCursor& cursor) { cursor.EmptyTable(); });
}

void TTARNEXTable::AlterTable(const TTARNEXCreateTableOptions&, bool) {
  // Each of these operations checks that the table is closed first, so an open table reports that
  // error instead of SNotAvailable.
  CheckInactive();
  DatabaseErrorFmt(SNotAvailable, {"Altering tables"});
}

void TTARNEXTable::CopyTable(const std::string&, const std::string&, bool) {
  CheckInactive();
  DatabaseErrorFmt(SNotAvailable, {"Copying tables"});
}

void TTARNEXTable::UpgradeTable() {
  CheckInactive();
  DatabaseErrorFmt(SNotAvailable, {"Upgrading tables"});
}

bool TTARNEXTable::VerifyTable() {
  CheckInactive();
  DatabaseErrorFmt(SNotAvailable, {"Verifying tables"});
}

bool TTARNEXTable::RepairTable(bool) {
  CheckInactive();
  DatabaseErrorFmt(SNotAvailable, {"Repairing tables"});
}

void TTARNEXTable::OptimizeTable(const std::string&, bool) {
  CheckInactive();
  DatabaseErrorFmt(SNotAvailable, {"Optimizing tables"});
}

// ------------------------------------------------------------- properties

TTARNEXTableProperties TTARNEXTable::GetTableProperties() {
  TTARNEXTableProperties p;
  // Header values come from the data file. The record count and size come from the cursor, whether
  // it is the table's own or a shared read-only one.
  auto read = [&p](TTARNEXCursor& cursor) {
    const TTARNEXDataHeader& h = cursor.GetDataFile()->Header();
    p.VersionNumber = TTARNEXEngineManager::VersionToStr(h.VersionNum);
    p.UserMajorVersion = h.UserMajorVersion;
    p.UserMinorVersion = h.UserMinorVersion;
    p.LocaleID = h.LocaleID;
    p.Encrypted = h.Encrypted;
    p.Description = h.Description;
    p.LastUpdated = h.LastUpdated;
    p.LastAutoIncValue = h.LastAutoIncID;
    p.IndexPageSize = h.IndexPageSize;
    p.BlobBlockSize = h.BlobBlockSize;
    p.PhysicalRecordCount = cursor.GetTotalRecordCount();
    p.TableSize = cursor.GetTableSize();
  };
  if (GetActive()) {
    read(*FHandle);
  } else {
    CheckTableName();
    WithClosedTable(true, false, read);
  }
  return p;
}

std::string TTARNEXTable::GetFullTableName() {
  CheckTableName();
  // With a database handle, the result is the directory joined directly to the normalized table
  // name.
  if (GetDBHandle() != nullptr)
    return GetDBHandle()->GetDirectory() + GetDBHandle()->NormalizeTableName(FTableName);
  std::string name;
  // Without a handle, the same lookup runs again with dbfTable set, and the flag is cleared on
  // both paths.
  SetDBFlag(dbfTable, true);
  try {
    name = GetDBHandle()->GetDirectory() + GetDBHandle()->NormalizeTableName(FTableName);
  } catch (...) {
    SetDBFlag(dbfTable, false);
    throw;
  }
  SetDBFlag(dbfTable, false);
  return name;
}

}  // namespace tarnex
