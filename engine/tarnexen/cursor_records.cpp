// Changing records through a cursor: new record images, validity, insert,
// update, cancel and delete with every index kept up to date, triggers and
// the session's error handler. A failed change leaves the table as it was.
#include <cstring>
#include <exception>
#include <utility>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexen/record_rules.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"
#include "engine/tarnexlb/locale.h"

namespace tarnex {

// ----------------------------------------------------------- new records

void TTARNEXCursor::InitRecord(uint8_t* buffer) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  // Default values or zeroes fill the record. Field trimming applies unless FSuppressFieldTrimming
  // is set.
  if (FHasDefaultValues) InitRecordDefaults(*GetDataFile(), buffer, static_cast<size_t>(FRecordSize), !FSuppressFieldTrimming);
  else std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
  // Calculated fields are filled from the starting values.
  CalculateFields(buffer);
}

void TTARNEXCursor::ClearRecord(uint8_t* buffer) {
  std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
  // Unlike InitRecord, no defaults are applied.
  CalculateFields(buffer);
}

void TTARNEXCursor::CheckRecordValidity(const uint8_t* buffer) {
  TTARNEXValidityResult r = tarnex::CheckRecordValidity(*GetDataFile(), buffer);
  // A nonzero code raises with the name of the failing field.
  if (r.Code) RaiseError(r.Code, r.Field->FieldName);
}

// ----------------------------------------------------------- index slots

void TTARNEXCursor::InvalidateSlots() { FSlots.clear(); }

TTARNEXIndexNavigator& TTARNEXCursor::Slot(int slot) {
  // There is one navigator per slot, 0 to IndexCount(). A count that differs, for example after an
  // index is added, rebuilds every slot.
  size_t count = static_cast<size_t>(IndexCount()) + 1;
  if (FSlots.size() != count) {
    FSlots.clear();
    for (size_t i = 0; i < count; ++i) {
      FSlots.push_back(std::make_unique<TTARNEXIndexNavigator>(GetIndexFile(), this));
      FSlots.back()->SetIndex(static_cast<int>(i));
    }
  }
  return *FSlots[static_cast<size_t>(slot)];
}

void TTARNEXCursor::CheckKeyViolations(const uint8_t* record, const uint8_t* oldRecord) {
  for (int i = 0; i <= IndexCount(); ++i) {
    TTARNEXIndexNavigator& nav = Slot(i);
    // Only unique indexes can be violated.
    if (!nav.GetKeyDescription().Unique) continue;
    nav.GetKeyValues(record, FKeyBuffer.data());
    // On update, an unchanged key is skipped, so a record does not clash with its own entry.
    if (oldRecord) {
      nav.GetKeyValues(oldRecord, FOldKeyBuffer.data());
      if (nav.CompareStoredKeys(FKeyBuffer.data(), FOldKeyBuffer.data()) == 0) continue;
    }
    // Finding the key already in the index raises the key-violation error. FKeyBuffer must already
    // be sized, which the callers do.
    if (nav.SearchIndexKeys(FKeyBuffer.data())) nav.RaiseKeyViolationError();
  }
}

// ------------------------------------------------------ auto-increments

void TTARNEXCursor::FillAutoIncFields(uint8_t* record) {
  if (!FHasAutoIncFields) return;
  TTARNEXDataFile* data = GetDataFile();
  // One value is fetched and written to every auto-increment field that is still empty.
  int32_t next = data->GetNextAutoIncID();
  for (const TTARNEXFieldDefinition& f : data->GetFieldDefinitions()) {
    // A zero first byte marks the field as empty. Fields that already hold a value keep it.
    if (f.DataType != TYPE_INT32 || f.SubType != SUBTYPE_AUTOINC || record[f.Offset] != 0) continue;
    data->InternalPutField(record, f, &next, sizeof next);
  }
}

void TTARNEXCursor::NoteAutoIncValues(const uint8_t* record) {
  if (!FHasAutoIncFields) return;
  TTARNEXDataFile* data = GetDataFile();
  for (const TTARNEXFieldDefinition& f : data->GetFieldDefinitions()) {
    if (f.DataType != TYPE_INT32 || f.SubType != SUBTYPE_AUTOINC || record[f.Offset] == 0) continue;
    // The value follows the flag byte. Both the data file and the session's last auto-increment
    // value are told; with several fields, the session keeps the last one.
    int32_t value = GetInt32(record + f.Offset + 1);
    data->AutoIncAssigned(value);
    GetSessionManager()->SetLastAutoIncValue(value);
  }
}

// -------------------------------------------------------- locks, triggers

void TTARNEXCursor::WriteLockTable(bool& tookLock) {
  tookLock = false;
  // A cursor that takes no locks changes nothing here, and tookLock stays false.
  if (TakesNoLocks()) return;
  if (FTableManager->InTransaction()) {
    // The transaction already keeps other writers out.
    CheckForCursorChanges();
    return;
  }
  // A read lock this operation took (strict change detection, or a cache
  // miss) is no longer wanted once the write lock keeps everyone out: give it
  // up, rather than have the write lock take it back at the end.
  EndOperation();
  TTARNEXTableLockManager* locks = FTableManager->GetTableLockManager();
  // tookLock is true only when this call took the lock. A lock that was already held is left for
  // its holder to give back.
  bool wasHeld = locks && locks->IsWriteLocked();
  bool changed = FTableManager->WriteLockTable();
  tookLock = !wasHeld && locks && locks->IsWriteLocked();
  // The first callback gives back a lock this call took and clears tookLock through std::exchange,
  // so it is not given back twice. The second refreshes the cursor when the lock saw a change or
  // change detection finds one.
  GiveBackOnFailure(tookLock, [&] { WriteUnlockTable(std::exchange(tookLock, false)); },
                    [&] {
                      if (changed || PerformChangeDetection()) ForceRefresh();
                    });
}

void TTARNEXCursor::WriteUnlockTable(bool tookLock) {
  if (tookLock) FTableManager->WriteUnlockTable();
}

// What a record change holds while it works: the table write lock (with the
// transaction byte outside a transaction) and the lock on the record it
// changes. Whatever the change took is given back when it ends, however it
// ends.
class TTARNEXCursor::TChangeLocks {
 public:
  // The constructor takes the table write lock and records whether it took it.
  explicit TChangeLocks(TTARNEXCursor& cursor) : FCursor(cursor) { FCursor.WriteLockTable(FTookWrite); }
  ~TChangeLocks() {
    try {
      // Errors while giving locks back are dropped here, so the destructor never throws.
      Release();
    } catch (...) {
      // Reached only while the change's own failure is on its way out,
      // which is the error to report; a lock that cannot be given back
      // goes with the table.
    }
  }
  TChangeLocks(const TChangeLocks&) = delete;
  TChangeLocks& operator=(const TChangeLocks&) = delete;

  // Locks the record for the change (a cursor that takes no locks does not).
  void LockRecord(int32_t number) {
    // When the cursor takes no locks, FRecord stays 0 and nothing is given back later.
    if (FCursor.TakesNoLocks()) return;
    FCursor.LockRecord(number);
    FRecord = number;
  }
  bool LockedRecord() const { return FRecord != 0; }
  // Gives back the record lock taken here, then the write lock.
  void Release() {
    // Both values are cleared before any unlocking. A second Release then finds nothing to give
    // back.
    int32_t record = std::exchange(FRecord, 0);
    bool write = std::exchange(FTookWrite, false);
    std::exception_ptr failure;
    // Only a record that is still locked is unlocked.
    if (record != 0 && FCursor.FTableManager && FCursor.FTableManager->RecordIsLocked(record)) {
      try {
        FCursor.UnlockRecord(record);
      } catch (...) {
        failure = std::current_exception();  // reported once the write lock is given back too
      }
    }
    // The write lock is given back even when unlocking the record failed.
    FCursor.WriteUnlockTable(write);
    if (failure) std::rethrow_exception(failure);
  }

 private:
  TTARNEXCursor& FCursor;
  bool FTookWrite = false;
  int32_t FRecord = 0;
};

void TTARNEXCursor::FireTrigger(TTARNEXTriggerType type, uint8_t* oldRecord, uint8_t* record, int32_t recordNumber) {
  auto& events = GetEngineManager()->FEvents;
  // There is no call when no handler is set, or when triggers are suppressed on the cursor or its
  // database.
  if (!events.OnTrigger || FSuppressTriggers || FDatabaseManager->GetSuppressTriggers()) return;
  TTARNEXSessionManager* session = GetSessionManager();
  bool inside = session->GetInsideEngine();
  // The session is marked inside the engine while the handler runs. The earlier state is restored
  // on success and on failure.
  session->SetInsideEngine(true);
  try {
    events.OnTrigger(type, session, oldRecord, record, recordNumber, this, FDatabaseManager);
  } catch (...) {
    session->SetInsideEngine(inside);
    throw;
  }
  session->SetInsideEngine(inside);
}

template <typename F>
void TTARNEXCursor::WithErrorHandler(TTARNEXErrorEventType type, uint8_t* record, F&& body) {
  // Each retry runs the whole body again from its start.
  for (;;) {
    try {
      body();
      return;
    } catch (const ETARNEXAbort&) {
      throw;
    } catch (const std::exception& e) {
      auto& events = GetEngineManager()->FEvents;
      if (!events.OnError) throw;
      // The handler may change the action. If it does not, the default eaFail rethrows the
      // original error.
      TTARNEXErrorAction action = eaFail;
      events.OnError(type, GetSessionManager(), action, e, record, FCurRecordNumber, this, FDatabaseManager);
      switch (action) {
        case eaRetry: continue;
        // eaSkip returns as if the change had succeeded.
        case eaSkip: return;
        case eaAbort: throw ETARNEXAbort();
        default: throw;
      }
    }
  }
}

// ---------------------------------------------------------------- undo

int64_t TTARNEXCursor::TableWrites() const {
  // The write counters of all the table's files are summed. RollbackUndo compares the sum to see
  // whether a failed change wrote anything.
  int64_t writes = GetDataFile()->GetWrites() + GetIndexFile()->GetWrites();
  if (FTableManager->HasBlobFile()) writes += FTableManager->GetBlobFile()->GetWrites();
  return writes;
}

void TTARNEXCursor::BeginUndo() {
  // The counter sum is kept as the baseline for RollbackUndo.
  FUndoWrites = TableWrites();
  GetDataFile()->BeginUndo();
  GetIndexFile()->BeginUndo();
  if (FTableManager->HasBlobFile()) FTableManager->GetBlobFile()->BeginUndo();
}

void TTARNEXCursor::CommitUndo() {
  GetDataFile()->CommitUndo();
  GetIndexFile()->CommitUndo();
  if (FTableManager->HasBlobFile()) FTableManager->GetBlobFile()->CommitUndo();
}

void TTARNEXCursor::RollbackUndo() {
  GetDataFile()->RollbackUndo();
  GetIndexFile()->RollbackUndo();
  if (FTableManager->HasBlobFile()) FTableManager->GetBlobFile()->RollbackUndo();
  // Filter views are dropped, as they may hold the failed change.
  InvalidateFilters();
  // This only happens in shared use outside a transaction, and only when the counters show writes
  // since BeginUndo.
  if (!FTableManager->IsExclusive() && !FTableManager->InTransaction() && TableWrites() != FUndoWrites) {
    // Part of the failed change may be on disk: put the old contents and
    // headers back now rather than at the next change.
    try {
      FTableManager->FlushBuffers(false, true, false, FTableManager->HasBlobFile(), true);
    } catch (...) {
      // They stay queued for the next flush; the first failure is reported.
    }
  }
  // The update stamps are synchronised after every rollback, whether or not the flush ran.
  SynchLastUpdateStamps();
}

// -------------------------------------------------------------- insert

void TTARNEXCursor::AppendRecord(uint8_t* buffer, bool refreshFilter, bool keepRecordNumber, bool keepAutoIncValues,
                                 bool skipKeyChecks, bool computeHash) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  // An eaRetry from the error handler runs everything in this body again, starting with the
  // read-only check.
  WithErrorHandler(eeInsert, buffer, [&] {
    CheckNotReadOnly();
    TReadBracket bracket(*this);
    TTARNEXDataFile* data = GetDataFile();
    // An insert has no old record, so the trigger's old image is zeroed.
    std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
    // The before-insert trigger runs before any lock is taken, with record number 0.
    FireTrigger(ttBeforeInsert, FLastRecord.data(), buffer, 0);
    TChangeLocks locks(*this);
    int32_t number = 0;
    FKeyBuffer.resize(MAX_KEY_BUFFER_SIZE);
    FOldKeyBuffer.resize(MAX_KEY_BUFFER_SIZE);
    bool blobs = HasBlobFields();
    BeginUndo();
    try {
      if (blobs) SaveBlobStates();
      // The insert reuses the head of the free list, or else takes the next record at the end.
      number = data->GetNextFreeRecordNumber() != 0 ? data->GetNextFreeRecordNumber() : data->Header().NextEndingRecord;
      // The number goes into the old image, so the after-insert trigger can see it.
      PutInt32(FLastRecord.data() + RECORD_NEXTFREE_OFFSET, number);
      locks.LockRecord(number);
      // All work is done on a scratch copy. The caller's buffer is only changed after the insert
      // succeeds.
      std::memcpy(FScratchRecord.data(), buffer, FScratchRecord.size());
      if (!keepRecordNumber) PutInt32(FScratchRecord.data() + RECORD_NEXTFREE_OFFSET, 0);
      if (!keepAutoIncValues) FillAutoIncFields(FScratchRecord.data());
      if (FHasValidityChecks) CheckRecordValidity(FScratchRecord.data());
      // The ID is fetched now but only reported as assigned once the record is written.
      int32_t id = data->GetNextRecordID();
      PutInt32(FScratchRecord.data() + RECORD_ID_OFFSET, id);
      if (computeHash) {
        TMD5Digest hash = data->CalcRecordHash(FScratchRecord.data(), FResultSet);
        std::memcpy(FScratchRecord.data() + RECORD_HASH_OFFSET, hash.v.data(), 16);
      }
      // Computed here, where a failure still undoes the insert.
      CalculateFields(FScratchRecord.data());
      if (!skipKeyChecks) CheckKeyViolations(FScratchRecord.data(), nullptr);
      TTARNEXRecord* record = data->GetNextFreeRecord(this);
      // The free record handed out must be the one whose number was reserved and locked. Anything
      // else counts as corruption.
      if (record->GetNumber() != number) {
        data->PutBuffer(record);
        RaiseError(TARNEX_FILECORRUPT);
      }
      bool blobsWritten = false;
      if (blobs) {
        // The new record inherits the slot's chains and stores its blobs there.
        try {
          blobsWritten = PostBlobs(FScratchRecord.data(), record->GetData(), number, true);
        } catch (...) {
          data->PutBuffer(record);
          throw;
        }
      }
      // The copy starts at the ID offset. Status and next-free bytes are set here, not taken from
      // the scratch copy.
      record->BeforeChange();
      uint8_t* image = record->GetData();
      std::memcpy(image + RECORD_ID_OFFSET, FScratchRecord.data() + RECORD_ID_OFFSET,
                  data->GetRecordLength() - RECORD_ID_OFFSET);
      image[RECORD_STATUS_OFFSET] = FCachedUpdates ? RECORD_MODIFIED : RECORD_VALID;
      record->SetOriginalNumber(number);
      record->SetDirty();
      data->PutBuffer(record);
      data->IncRecordCount();
      NoteAutoIncValues(FScratchRecord.data());
      data->RecordIDAssigned(id);
      // Slot 0, the primary index, gets the key like every other slot.
      for (int i = 0; i <= IndexCount(); ++i) {
        TTARNEXIndexNavigator& nav = Slot(i);
        nav.GetKeyValues(FScratchRecord.data(), FKeyBuffer.data());
        nav.AddIndexKey(FKeyBuffer.data(), number);
      }
      AddTextIndexes(FScratchRecord.data(), number);
      FlushBuffers(false, false, blobsWritten, true, true);
      CommitUndo();
    } catch (...) {
      // A failure anywhere in the try block undoes all files and restores the blob states. The
      // exception then goes on to WithErrorHandler.
      RollbackUndo();
      if (blobs) RestoreBlobStates();
      throw;
    }
    // The new record is the current one.
    std::memcpy(FCurrentRecord.data(), FScratchRecord.data(), FCurrentRecord.size());
    PutInt32(FCurrentRecord.data() + RECORD_NEXTFREE_OFFSET, number);
    FCurrentRecord[RECORD_STATUS_OFFSET] = RECORD_VALID;
    // The caller sees the record as stored: number, ID, hash, auto-increments
    // and the calculated fields of them.
    if (blobs) {
      // The caller's blob handles are freed and then synchronised with what was posted.
      FreeAllBlobs(buffer);
      SyncPostedBlobSlots(buffer, FCurrentRecord.data(), true);
    } else {
      std::memcpy(buffer, FCurrentRecord.data(), FCurrentRecord.size());
    }
    // Without active filters the view is every live record; with them the
    // new record joins only when asked to be tested.
    RefreshRangeAndFilterUpdate(number, FCurrentRecord.data(), refreshFilter || !HasActiveFilters());
    FCurRecordNumber = number;
    FBOF = FEOF = false;
    if (InIndexOrder()) {
      FNavigator->GetKeyValues(FCurrentRecord.data(), FKeyBuffer.data());
      // Index order moves to the new record's key.
      FNavigator->FindIndexKey(FKeyBuffer.data(), true);
    }
    FireTrigger(ttAfterInsert, FLastRecord.data(), buffer, number);
    // The locks are given back after the after-insert trigger, so the trigger runs while the
    // change still holds them.
    locks.Release();
    std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
  });
}

// -------------------------------------------------------------- update

void TTARNEXCursor::ModifyRecord(uint8_t* buffer, bool unlockIt, bool skipKeyChecks, bool refreshFilter) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  WithErrorHandler(eeUpdate, buffer, [&] {
    CheckNotReadOnly();
    TReadBracket bracket(*this);
    if (FBOF || FEOF || FCurRecordNumber <= 0) RaiseError(TARNEX_NOCURRREC);
    TTARNEXDataFile* data = GetDataFile();
    int32_t number = FCurRecordNumber;
    bool pessimistic = GetSessionManager()->GetLockProtocol() == LOCK_PROTOCOL_PESSIMISTIC;
    // Without a locked read, the stored record is the starting point.
    if (!FEditing) {
      // Not started through a locked read: the record as stored is the start.
      RefreshCurrentRecord();
      std::memcpy(FLastRecord.data(), FCurrentRecord.data(), FLastRecord.size());
    }
    FireTrigger(ttBeforeUpdate, FLastRecord.data(), buffer, number);
    TChangeLocks locks(*this);
    FKeyBuffer.resize(MAX_KEY_BUFFER_SIZE);
    FOldKeyBuffer.resize(MAX_KEY_BUFFER_SIZE);
    bool blobs = HasBlobFields();
    bool blobCopies = false;
    BeginUndo();
    try {
      if (blobs) SaveBlobStates();
      // The record is read again under the write lock.
      RefreshCurrentRecord();
      bool shared = !FTableManager->IsExclusive();
      bool deleted = FCurrentRecord[RECORD_STATUS_OFFSET] == RECORD_DELETED;
      // Optimistic edits, and edits not started through a locked read, must still match the
      // starting image. Their record lock is taken here. A pessimistic edit already holds its
      // lock, so only deletion is checked.
      if (!pessimistic || !FEditing) {
        // The record must still be the one the edit started from.
        if (shared && (deleted || HashesDiffer(FLastRecord.data(), FCurrentRecord.data())))
          RaiseError(TARNEX_KEYORRECDELETED);
        if (!FTableManager->RecordIsLocked(number)) locks.LockRecord(number);
      } else if (deleted) {
        RaiseError(TARNEX_KEYORRECDELETED);
      }
      // Blob copies are kept for the triggers; the error path and finish free them.
      if (WantsTriggerBlobCopies()) {
        CreateBlobCopies(FLastRecord.data());
        blobCopies = true;
      }
      std::memcpy(FScratchRecord.data(), buffer, FScratchRecord.size());
      if (FHasValidityChecks) CheckRecordValidity(FScratchRecord.data());
      // The stored ID stays with the record, whatever the caller's buffer holds.
      int32_t id = GetInt32(FCurrentRecord.data() + RECORD_ID_OFFSET);
      PutInt32(FScratchRecord.data() + RECORD_ID_OFFSET, id);
      // With cached updates, the hash is not recomputed.
      if (!FCachedUpdates) {
        TMD5Digest hash = data->CalcRecordHash(FScratchRecord.data(), FResultSet);
        std::memcpy(FScratchRecord.data() + RECORD_HASH_OFFSET, hash.v.data(), 16);
      }
      CalculateFields(FScratchRecord.data());
      // The current image is passed as the old record, so unchanged unique keys do not clash with
      // themselves.
      if (!skipKeyChecks) CheckKeyViolations(FScratchRecord.data(), FCurrentRecord.data());
      TTARNEXRecord* record = data->GetRecord(this, number);
      uint8_t* image = record->GetData();
      bool indexChanged = false;
      for (int i = 0; i <= IndexCount(); ++i) {
        TTARNEXIndexNavigator& nav = Slot(i);
        nav.GetKeyValues(image, FOldKeyBuffer.data());
        nav.GetKeyValues(FScratchRecord.data(), FKeyBuffer.data());
        // Bytes, not the order: the key holds the record's text as it is,
        // also where the collation calls old and new equal.
        size_t keySize = static_cast<size_t>(nav.GetKeySize());
        // For example, under a case-insensitive collation "abc" and "ABC" compare equal, but their
        // bytes differ, so the key is still updated.
        if (std::memcmp(FOldKeyBuffer.data(), FKeyBuffer.data(), keySize) == 0) continue;
        nav.UpdateIndexKey(FOldKeyBuffer.data(), FKeyBuffer.data(), number);
        indexChanged = true;
      }
      bool blobsWritten = false;
      try {
        ModifyTextIndexes(image, FScratchRecord.data(), number);
        if (blobs) blobsWritten = PostBlobs(FScratchRecord.data(), image, number, false);
      } catch (...) {
        // The record buffer is given back before the failure goes on to the rollback.
        data->PutBuffer(record);
        throw;
      }
      record->BeforeChange();
      std::memcpy(image + RECORD_ID_OFFSET, FScratchRecord.data() + RECORD_ID_OFFSET,
                  data->GetRecordLength() - RECORD_ID_OFFSET);
      image[RECORD_STATUS_OFFSET] = FCachedUpdates ? RECORD_MODIFIED : RECORD_VALID;
      record->SetDirty();
      data->PutBuffer(record);
      data->RecordIDAssigned(id);
      // indexChanged decides whether the index file is flushed.
      FlushBuffers(false, false, blobsWritten, indexChanged, false);
      CommitUndo();
    } catch (...) {
      RollbackUndo();
      if (blobs) RestoreBlobStates();
      if (blobCopies) FreeBlobCopies(FLastRecord.data());
      throw;
    }
    std::memcpy(FCurrentRecord.data(), FScratchRecord.data(), FCurrentRecord.size());
    PutInt32(FCurrentRecord.data() + RECORD_NEXTFREE_OFFSET, number);
    FCurrentRecord[RECORD_STATUS_OFFSET] = RECORD_VALID;
    // Only the 4-byte ID and the digest after it are copied back into the caller's buffer. The
    // rest of the buffer is the caller's own.
    std::memcpy(buffer + RECORD_ID_OFFSET, FScratchRecord.data() + RECORD_ID_OFFSET, 4 + MD5_DIGEST_SIZE);
    CopyCalculatedFields(buffer);
    if (blobs) {
      FreeAllBlobs(buffer);
      SyncPostedBlobSlots(buffer, FCurrentRecord.data(), false);
    }
    if (InIndexOrder()) {
      // Index order follows the record to its new key.
      FNavigator->GetKeyValues(FCurrentRecord.data(), FKeyBuffer.data());
      FNavigator->FindIndexKey(FKeyBuffer.data(), true);
    }
    RefreshRangeAndFilterUpdate(number, FCurrentRecord.data(), refreshFilter);
    // The lock of a pessimistic edit goes with the post when the caller asks.
    bool unlockEdit = unlockIt && FEditing && pessimistic && !TakesNoLocks();
    // finish runs once, whether or not the after-update trigger throws.
    auto finish = [&] {
      FEditing = false;
      if (blobCopies) FreeBlobCopies(FLastRecord.data());
      if (unlockEdit && FTableManager->RecordIsLocked(number)) UnlockRecord(number);
      locks.Release();
    };
    try {
      FireTrigger(ttAfterUpdate, FLastRecord.data(), buffer, number);
    } catch (...) {
      finish();
      throw;
    }
    finish();
    std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
  });
}

void TTARNEXCursor::CancelRecord() {
  if (!FIsOpen) return;
  if (FEditing && GetSessionManager()->GetLockProtocol() == LOCK_PROTOCOL_PESSIMISTIC && !TakesNoLocks() &&
      FCurRecordNumber > 0 && FTableManager->RecordIsLocked(FCurRecordNumber))
    UnlockRecord(FCurRecordNumber);
  FEditing = false;
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// -------------------------------------------------------------- delete

void TTARNEXCursor::DeleteRecord(uint8_t* buffer, bool refreshFilter) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  WithErrorHandler(eeDelete, buffer, [&] {
    CheckNotReadOnly();
    TReadBracket bracket(*this);
    // With no current record, the buffer is zeroed before raising.
    if (FBOF && FEOF) {
      if (buffer) std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
      RaiseError(TARNEX_NOCURRREC);
    }
    if (FBOF || FEOF || FCurRecordNumber <= 0) RaiseError(TARNEX_NOCURRREC);
    TTARNEXDataFile* data = GetDataFile();
    int32_t number = FCurRecordNumber;
    RefreshCurrentRecord();
    // The record being deleted becomes the trigger's old image.
    std::memcpy(FLastRecord.data(), FCurrentRecord.data(), FLastRecord.size());
    FireTrigger(ttBeforeDelete, FLastRecord.data(), buffer, number);
    TChangeLocks locks(*this);
    FKeyBuffer.resize(MAX_KEY_BUFFER_SIZE);
    bool blobs = HasBlobFields();
    bool blobCopies = false;
    BeginUndo();
    try {
      if (!FTableManager->RecordIsLocked(number)) locks.LockRecord(number);
      RefreshCurrentRecord();
      bool deleted = FCurrentRecord[RECORD_STATUS_OFFSET] == RECORD_DELETED;
      // With a buffer, the caller's copy must still match the stored record. Without one, only
      // deletion is checked. Exclusive use skips both checks.
      if (!FTableManager->IsExclusive() && (deleted || (buffer && HashesDiffer(buffer, FCurrentRecord.data()))))
        RaiseError(TARNEX_KEYORRECDELETED);
      if (WantsTriggerBlobCopies()) {
        CreateBlobCopies(FLastRecord.data());
        blobCopies = true;
      }
      TTARNEXRecord* record = data->GetRecord(this, number);
      bool blobsWritten = false;
      try {
        for (int i = 0; i <= IndexCount(); ++i) {
          TTARNEXIndexNavigator& nav = Slot(i);
          // Keys are built from the stored image, not the caller's buffer, so the entries removed
          // are the ones that exist.
          nav.GetKeyValues(record->GetData(), FKeyBuffer.data());
          nav.RemoveIndexKey(FKeyBuffer.data());
        }
        data->DecRecordCount();
        RemoveTextIndexes(record->GetData(), number);
        if (blobs) {
          record->BeforeChange();
          blobsWritten = DeleteAllBlobs(record->GetData());
          record->SetDirty();
        }
        // The slot joins the free list.
        data->SetNextFreeRecord(record, FCachedUpdates);
      } catch (...) {
        data->PutBuffer(record);
        throw;
      }
      data->PutBuffer(record);
      FlushBuffers(false, false, blobsWritten, true, false);
      CommitUndo();
    } catch (...) {
      RollbackUndo();
      if (blobCopies) FreeBlobCopies(FLastRecord.data());
      throw;
    }
    FCurrentRecord[RECORD_STATUS_OFFSET] = RECORD_DELETED;
    // A deleted record leaves every set at once.
    RefreshRangeAndFilterDelete(number);
    // The after-delete trigger gets an empty record carrying only the deleted number.
    std::vector<uint8_t> empty(static_cast<size_t>(FRecordSize), 0);
    PutInt32(empty.data() + RECORD_NEXTFREE_OFFSET, number);
    try {
      FireTrigger(ttAfterDelete, FLastRecord.data(), empty.data(), number);
    } catch (...) {
      if (blobCopies) FreeBlobCopies(FLastRecord.data());
      throw;
    }
    if (blobCopies) FreeBlobCopies(FLastRecord.data());
    locks.Release();
    FEditing = false;
    std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
    (void)refreshFilter;  // a deleted record leaves every set, refreshed or not
  });
}

// ------------------------------------------------------- rebuilding

void TTARNEXCursor::RebuildAllIndexes() {
  // The write lock is held for the whole rebuild.
  TChangeLocks locks(*this);
  {
    TTARNEXDataFile* data = GetDataFile();
    TTARNEXIndexFile* index = GetIndexFile();
    // The slots are rebuilt fresh, so their navigators match the current indexes.
    InvalidateSlots();
    for (int i = 0; i <= IndexCount(); ++i) Slot(i).GetTree().FreeIndexPages();
    FKeyBuffer.resize(MAX_KEY_BUFFER_SIZE);
    int32_t used = data->GetIOBlocksUsed();
    for (int32_t n = 1; n <= used; ++n) {
      TTARNEXRecord* record = data->GetRecord(this, n, READ_FORWARD, true);
      // Only records whose status is RECORD_VALID get keys.
      if (record->GetStatus() == RECORD_VALID) {
        for (int i = 0; i <= IndexCount(); ++i) {
          TTARNEXIndexNavigator& nav = Slot(i);
          nav.GetKeyValues(record->GetData(), FKeyBuffer.data());
          nav.AddIndexKey(FKeyBuffer.data(), n);
        }
      }
      data->PutBuffer(record);
    }
    // The collation is stamped once every key has been added.
    index->StampCollation();
    FTableManager->FlushBuffers(false, false, false, false, true);
  }
  // The locks are given back before the update stamps are synchronised.
  locks.Release();
  SynchLastUpdateStamps();
}

// ------------------------------------------------------- missing index

void TTARNEXCursor::RebuildMissingIndex() {
  TChangeLocks locks(*this);
  // The automatic primary index is added under the write lock. It is flushed before the missing
  // mark is cleared.
  AddAutoPrimaryIndex();
  FTableManager->FlushBuffers(false, false, false, false, true);
  FTableManager->ClearMissingIndex();
  locks.Release();
  SynchLastUpdateStamps();
}

}  // namespace tarnex
