// Adding indexes to a table with records and dropping them. A build walks
// the records in physical order and inserts their keys; duplicates of a new
// unique index are removed only after the walk has succeeded, so a build
// that fails or is cancelled puts the index file back as it was and the
// records and every other index still agree.
#include <cstring>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/btree.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_file.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/progress.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"
#include "engine/tarnexlb/ansi_format.h"

namespace tarnex {

namespace {

// Reads the data file front to back in large runs on the cursor's behalf.
class TSequentialReader : public TTARNEXCacheClient {
 public:
  TSequentialReader(TTARNEXCacheClient* cursor, int32_t used) : FCursor(cursor), FUsed(used) {}
  bool TakeCacheReadLock(TTARNEXBufferedFile* file) override { return FCursor->TakeCacheReadLock(file); }
  int32_t GetReadAheadCount(TTARNEXBufferedFile*, int) override { return std::max(FUsed - FNext + 1, 1); }
  void SetNext(int32_t next) { FNext = next; }

 private:
  TTARNEXCacheClient* FCursor;
  int32_t FUsed;
  int32_t FNext = 1;
};

// A copy of the index file under a name no other operation uses, put back
// over the file when the build does not succeed.
class TIndexBackup {
 public:
  TIndexBackup(TTARNEXEngineManager* engine, TTARNEXIndexFile* index, const std::string& directory, bool inMemory)
      : FEngine(engine), FIndex(index), FInMemory(inMemory) {
    FName = engine->GetTempFileName(directory, engine->FIndexBackupExtension, false, inMemory);
    TTARNEXEngineFile backup(engine, inMemory);
    backup.CreateFile(FName);
    try {
      Copy(*index, backup);
      backup.Flush();
      backup.CloseFile();
    } catch (...) {
      backup.CloseFile();
      Discard();
      throw;
    }
  }
  ~TIndexBackup() { Discard(); }
  TIndexBackup(const TIndexBackup&) = delete;
  TIndexBackup& operator=(const TIndexBackup&) = delete;

  void Restore() {
    TTARNEXEngineFile backup(FEngine, FInMemory);
    backup.OpenFile(FName, true, true);
    try {
      Copy(backup, *FIndex);
      FIndex->SetEndOfFile(backup.GetSize());
      FIndex->Flush();
    } catch (...) {
      backup.CloseFile();
      throw;
    }
    backup.CloseFile();
  }
  void Discard() {
    if (FName.empty()) return;
    FEngine->DeleteFile(FName, FInMemory);
    FName.clear();
  }
  // The copy could not be put back: it stays for a repair to use.
  void Keep() { FName.clear(); }

 private:
  static void Copy(TTARNEXEngineFile& from, TTARNEXEngineFile& to) {
    std::vector<uint8_t> chunk(1 << 20);
    for (int64_t pos = 0;;) {
      int64_t n = from.ReadAt(chunk.data(), static_cast<int64_t>(chunk.size()), pos, true);
      if (n <= 0) break;
      to.WriteAt(chunk.data(), n, pos);
      pos += n;
    }
  }

  TTARNEXEngineManager* FEngine;
  TTARNEXIndexFile* FIndex;
  bool FInMemory;
  std::string FName;
};

}  // namespace

void TTARNEXCursor::CheckNewKeySize(TTARNEXIndexDefinition& definition, const std::string& name) const {
  int count = 0;
  while (count < MAX_NUM_FLDSINKEY && definition.KeyFields[count] != 0) ++count;
  definition.KeyFieldCount = static_cast<uint8_t>(count);
  // Unknown and blob key fields are refused when the definition is registered.
  for (int i = 0; i < count; ++i) {
    int16_t number = definition.KeyFields[i];
    if (number == KEY_FIELD_RECORDID || number == KEY_FIELD_RECORDHASH) continue;
    const TTARNEXFieldDefinition* f =
        number > 0 ? GetDataFile()->GetFieldDefinitionByNumber(static_cast<uint16_t>(number)) : nullptr;
    if (!f || f->IsBlob()) return;
  }
  // The page size of an existing table stays: a key at the limit with its
  // suffix may leave two entries per internal page, which the tree handles.
  int size = ComputeKeySize(definition, GetDataFile()->GetFieldDefinitions(), false);
  if (!KeySizeWithinLimit(size, GetIndexFile()->GetPageSize())) RaiseError(TARNEX_INVALIDKEY, "", name);
  definition.KeySize = static_cast<uint16_t>(size + (definition.KeyUnique ? 0 : KEY_RECORDID_SUFFIX_SIZE));
}

bool TTARNEXCursor::AddPrimaryIndex(const TTARNEXIndexDefinition& definition, bool suppressKeyViolations,
                                    bool sendDataLost, bool sendProgress) {
  return BuildIndex(0, true, definition, suppressKeyViolations, sendDataLost, sendProgress);
}

bool TTARNEXCursor::AddSecondaryIndex(const TTARNEXIndexDefinition& definition, bool suppressKeyViolations,
                                      bool sendDataLost, bool sendProgress) {
  return BuildIndex(0, false, definition, suppressKeyViolations, sendDataLost, sendProgress);
}

bool TTARNEXCursor::BuildIndex(int slot, bool primary, const TTARNEXIndexDefinition& definition,
                               bool suppressKeyViolations, bool sendDataLost, bool sendProgress) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  FDatabaseManager->CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  TTARNEXIndexDefinition d = definition;
  d.KeyUnique = d.KeyUnique || primary;
  std::string name = primary ? std::string(PRIMARY_INDEX_NAME) : std::string(TrimBlanks(d.IndexName));
  CheckNewKeySize(d, name);
  TTARNEXDataFile* data = GetDataFile();
  TTARNEXIndexFile* index = GetIndexFile();
  TTARNEXEngineManager* engine = GetEngineManager();
  int savedIndex = FIndexPos;
  FlushBuffers(true, false, false, true, true);
  TIndexBackup backup(engine, index, FDatabaseManager->GetDirectory(), FDatabaseManager->GetInMemory());

  std::vector<int32_t> duplicates;
  bool cancelled = false;
  try {
    if (primary) {
      if (index->GetAutoPrimaryIndex()) {
        // The automatic index gives way; its pages go to the free chain.
        TTARNEXIndexNavigator old(index, this);
        old.SetIndex(0);
        old.GetTree().FreeIndexPages();
      }
      index->AddPrimaryIndex(d);
      slot = 0;
    } else {
      slot = index->AddSecondaryIndex(d);
    }
    InvalidateSlots();
    InvalidateFilters();
    int32_t used = data->GetIOBlocksUsed();
    if (data->GetRecordCount() > 0 && used > 0) {
      TTARNEXIndexNavigator nav(index, this);
      nav.SetIndex(slot);
      bool unique = nav.GetKeyDescription().Unique;
      std::vector<uint8_t> image(data->GetRecordLength());
      std::vector<uint8_t> key(static_cast<size_t>(MAX_KEY_BUFFER_SIZE));
      TSequentialReader reader(this, used);
      // Each report may also end the build through the abort question.
      std::function<void(int)> report;
      if (sendProgress && (OnProgress || OnAbortProgress))
        report = [&](int percent) {
          if (OnProgress) OnProgress(percent);
          bool abort = false;
          if (OnAbortProgress && !cancelled) OnAbortProgress(percent, abort);
          if (abort) cancelled = true;
        };
      TTARNEXProgressReporter progress(GetSessionManager()->GetProgressPercent(), std::move(report));
      bool stopAsking = false;
      // Only where the data-lost event may let the build go on past a failed
      // insert must that insert be undone on its own; otherwise a failure
      // restores the whole index file.
      bool undoEachKey = sendDataLost && OnDataLost;
      for (int32_t n = 1; n <= used && !cancelled; ++n) {
        reader.SetNext(n);
        TTARNEXRecord* record = data->GetRecord(&reader, n, READ_FORWARD, true);
        std::memcpy(image.data(), record->GetData(), image.size());
        data->PutBuffer(record);
        if (image[RECORD_STATUS_OFFSET] == RECORD_VALID || image[RECORD_STATUS_OFFSET] == RECORD_MODIFIED) {
          try {
            nav.GetKeyValues(image.data(), key.data());
            if (unique && nav.SearchIndexKeys(key.data())) {
              if (!suppressKeyViolations) nav.RaiseKeyViolationError();
              duplicates.push_back(n);
            } else if (!undoEachKey) {
              nav.AddIndexKey(key.data(), n);
            } else {
              index->BeginUndo();
              try {
                nav.AddIndexKey(key.data(), n);
              } catch (...) {
                index->RollbackUndo();
                throw;
              }
              index->CommitUndo();
            }
          } catch (const ETARNEXEngineError& e) {
            if (!sendDataLost || !OnDataLost) throw;
            bool goOn = true;
            if (!stopAsking) {
              int cause = e.ErrorCode == TARNEX_KEYVIOL ? DATALOSS_KEYVIOLATION : DATALOSS_UNKNOWN;
              OnDataLost(cause, e.what(), stopAsking, goOn);
            }
            if (!goOn) cancelled = true;
            else duplicates.push_back(n);  // the record is given up
          }
        }
        progress.Update(n, used);
      }
      progress.Finish();
    }
    if (cancelled) throw ETARNEXAbort();
    FlushBuffers(true, false, false, true, true);
  } catch (...) {
    // Nothing but the index file changed: it goes back as it was.
    bool aborted = cancelled;
    try {
      backup.Restore();
      FTableManager->FreeBuffers(false, true, true);
    } catch (...) {
      backup.Keep();
      InvalidateSlots();
      throw;
    }
    backup.Discard();
    InvalidateSlots();
    ReoptimizeFilters();
    SynchLastUpdateStamps();
    CancelRange();
    SetIndexPos(savedIndex <= IndexCount() || savedIndex == PHYSICAL_INDEX_POS ? savedIndex : 0);
    SetToBegin();
    if (aborted) return false;
    throw;
  }
  backup.Discard();
  // The index is complete: now the duplicates leave the table.
  try {
    for (int32_t n : duplicates) RemoveDuplicateRecord(n, slot);
  } catch (...) {
    // The records removed so far are gone from every index; without the
    // new index the rest agree again.
    try {
      DeleteIndexByPos(slot, true, true);
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
  ReoptimizeFilters();
  CancelRange();
  SetIndexPos(savedIndex <= IndexCount() || savedIndex == PHYSICAL_INDEX_POS ? savedIndex : 0);
  SetToBegin();
  return true;
}

void TTARNEXCursor::RemoveDuplicateRecord(int32_t recordNumber, int builtSlot) {
  TTARNEXDataFile* data = GetDataFile();
  FKeyBuffer.resize(MAX_KEY_BUFFER_SIZE);
  BeginUndo();
  try {
    TTARNEXRecord* record = data->GetRecord(this, recordNumber);
    bool blobsWritten = false;
    try {
      for (int i = 0; i <= IndexCount(); ++i) {
        if (i == builtSlot) continue;  // it never received the key
        TTARNEXIndexNavigator& nav = Slot(i);
        nav.GetKeyValues(record->GetData(), FKeyBuffer.data());
        nav.RemoveIndexKey(FKeyBuffer.data());
      }
      data->DecRecordCount();
      RemoveTextIndexes(record->GetData(), recordNumber);
      if (HasBlobFields()) {
        record->BeforeChange();
        blobsWritten = DeleteAllBlobs(record->GetData());
        record->SetDirty();
      }
      data->SetNextFreeRecord(record, false);
    } catch (...) {
      data->PutBuffer(record);
      throw;
    }
    data->PutBuffer(record);
    FlushBuffers(false, false, blobsWritten, true, true);
    CommitUndo();
  } catch (...) {
    RollbackUndo();
    throw;
  }
  InvalidateFilters();
}

// ---------------------------------------------------------------- dropping

void TTARNEXCursor::DeleteIndexByPos(int slot, bool addPrimary, bool adjust) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  TTARNEXIndexFile* index = GetIndexFile();
  if (slot < 0 || slot > IndexCount()) RaiseError(TARNEX_INVALIDINDEXNAME, "", std::to_string(slot));
  bool userPrimary = slot == 0 && !index->GetAutoPrimaryIndex();
  BeginUndo();
  try {
    if (slot != 0 || userPrimary) {
      TTARNEXIndexNavigator nav(index, this);
      nav.SetIndex(slot);
      nav.GetTree().FreeIndexPages();
    }
    index->DeleteIndex(slot, adjust);
    InvalidateSlots();
    // Without a primary index the table could not be navigated.
    if (userPrimary && addPrimary) AddAutoPrimaryIndex();
    FlushBuffers(false, false, false, true, true);
    CommitUndo();
  } catch (...) {
    RollbackUndo();
    InvalidateSlots();
    throw;
  }
  ReoptimizeFilters();
  // Slots may have moved: stay on an index that exists.
  if (FIndexPos != PHYSICAL_INDEX_POS) SetIndexPos(0);
}

void TTARNEXCursor::DeleteIndex(const std::string& name) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  CheckExclusive();
  CheckNotReadOnly();
  int slot = GetIndexFile()->FindIndex(name);
  if (slot < 0 || slot > IndexCount()) RaiseError(TARNEX_INVALIDINDEXNAME, "", std::string(TrimBlanks(name)));
  CancelRange();
  DeleteIndexByPos(slot, true, true);
  SetIndexPos(0);
  SetToBegin();
}

void TTARNEXCursor::DeleteAllIndexes() {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  CheckExclusive();
  CheckNotReadOnly();
  CancelRange();
  for (int slot = IndexCount(); slot >= 0; --slot) DeleteIndexByPos(slot, true, true);
  SetIndexPos(0);
  SetToBegin();
}

void TTARNEXCursor::AddAutoPrimaryIndex() {
  TTARNEXDataFile* data = GetDataFile();
  TTARNEXIndexNavigator& primary = Slot(0);
  FKeyBuffer.resize(MAX_KEY_BUFFER_SIZE);
  int32_t live = 0;
  int32_t used = data->GetIOBlocksUsed();
  TSequentialReader reader(this, used);
  for (int32_t n = 1; n <= used; ++n) {
    reader.SetNext(n);
    TTARNEXRecord* record = data->GetRecord(&reader, n, READ_FORWARD, true);
    uint8_t status = record->GetStatus();
    if (status == RECORD_VALID || status == RECORD_MODIFIED) {
      primary.GetKeyValues(record->GetData(), FKeyBuffer.data());
      data->PutBuffer(record);
      primary.AddIndexKey(FKeyBuffer.data(), n);
      ++live;
    } else {
      data->PutBuffer(record);
    }
  }
  data->SetRecordCount(live);
  InvalidateFilters();
}

}  // namespace tarnex
