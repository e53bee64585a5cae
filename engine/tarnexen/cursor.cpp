// Opening and closing a cursor, its field view, checks, locks, change
// detection and flushing. Navigation and record changes are in
// cursor_navigation.cpp and cursor_records.cpp.
#include "engine/tarnexen/cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexen/record_rules.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/locale.h"
#include "engine/tarnexlb/os_file.h"

namespace tarnex {

TTARNEXCursor::TTARNEXCursor(TTARNEXDatabaseManager* database) : FDatabaseManager(database) {
  // The cursor registers with its database for its whole lifetime; the destructor removes it
  // again.
  FDatabaseManager->AddCursor(this);
}

TTARNEXCursor::~TTARNEXCursor() {
  try {
    // Closing happens before deregistering, so the table is given back while the database still
    // knows this cursor.
    CloseCursor(false);
  } catch (...) {
    // A cursor that goes away cannot report anything more.
  }
  FDatabaseManager->RemoveCursor(this);
}

TTARNEXSessionManager* TTARNEXCursor::GetSessionManager() const { return FDatabaseManager->GetSessionManager(); }
TTARNEXEngineManager* TTARNEXCursor::GetEngineManager() const { return FDatabaseManager->GetEngineManager(); }
TTARNEXDataFile* TTARNEXCursor::GetDataFile() const { return FTableManager ? FTableManager->GetDataFile() : nullptr; }
TTARNEXIndexFile* TTARNEXCursor::GetIndexFile() const {
  return FTableManager ? FTableManager->GetIndexFile() : nullptr;
}

void TTARNEXCursor::RaiseError(uint16_t code, const std::string& fieldName, const std::string& indexName) const {
  GetEngineManager()->RaiseError(code, {.IndexName = indexName, .FieldName = fieldName,
                                        .TableName = GetProperTableName(),
                                        .DatabaseName = FDatabaseManager->GetProperDatabaseName()});
}

void TTARNEXCursor::CheckError(int code, const std::string& message) const {
  if (code == 0) return;
  GetEngineManager()->RaiseError(static_cast<uint16_t>(code),
                                 {.Message = message, .TableName = GetProperTableName(),
                                  .DatabaseName = FDatabaseManager->GetProperDatabaseName()});
}

void TTARNEXCursor::CheckExclusive() const {
  if (!FExclusive) RaiseError(TARNEX_NEEDEXCLACCESS);
}

void TTARNEXCursor::CheckNotReadOnly() const {
  if (FReadOnly) RaiseError(TARNEX_OSEACCES);
}

void TTARNEXCursor::CheckNotOpen() const {
  if (FIsOpen) RaiseError(TARNEX_TABLEOPEN);
}

void TTARNEXCursor::SetTableName(const std::string& name) {
  // Names are fixed while open. The normalised form depends on whether the cursor is temporary.
  if (FIsOpen) return;
  FTableName = FDatabaseManager->NormalizeTableName(name, FTemporary);
}

void TTARNEXCursor::SetErrorTableName(const std::string& name) {
  if (FIsOpen) return;
  FErrorTableName = FDatabaseManager->NormalizeTableName(name, FTemporary);
}

// -------------------------------------------------------------- open/close

void TTARNEXCursor::OpenCursor(bool initializeOnly) {
  if (FIsOpen) return;
  FFieldDefinitions.clear();
  FCalculatedFields.clear();
  FHasExpressionFields = false;
  FFilterFields.clear();
  FIndexPos = NULL_INDEX_POS;
  try {
    // An initialize-only call reuses a table manager the cursor already holds and opens one only
    // when it has none.
    if (!initializeOnly || !FTableManager) {
      FTableManager = FDatabaseManager->OpenTable(FTableName, FErrorTableName, !FRepairing, FSystemOpen,
                                                  FSourceTable, FResultSet, FTemporary, FExclusive);
    }
    FIsOpen = true;
    // Read-only status only ever grows here: the cursor's own flag or the table's.
    FReadOnly = FReadOnly || FTableManager->IsReadOnly();
    FMarkedReadOnly = FTableManager->IsMarkedReadOnly();
    TTARNEXDataFile* data = FTableManager->GetDataFile();
    FLocaleID = data->GetLocaleID();
    FRecordSize = data->GetRecordLength();
    // Stamps are taken at open, so later change detection compares against this moment.
    SynchLastUpdateStamps();
    // The cursor's own view of the fields.
    FHasValidityChecks = FHasDefaultValues = FHasAutoIncFields = false;
    std::string directory = FDatabaseManager->GetDirectory();
    for (const TTARNEXFieldDefinition& f : data->GetFieldDefinitions()) {
      TTARNEXFieldDefinition copy = f;
      copy.FieldOrigin = FTableName + "." + f.FieldName;
      copy.OriginFieldNum = f.FieldNum;
      // On a server the origin is the database name; otherwise it is the database directory.
      copy.FieldDatabaseOrigin = GetEngineManager()->FIsServer ? FDatabaseManager->GetName() : directory;
      FHasValidityChecks = FHasValidityChecks || f.Required || !f.Minimum.empty() || !f.Maximum.empty();
      FHasDefaultValues = FHasDefaultValues || !f.Default.empty();
      // Only INT32 fields with the autoinc subtype count as auto-increment fields.
      FHasAutoIncFields = FHasAutoIncFields || (f.DataType == TYPE_INT32 && f.SubType == SUBTYPE_AUTOINC);
      FFieldDefinitions.push_back(std::move(copy));
    }
    // The four record buffers all match the data file's record length.
    FCurrentRecord.assign(FRecordSize, 0);
    FLastRecord.assign(FRecordSize, 0);
    FScratchRecord.assign(FRecordSize, 0);
    FHashRecord.assign(FRecordSize, 0);
    // A result table's calculated fields get their place after the record.
    if (std::any_of(FFieldDefinitions.begin(), FFieldDefinitions.end(),
                    [](const TTARNEXFieldDefinition& f) { return f.ExpressionField; }))
      SetDefaultFieldMapping();
    FEditing = false;
    FNavigator = std::make_unique<TTARNEXIndexNavigator>(FTableManager->GetIndexFile(), this);
    InvalidateSlots();
    FFilterFields.clear();
    InvalidateFilters();
    FCurRecordNumber = 0;
    FBOF = FEOF = false;
    // A rebuilt index file takes precedence. A changed collation is handled only when the opening
    // is writable and the table is exclusive.
    if (FTableManager->GetMissingIndex()) {
      // The index file was made anew: fill it from the records.
      RebuildMissingIndex();
    } else if (!FReadOnly && FTableManager->IsExclusive() &&
               GetIndexFile()->GetCollationState() == TTARNEXCollationState::Changed) {
      // Keys ordered by another collation: only an opening that nobody else
      // shares may rewrite them. Unstamped keys (another program's) are used
      // as they are, and opening never changes them.
      RebuildAllIndexes();
    }
    if (!FRepairing) {
      // A source table starts in physical order; any other table starts on index position 0.
      SetIndexPos(FSourceTable ? PHYSICAL_INDEX_POS : 0);
      SetToBegin();
    }
  } catch (...) {
    try {
      // CloseCursor also handles a half-finished open, giving back the table manager obtained
      // above.
      CloseCursor(false);
    } catch (...) {
      // The open's failure is the one reported.
    }
    throw;
  }
}

void TTARNEXCursor::CloseCursor(bool freeIfTemporary) {
  // A cursor that is not open but still holds a table manager, as after a failed or
  // initialize-only open, is still cleaned up.
  if (!FIsOpen && !FTableManager) return;
  FBlobBuffers.Clear();
  FBlobStates.clear();
  FIsOpen = false;
  DropFilter(0);
  FNavigator.reset();
  FSlots.clear();
  InvalidateFilters();
  FFilterBitmap.ClearBits();
  FLiveBitmap.ClearBits();
  FRangeBitmap.ClearBits();
  FFilterFields.clear();
  FCurrentRecord.clear();
  FLastRecord.clear();
  FScratchRecord.clear();
  FHashRecord.clear();
  TTARNEXTableManager* table = FTableManager;
  // The pointer is taken and the field cleared before the table is given back, so the cursor no
  // longer refers to it during CloseTable.
  FTableManager = nullptr;
  FFieldDefinitions.clear();
  FCalculatedFields.clear();
  FHasExpressionFields = false;
  FCalculatingFields = false;
  FCurRecordNumber = 0;
  FBOF = FEOF = false;
  FEditing = false;
  // Handlers are dropped so no callback reaches the owner of a closed cursor.
  OnProgress = nullptr;
  OnSteppedProgress = nullptr;
  OnLog = nullptr;
  OnDataLost = nullptr;
  OnAbortProgress = nullptr;
  OnFilter = nullptr;
  // A read lock kept for a running operation is released before the table is closed.
  if (FReadLockHeld && table) {
    FReadLockHeld = false;
    table->ReadUnlockTable();
  }
  if (table) FDatabaseManager->CloseTable(table, freeIfTemporary, false, FSourceTable, FResultSet);
}

void TTARNEXCursor::ResetObject() { CloseCursor(false); }

void TTARNEXCursor::SetEventHandlers(const TTARNEXDatabaseEventHandlers& handlers) {
  OnFilter = handlers.OnFilter;
  OnAbortProgress = handlers.OnAbortProgress;
  OnDataLost = handlers.OnDataLost;
  OnProgress = handlers.OnProgress;
  OnLog = handlers.OnLog;
  OnSteppedProgress = handlers.OnSteppedProgress;
}

bool TTARNEXCursor::GetCollationWarning() const {
  return FIsOpen && GetIndexFile() && GetIndexFile()->GetCollationState() == TTARNEXCollationState::Changed;
}

// ------------------------------------------------------------------ fields

const TTARNEXFieldDefinition* TTARNEXCursor::GetFieldDefinitionByPos(int pos) const {
  // Positions are 1-based: position 1 is the first field, and 0 or anything past the count gives
  // nullptr.
  if (pos < 1 || pos > static_cast<int>(FFieldDefinitions.size())) return nullptr;
  return &FFieldDefinitions[pos - 1];
}

const TTARNEXFieldDefinition* TTARNEXCursor::GetFieldDefinitionByNumber(uint16_t number) const {
  // Record ID and record hash are not among the cursor's own fields, so the data file answers for
  // them.
  if (number == RECORDID_FIELD_NUM || number == RECORDHASH_FIELD_NUM)
    return GetDataFile() ? GetDataFile()->GetFieldDefinitionByNumber(number) : nullptr;
  for (const TTARNEXFieldDefinition& f : FFieldDefinitions)
    if (f.FieldNum == number) return &f;
  return nullptr;
}

const TTARNEXFieldDefinition* TTARNEXCursor::GetFieldDefinitionByName(const std::string& name) const {
  std::string_view trimmed = TrimBlanks(name);
  for (const TTARNEXFieldDefinition& f : FFieldDefinitions)
    if (LocaleCompareText(LOCALE_ANSI_STD, f.FieldName, trimmed, true) == CMP_EQUAL) return &f;
  if (GetDataFile()) {
    const TTARNEXFieldDefinition* hidden = GetDataFile()->GetFieldDefinitionByName(std::string(trimmed));
    // After the visible fields, only hidden data-file fields numbered from RECORDHASH_FIELD_NUM up
    // are found by name.
    if (hidden && hidden->FieldNum >= RECORDHASH_FIELD_NUM) return hidden;
  }
  return nullptr;
}

bool TTARNEXCursor::GetField(int fieldNumber, const uint8_t* record, void* value) const {
  // A negative argument is taken as a field number and a positive one as a position. For example,
  // 3 means the third field, and 0 fails.
  const TTARNEXFieldDefinition* f =
      fieldNumber < 0 ? GetFieldDefinitionByNumber(static_cast<uint16_t>(fieldNumber)) : GetFieldDefinitionByPos(fieldNumber);
  if (!f) RaiseError(TARNEX_OUTOFRANGE, std::to_string(fieldNumber));
  return GetDataFile()->InternalGetField(record, *f, value);
}

void TTARNEXCursor::PutField(int fieldNumber, uint8_t* record, const void* value, size_t size) {
  const TTARNEXFieldDefinition* f = GetFieldDefinitionByPos(fieldNumber);
  if (!f) RaiseError(TARNEX_OUTOFRANGE, std::to_string(fieldNumber));
  if (f->ExpressionField) {
    // A value written from outside would be gone at the next calculation,
    // so it is refused rather than lost silently.
    if (!FCalculatingFields) RaiseError(TARNEX_OUTOFRANGE, f->FieldName);
    // The value is stored without CalculateFields, since this path is reached while fields are
    // being calculated.
    GetDataFile()->StoreFieldValue(record, *f, value, size, !FSuppressFieldTrimming);
    return;
  }
  GetDataFile()->InternalPutField(record, *f, value, size, !FSuppressFieldTrimming);
  // Every ordinary field change recalculates the calculated fields of the same record.
  CalculateFields(record);
}

bool TTARNEXCursor::GetPhysicalField(int fieldNumber, const uint8_t* record, void* value) const {
  const TTARNEXFieldDefinition* f = GetDataFile() ? GetDataFile()->GetFieldDefinitionByPos(fieldNumber) : nullptr;
  // Physical fields are addressed by the data file's own positions, and calculated fields are
  // refused here.
  if (!f || f->ExpressionField) RaiseError(TARNEX_OUTOFRANGE, std::to_string(fieldNumber));
  return GetDataFile()->InternalGetField(record, *f, value);
}

void TTARNEXCursor::PutPhysicalField(int fieldNumber, uint8_t* record, const void* value, size_t size) {
  const TTARNEXFieldDefinition* f = GetDataFile() ? GetDataFile()->GetFieldDefinitionByPos(fieldNumber) : nullptr;
  if (!f) RaiseError(TARNEX_OUTOFRANGE, std::to_string(fieldNumber));
  GetDataFile()->InternalPutField(record, *f, value, size, !FSuppressFieldTrimming);
  CalculateFields(record);
}

// ------------------------------------------------------------------- locks

bool TTARNEXCursor::TakesNoLocks() const {
  // Exclusive and marked-read-only tables take no locks, which turns every lock call of the cursor
  // into a no-op.
  return !FTableManager || FTableManager->IsExclusive() || FTableManager->IsMarkedReadOnly();
}

void TTARNEXCursor::LockRecord(int32_t recordNumber) {
  // Record number 0 stands for the current record.
  if (recordNumber == 0) recordNumber = FCurRecordNumber;
  if (TakesNoLocks()) return;
  TReadBracket bracket(*this, false);
  TTARNEXTableLockManager* locks = FTableManager->GetTableLockManager();
  // Any lock state counts as held, so FReadLockHeld is set only when this call took the table's
  // first lock.
  bool wasHeld = locks && locks->GetLockStates() != 0;
  bool changed = FTableManager->LockRecord(recordNumber);
  // A read lock taken while locking belongs to the running operation.
  if (!wasHeld && locks && locks->IsReadLocked()) FReadLockHeld = true;
  try {
    FireRecordLockTrigger(RECORD_LOCK_TRIGGER, recordNumber);
  } catch (...) {
    // A lock whose trigger failed is not kept.
    FTableManager->UnlockRecord(recordNumber);
    throw;
  }
  // The view is refreshed when the lock reported a change or the stamps differ from the cursor's.
  if (changed || PerformChangeDetection()) ForceRefresh();
}

void TTARNEXCursor::UnlockRecord(int32_t recordNumber) {
  if (recordNumber == 0) recordNumber = FCurRecordNumber;
  if (TakesNoLocks()) return;
  // Unlocking comes before the trigger, the reverse of LockRecord, where the lock is taken first
  // and given back if its trigger fails.
  FTableManager->UnlockRecord(recordNumber);
  FireRecordLockTrigger(RECORD_UNLOCK_TRIGGER, recordNumber);
}

void TTARNEXCursor::FireRecordLockTrigger(uint8_t type, int32_t recordNumber) {
  auto& events = GetEngineManager()->FEvents;
  // No trigger fires without a handler, or when triggers are suppressed on the cursor or on the
  // database.
  if (!events.OnRecordLockTrigger || FSuppressTriggers || FDatabaseManager->GetSuppressTriggers()) return;
  TTARNEXSessionManager* session = GetSessionManager();
  bool inside = session->GetInsideEngine();
  // The previous inside-engine flag is restored on both paths, so nested trigger calls keep their
  // outer value.
  session->SetInsideEngine(true);
  try {
    events.OnRecordLockTrigger(type, session, recordNumber, this, FDatabaseManager);
  } catch (...) {
    session->SetInsideEngine(inside);
    throw;
  }
  session->SetInsideEngine(inside);
}

void TTARNEXCursor::CheckTransaction() {
  // A query's result set is its own table, not part of the database's work.
  if (FResultSet && !FSourceTable) return;
  FDatabaseManager->CheckTransaction();
}

void TTARNEXCursor::LockTable() {
  if (TakesNoLocks()) return;
  TReadBracket bracket(*this, false);
  // A lock that reports a change, or stamps that differ, bring a refresh.
  if (FTableManager->LockTable() || PerformChangeDetection()) ForceRefresh();
}

void TTARNEXCursor::UnlockTable() {
  if (TakesNoLocks()) return;
  FTableManager->UnlockTable();
}

bool TTARNEXCursor::LockSemaphore(int32_t number) {
  if (!FTableManager) return false;
  // Without locking, semaphore calls succeed for any number from 1 to SEMAPHORE_LOCK_BITS and fail
  // outside that range.
  if (TakesNoLocks()) return number >= 1 && number <= SEMAPHORE_LOCK_BITS;
  return FTableManager->LockSemaphore(number);
}

bool TTARNEXCursor::UnlockSemaphore(int32_t number) {
  if (!FTableManager) return false;
  if (TakesNoLocks()) return number >= 1 && number <= SEMAPHORE_LOCK_BITS;
  return FTableManager->UnlockSemaphore(number);
}

void TTARNEXCursor::ReadLockTable() { HoldTableLock(false); }

void TTARNEXCursor::ReadUnlockTable() {
  if (!FIsOpen || TakesNoLocks()) return;
  FTableManager->ReadUnlockTable();
}

void TTARNEXCursor::WriteLockTable() { HoldTableLock(true); }

void TTARNEXCursor::HoldTableLock(bool write) {
  if (!FIsOpen || TakesNoLocks()) return;
  TTARNEXTableLockManager* locks = FTableManager->GetTableLockManager();
  auto held = [&] { return locks && (write ? locks->IsWriteLocked() : locks->IsReadLocked()); };
  bool wasHeld = held();
  bool changed = write ? FTableManager->WriteLockTable() : FTableManager->ReadLockTable();
  // Only a lock this call newly took (not held before, held now) is passed as the one to give
  // back.
  GiveBackOnFailure(
      !wasHeld && held(),
      [&] {
        if (write) FTableManager->WriteUnlockTable();
        else FTableManager->ReadUnlockTable();
      },
      [&] {
        if (changed || PerformChangeDetection()) ForceRefresh();
      });
}

void TTARNEXCursor::WriteUnlockTable() {
  if (!FIsOpen || TakesNoLocks()) return;
  FTableManager->WriteUnlockTable();
}

bool TTARNEXCursor::RecordIsLocked() { return FTableManager && FTableManager->RecordIsLocked(FCurRecordNumber); }

bool TTARNEXCursor::TableIsLocked() const { return FTableManager && FTableManager->TableIsLocked(); }

// ------------------------------------------------------- change detection

void TTARNEXCursor::SynchLastUpdateStamps() {
  FLastDataUpdateStamp = FTableManager->GetLastDataUpdateStamp();
  FLastIndexUpdateStamp = FTableManager->GetLastIndexUpdateStamp();
  FLastBlobUpdateStamp = FTableManager->GetLastBlobUpdateStamp();
}

bool TTARNEXCursor::PerformChangeDetection() const {
  // Exclusive and marked-read-only tables never report changes, since no other opening can write
  // them.
  if (!FTableManager || FTableManager->IsExclusive() || FTableManager->IsMarkedReadOnly()) return false;
  return FLastDataUpdateStamp != FTableManager->GetLastDataUpdateStamp() ||
         FLastIndexUpdateStamp != FTableManager->GetLastIndexUpdateStamp() ||
         FLastBlobUpdateStamp != FTableManager->GetLastBlobUpdateStamp();
}

void TTARNEXCursor::CheckForCursorChanges() {
  if (FNoCursorChangeDetection || !PerformChangeDetection()) return;
  ForceRefresh();
}

void TTARNEXCursor::ForceRefresh() {
  // Stamps are synced first. The current record is repositioned after ranges and filters are
  // rebuilt.
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TTARNEXCursor::CheckForChangeDetection() {
  if (!FTableManager) return;
  // Strict sessions take the read lock at every check. FReadLockHeld keeps a newly taken lock
  // until EndOperation.
  if (GetSessionManager()->GetStrictChangeDetection() && !TakesNoLocks()) {
    TTARNEXTableLockManager* locks = FTableManager->GetTableLockManager();
    bool wasHeld = locks && locks->GetLockStates() != 0;
    bool changed = FTableManager->ReadLockTable();
    if (!wasHeld && locks && locks->IsReadLocked()) FReadLockHeld = true;
    if (changed || PerformChangeDetection()) ForceRefresh();
  } else {
    CheckForCursorChanges();
  }
}

void TTARNEXCursor::EndOperation() {
  // Releases only the read lock that an operation took for itself.
  if (FReadLockHeld && FTableManager) {
    FReadLockHeld = false;
    FTableManager->ReadUnlockTable();
  }
}

void TTARNEXCursor::Refresh() {
  if (!FIsOpen) return;
  if (!TakesNoLocks()) {
    TTARNEXTableLockManager* locks = FTableManager->GetTableLockManager();
    bool wasHeld = locks && locks->GetLockStates() != 0;
    bool changed = FTableManager->ReadLockTable();
    // Unlike CheckForChangeDetection, Refresh gives back a lock it took, on failure as well as on
    // success.
    bool took = !wasHeld && locks && locks->IsReadLocked();
    try {
      // A callback filter may depend on anything: it is asked again.
      if (changed || PerformChangeDetection() || HasCallbackFilters()) ForceRefresh();
    } catch (...) {
      if (took) FTableManager->ReadUnlockTable();
      throw;
    }
    if (took) FTableManager->ReadUnlockTable();
  } else if (PerformChangeDetection() || HasCallbackFilters()) {
    ForceRefresh();
  }
}

bool TTARNEXCursor::TakeCacheReadLock(TTARNEXBufferedFile*) {
  // Strict sessions take their read lock in CheckForChangeDetection, so here they and lock-free
  // tables just report no change.
  if (!FTableManager || TakesNoLocks() || GetSessionManager()->GetStrictChangeDetection()) return true;
  TTARNEXTableLockManager* locks = FTableManager->GetTableLockManager();
  bool wasHeld = locks && locks->GetLockStates() != 0;
  bool changed = FTableManager->ReadLockTable();
  if (!wasHeld && locks && locks->IsReadLocked()) FReadLockHeld = true;
  // On a change the filters are invalidated and false is returned, so the buffered file's caller
  // starts over.
  if (changed) InvalidateFilters();
  return !changed;
}

int32_t TTARNEXCursor::GetReadAheadCount(TTARNEXBufferedFile* file, int direction) {
  // Blob files use a fixed block count; files other than the data file read one unit at a time.
  if (FTableManager && file == FTableManager->GetBlobFile()) return FReadAheadBlocks;
  if (!FTableManager || file != FTableManager->GetDataFile()) return 1;
  int32_t count = 1;
  if (FScanning) {
    // A filter scan reads the candidates in ascending order.
    int32_t used = FTableManager->GetDataFile()->GetIOBlocksUsed();
    // While scanning forward with no scan bitmap, 100 units used and FScanNumber 40 give 61, the
    // rest of the file. Backward scans read one unit.
    count = direction == READ_BACKWARD ? 1
            : FScanBitmap              ? FScanBitmap->NextBitsSet(FScanNumber)
                                       : used - FScanNumber + 1;
  } else if (!InIndexOrder()) {
    if (FFilterBitmapValid && FCurRecordNumber > 0) {
      int32_t from = direction == READ_BACKWARD ? FCurRecordNumber - 1 : FCurRecordNumber + 1;
      count = direction == READ_BACKWARD ? FFilterBitmap.PriorBitsSet(from) : FFilterBitmap.NextBitsSet(from);
    }
  } else if (FNavigator && FNavigator->IsPositioned()) {
    // Consecutive record numbers on the current leaf read in one go.
    int32_t numbers[256];
    int n = FNavigator->GetLeafRecordNumbers(direction, 256, numbers);
    int32_t step = direction == READ_BACKWARD ? -1 : 1;
    int32_t expect = FNavigator->GetCurrentRecordNumber() + step;
    count = 0;
    // Under filters only the records of the view are worth reading.
    bool filtered = FilterNavigation() && FFilterBitmapValid;
    // Current record 10, forward, leaf numbers 11, 12, 13, 20 give 3. If 12 is outside the filter
    // bitmap, the count stops at 1.
    for (int i = 0; i < n && numbers[i] == expect && (!filtered || FFilterBitmap.BitSet(numbers[i])); ++i, expect += step)
      ++count;
  }
  // The result is never below 1, nor below the cursor's FReadAheadRecords setting.
  return std::max(std::max(count, 1), FReadAheadRecords);
}

// ---------------------------------------------------------------- flushing

void TTARNEXCursor::FlushBuffers(bool force, bool adjustBuffers, bool forceBlobHeader, bool forceIndexHeader,
                                 bool forceDataHeader) {
  if (!FTableManager) return;
  // Non-exclusive tables, and forced flushes, write through. Exclusive tables only raise the
  // header stamps.
  if (!FTableManager->IsExclusive() || force) {
    FTableManager->FlushBuffers(adjustBuffers, forceDataHeader, false, forceBlobHeader, forceIndexHeader);
  } else {
    // Exclusive tables keep their writes cached until closed or flushed.
    FTableManager->UpdateHeaderStamps(true, forceIndexHeader, forceBlobHeader);
  }
  // Resyncing afterwards keeps the cursor's own writes from looking like another opening's change.
  SynchLastUpdateStamps();
}

void TTARNEXCursor::FreeBuffers() {
  if (FTableManager) FTableManager->FreeBuffers(false, true, false);
}

void TTARNEXCursor::FlushOSBuffers() {
  if (FTableManager) FTableManager->FlushOSBuffers();
}

bool TTARNEXCursor::GetInTransaction() const { return FTableManager && FTableManager->InTransaction(); }

// ------------------------------------------------------------------- sizes

int64_t TTARNEXCursor::GetTableSize() const {
  if (!FTableManager) return 0;
  // The size is the sum of the data, index and blob file sizes; the blob file is counted only when
  // the table has one.
  int64_t size = FTableManager->GetDataFile()->GetTableFileSize() + FTableManager->GetIndexFile()->GetTableFileSize();
  if (FTableManager->HasBlobFile()) size += FTableManager->GetBlobFile()->GetTableFileSize();
  return size;
}

int32_t TTARNEXCursor::GetPhysicalRecordsUsed() const {
  return FTableManager ? FTableManager->GetDataFile()->GetIOBlocksUsed() : 0;
}

int32_t TTARNEXCursor::GetPhysicalPagesUsed() const {
  return FTableManager ? FTableManager->GetIndexFile()->GetIOBlocksUsed() : 0;
}

int32_t TTARNEXCursor::GetPhysicalBlocksUsed() const {
  return FTableManager && FTableManager->HasBlobFile() ? FTableManager->GetBlobFile()->GetIOBlocksUsed() : 0;
}

int32_t TTARNEXCursor::GetTotalRecordCount() const {
  return FTableManager ? FTableManager->GetDataFile()->GetRecordCount() : 0;
}

}  // namespace tarnex
