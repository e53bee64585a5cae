// The engine's handle on one open table: its own position, index choice,
// range and field view over a table manager that all cursors of the session
// on that table share. Reads return result codes (0, 8705 BOF, 8706 EOF,
// 8709 no current record) instead of raising.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/tarnexen/blob_buffer.h"
#include "engine/tarnexen/buffered_file.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_events.h"
#include "engine/tarnexen/filter.h"
#include "engine/tarnexen/index_search.h"
#include "engine/tarnexen/object_list.h"
#include "engine/tarnexen/table_structure.h"
#include "engine/tarnexlb/expr_evaluate.h"
#include "engine/tarnexlb/sparse_bitmap.h"

namespace tarnex {

class TTARNEXTableManager;
class TTARNEXSessionManager;
class TTARNEXEngineManager;
class TTARNEXIndexFile;

// Record result codes of the read operations.
constexpr int CURSOR_OK = 0;

// Causes of a data-lost event.
constexpr int DATALOSS_UNKNOWN = 0;
constexpr int DATALOSS_KEYVIOLATION = 1;
constexpr int DATALOSS_VALCHECKFAIL = 2;
constexpr int DATALOSS_FIELDDELETE = 3;
constexpr int DATALOSS_FIELDCONVERT = 4;

class TTARNEXCursor : public TTARNEXCacheClient,
                      public TTARNEXDatabaseObject,
                      public TTARNEXExprFieldAccess,
                      public TTARNEXExprObject {
 public:
  explicit TTARNEXCursor(TTARNEXDatabaseManager* database);
  ~TTARNEXCursor() override;
  TTARNEXCursor(const TTARNEXCursor&) = delete;
  TTARNEXCursor& operator=(const TTARNEXCursor&) = delete;

  // ---------------------------------------------------- set-up (closed)
  // No directory, no data extension, at most 60 characters.
  void SetTableName(const std::string& name);
  const std::string& GetTableName() const { return FTableName; }
  void SetErrorTableName(const std::string& name);
  // The error name, or the table name when none is set.
  std::string GetProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
  void SetExclusive(bool value) { FExclusive = value; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  void SetTemporary(bool value) { FTemporary = value; }
  void SetResultSet(bool value) { FResultSet = value; }
  void SetSourceTable(bool value) { FSourceTable = value; }
  void SetSystemOpen(bool value) { FSystemOpen = value; }
  void SetRepairing(bool value) { FRepairing = value; }
  void SetSuppressTriggers(bool value) { FSuppressTriggers = value; }
  void SetSuppressFieldTrimming(bool value) { FSuppressFieldTrimming = value; }
  void SetNoCursorChangeDetection(bool value) { FNoCursorChangeDetection = value; }
  // Records read at once at least, in the direction of travel.
  void SetReadAheadRecords(int32_t count) { FReadAheadRecords = count < 1 ? 1 : count; }
  void SetReadAheadBlocks(int32_t count) { FReadAheadBlocks = count < 1 ? 1 : count; }

  // ------------------------------------------------------ open and close
  void OpenCursor(bool initializeOnly = false);
  void CloseCursor(bool freeIfTemporary = false);
  bool IsOpen() const { return FIsOpen; }
  bool GetExclusive() const { return FExclusive; }
  bool GetReadOnly() const { return FReadOnly; }
  TTARNEXTableManager* GetTableManager() const { return FTableManager; }
  TTARNEXDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }
  TTARNEXSessionManager* GetSessionManager() const;
  TTARNEXEngineManager* GetEngineManager() const;
  TTARNEXDataFile* GetDataFile() const;
  TTARNEXIndexFile* GetIndexFile() const;
  // Set while the table's text keys are stamped with another collation than
  // the one in use (a read-only or shared opening uses them as they are; a
  // writable exclusive opening builds them again): its order may differ
  // from this engine's, so searches may miss keys until the indexes are
  // rebuilt. For verify and for tools to report.
  bool GetCollationWarning() const;
  void ResetObject() override;

  // ------------------------------------------------------------ fields
  int GetFieldCount() const { return static_cast<int>(FFieldDefinitions.size()); }
  // Bytes of a record buffer: the table's record length plus the
  // calculated fields.
  int32_t GetRecordSize() const { return FRecordSize; }
  const TTARNEXFieldDefinition* GetFieldDefinitionByPos(int pos) const;
  const TTARNEXFieldDefinition* GetFieldDefinitionByNumber(uint16_t number) const;
  const TTARNEXFieldDefinition* GetFieldDefinitionByName(const std::string& name) const;
  bool FieldExists(const std::string& name) const { return GetFieldDefinitionByName(name) != nullptr; }
  // Field value into value (DataSize bytes; 4 for a blob's block number);
  // true when blank. 9985 for an unknown field number.
  bool GetField(int fieldNumber, const uint8_t* record, void* value) const;
  // Writes a value (nullptr = null) through the write rules of the table,
  // then computes the record's calculated fields again. A calculated field
  // is written by its calculation only: 9985 naming it for anyone else.
  void PutField(int fieldNumber, uint8_t* record, const void* value, size_t size);
  // The same through the table's own fields (positions in the table),
  // whatever the view shows.
  bool GetPhysicalField(int fieldNumber, const uint8_t* record, void* value) const;
  void PutPhysicalField(int fieldNumber, uint8_t* record, const void* value, size_t size);
  int32_t GetLocaleID() const { return FLocaleID; }

  // The view becomes these definitions (checked as new fields are, with
  // calculated fields allowed). A stored field keeps the number, offset,
  // type and size of the table's field it shows. A calculated field
  // (ExpressionField) names a typed expression tree over the table's stored
  // fields in ExpressionTokens, of which the cursor keeps its own copy; it
  // gets the next free number when its FieldNum is 0, and its value lives
  // after the stored record: Offset = the record size so far, which then
  // grows by 1 + DataSize. 10000 naming the field for a definition that
  // does not fit the table, 9477 when the record buffer would pass 65535
  // bytes. Record buffers of the old size must not be used afterwards.
  void SetFieldMapping(int count, const TTARNEXFieldDefinition* definitions);
  // The same for the fields already in the view: after opening, the
  // table's own (a query result's table may carry calculated fields).
  void SetDefaultFieldMapping();
  bool GetHasExpressionFields() const { return FHasExpressionFields; }
  // Computes the calculated fields of a record buffer from its stored
  // fields. Every read, move and field write does this by itself; callers
  // that copy stored bytes into a buffer directly call it afterwards.
  void CalculateFields(uint8_t* record);

  // ------------------------------------------------------------ records
  int GetCurrentRecord(uint8_t* buffer, bool lock = false);
  // The current record with every non-empty blob opened as a private,
  // changed copy, so that appending the buffer stores the blobs anew.
  int CloneCurrentRecord(uint8_t* buffer);
  int GetNextRecord(uint8_t* buffer);
  int GetPriorRecord(uint8_t* buffer);
  // A new record image with the field defaults.
  void InitRecord(uint8_t* buffer);
  void ClearRecord(uint8_t* buffer);
  // 9732, 9730 or 9731 for the first field that breaks its rule.
  void CheckRecordValidity(const uint8_t* buffer);
  void AppendRecord(uint8_t* buffer, bool refreshFilter = false, bool keepRecordNumber = false,
                    bool keepAutoIncValues = false, bool skipKeyChecks = false, bool computeHash = true);
  void ModifyRecord(uint8_t* buffer, bool unlockIt = true, bool skipKeyChecks = false, bool refreshFilter = false);
  void CancelRecord();
  void DeleteRecord(uint8_t* buffer, bool refreshFilter = false);

  // ------------------------------------------------------- navigation
  void SetToBegin();
  void SetToEnd();
  // Positions on the n-th record of the view; false when outside it.
  bool SetToRecordNumber(int64_t n);
  void GotoPhysicalRecordNumber(int32_t n);
  // Index order: the current key; physical order: the 4-byte record number.
  int GetBookmarkSize() const;
  void GetBookmark(uint8_t* bookmark);
  void ClearBookmark(uint8_t* bookmark) const;
  // Positions on the bookmark (near: the nearest position is acceptable);
  // returns whether it was found exactly.
  bool SetToBookmark(const uint8_t* bookmark, bool nearOk = false, bool suppressChangeDetection = false);
  int CompareBookmarks(const uint8_t* first, const uint8_t* second) const;
  bool GetBOF() const { return FBOF; }
  bool GetEOF() const { return FEOF; }
  int32_t GetCurRecordNumber() const { return FCurRecordNumber; }

  // --------------------------------------------------- record blocks
  // Rows start..start+count-1 of block (each GetBlockRowSize() bytes: the
  // record image, then its bookmark) are filled by stepping in a direction;
  // rows past the end are zeroed. Returns 0, or 8706 / 8705 when the end was
  // reached; filled receives the rows filled.
  int32_t GetBlockRowSize() const { return FRecordSize + GetBookmarkSize(); }
  int ReadFirstRecordBlock(uint8_t* block, int start, int count, int& filled);
  int ReadNextRecordBlock(uint8_t* block, int start, int count, int& filled);
  int ReadPriorRecordBlock(uint8_t* block, int start, int count, int& filled);
  int ReadLastRecordBlock(uint8_t* block, int start, int count, int& filled);
  // These position first (on record number n, on a bookmark, on the current
  // record) or make their change, then fill from the current record on.
  int ReadAbsoluteRecordBlock(int64_t n, uint8_t* block, int start, int count, int& filled);
  int ReadBookmarkRecordBlock(const uint8_t* bookmark, uint8_t* block, int start, int count, int& filled);
  int RefreshRecordBlock(uint8_t* block, int start, int count, int& filled);
  int AddRecordBlock(uint8_t* record, uint8_t* block, int start, int count, int& filled);
  int UpdateRecordBlock(uint8_t* record, uint8_t* block, int start, int count, int& filled);
  int DeleteRecordBlock(uint8_t* record, uint8_t* block, int start, int count, int& filled);

  // ----------------------------------------------------------- indexes
  void SetIndexPos(int slot);
  // Empty name: the primary index. 10022 for an unknown name.
  void SetIndexName(const std::string& name);
  int GetIndexPos() const { return FIndexPos; }
  std::string GetIndexName() const;
  TTARNEXIndexNavigator* GetNavigator() const { return FNavigator.get(); }
  // Records in the view (range and active filters).
  int64_t GetRecordCount();
  // Position of the current key in the index or range; 0 when not
  // positioned. Filters leave gaps: a record's number does not change when
  // records before it are filtered out, so SetToRecordNumber always leads
  // back to it. Physical order: the record number.
  int64_t GetRecordNumber();
  // Live records of the table.
  int32_t GetTotalRecordCount() const;

  // ------------------------------------------------- searches and ranges
  // The general search on the current index; positions the cursor and
  // re-reads the current record. Returns found.
  bool Find(const uint8_t* key, const uint8_t* record, int partialLength, bool softSeek, int searchFieldCount);
  // Range of keys built from the first field counts of two record images
  // (nullptr: open end); 0 fields means all.
  void SetRange(const uint8_t* beginRecord, int beginFieldCount, const uint8_t* endRecord, int endFieldCount);
  void CancelRange();
  bool GetRangeInEffect() const;

  // Fills the indexes of a table whose index file was made anew.
  void RebuildMissingIndex();
  // Builds every index again from the records: after the collation of the
  // table's locale changed, text keys no longer sort as stored.
  void RebuildAllIndexes();

  // ------------------------------------------------------------ filters
  // Adds an inactive filter and returns its handle. 9482 when 64 filters
  // exist; 10051 for a bad expression (with line and column) or a request
  // with neither expression, tree nor callback.
  int32_t AddFilter(TTARNEXFilterRequest request);
  int32_t AddFilter(const std::string& expression, bool caseInsensitive = false, bool noPartialMatch = false);
  // Handle 0 means every filter. Each recomputes the view and stays on the
  // current record when it is still in the view, else on the next one.
  void ActivateFilter(int32_t handle);
  void DeactivateFilter(int32_t handle);
  void DropFilter(int32_t handle);
  // Re-evaluates the constants that keep a parameter expression (from
  // record through fields) and recomputes the filter when it is active.
  void ResetFilter(int32_t handle, const uint8_t* record = nullptr, TTARNEXExprFieldAccess* fields = nullptr);
  // 10050 for an unknown handle.
  TTARNEXFilter* FindFilter(int32_t handle) const;
  // The levels of all filters combined as by AND, in list order.
  uint8_t GetFilterOptimizeLevel() const;
  bool HasCallbackFilters() const;
  bool HasActiveFilters() const;
  // Any active filter, or physical order (which navigates by the bitmap).
  bool GetFiltersInEffect() const { return HasActiveFilters() || !InIndexOrder(); }
  // Seconds spent computing the view at the last activation.
  double GetFilterExecutionTime() const { return FFilterExecutionTime; }
  // Keys in the sorted list that index-order navigation uses when few
  // records pass (0 while it walks the index).
  size_t GetFilterKeyCount();
  // The first record (in the current order) of the view whose fields equal
  // the values of record; partialLength compares only that many characters
  // of the last field. Through an index on the fields when there is one,
  // else through a temporary filter. Found: the cursor is on the record and
  // result (when given) receives it; not found: the position is kept.
  bool Locate(int fieldCount, const int16_t* fieldNumbers, const uint8_t* record, int partialLength,
              bool caseInsensitive, uint8_t* result = nullptr);
  // Everything recomputed after changes made elsewhere.
  void RefreshRangeAndFilters();

  // ------------------------------------------ expression field access
  bool LocateField(TTARNEXExprToken& fieldToken) override;
  void GetFieldData(const uint8_t* recordBuffer, TTARNEXExprToken& fieldToken) override;
  // The table of this cursor, which names custom function parameters.
  std::string SourceTableName(const TTARNEXExprToken& column) override;

  // --------------------------------------------- adding, dropping indexes
  // Add an index to an open, exclusive table and fill it from the records.
  // A unique index meeting a duplicate key removes the later record when
  // key violations are suppressed or the data-lost event agrees, else the
  // build fails with 9729. Records are removed only once the build has
  // succeeded; a build that fails or is cancelled leaves the table as it
  // was. Returns false when the data-lost event cancelled the build.
  bool AddPrimaryIndex(const TTARNEXIndexDefinition& definition, bool suppressKeyViolations = false,
                       bool sendDataLost = true, bool sendProgress = true);
  bool AddSecondaryIndex(const TTARNEXIndexDefinition& definition, bool suppressKeyViolations = false,
                         bool sendDataLost = true, bool sendProgress = true);
  // Drops an index by name (10022 when unknown); the primary index is
  // replaced by the automatic one. The cursor is then before the first
  // record of the primary index.
  void DeleteIndex(const std::string& name);
  // Releases the slot's pages and drops its definition (adjust: later
  // secondary slots move down); a dropped user primary index is rebuilt as
  // the automatic one when addPrimary is set.
  void DeleteIndexByPos(int slot, bool addPrimary = true, bool adjust = true);
  void DeleteAllIndexes();
  // Fills an empty automatic primary index from the live records and
  // recounts them.
  void AddAutoPrimaryIndex();

  // ------------------------------------------ comparing table structures
  // Whether a field changed in a way that needs the records rewritten.
  static bool FieldDefinitionHasChanged(const TTARNEXFieldDefinition& oldField,
                                        const TTARNEXFieldDefinition& newField);
  // Whether an index of this table must be rebuilt for a new structure;
  // 9985 for a key field the new structure lacks.
  bool IndexDefinitionHasChanged(const TTARNEXIndexDefinition& oldIndex, const TTARNEXIndexDefinition& newIndex,
                                 const std::vector<TTARNEXFieldDefinition>& newFields) const;
  // Once a new structure is stored: key field numbers become the positions
  // of their fields, then field numbers become positions.
  void ResetFieldNumbers();
  void ResetIndexFieldNumbers(TTARNEXIndexDefinition& definition) const;
  // The same over a given field list (a structure not stored yet); a number
  // no field carries stays as it is.
  static void ResetIndexFieldNumbers(TTARNEXIndexDefinition& definition,
                                     const std::vector<TTARNEXFieldDefinition>& fields);

  // ------------------------------------------------------------- blobs
  // Field numbers are positions in the cursor's view, or in the table's
  // fields with usePhysicalFields; a field that is no blob raises 10753.
  // Opens the blob of a record buffer's blob field and returns its size;
  // the buffer's slot then holds the open blob's handle (negated). A blob
  // already open in the buffer is shared. 9998 for a handle that is not
  // open, 8708 when the record changed under a stale copy.
  int32_t OpenBlob(int fieldNumber, uint8_t* record, uint8_t openMode = BLOB_OPENREADONLY,
                   bool engineAllocated = false, bool usePhysicalFields = false);
  // The operations on an open blob raise 10030 for a slot without a valid
  // handle. Reading copies up to count bytes from offset (fewer at the end).
  int32_t GetBlob(int fieldNumber, const uint8_t* record, int64_t offset, int32_t count, uint8_t* destination,
                  bool usePhysicalFields = false);
  // Writing and truncating need a blob opened for reading and writing
  // (11013 otherwise); the change is stored when the record is posted.
  void PutBlob(int fieldNumber, uint8_t* record, int64_t offset, int32_t count, const uint8_t* source,
               bool usePhysicalFields = false);
  void TruncateBlob(int fieldNumber, uint8_t* record, int32_t size, bool usePhysicalFields = false);
  int32_t GetBlobSize(int fieldNumber, const uint8_t* record, bool usePhysicalFields = false);
  bool ValidBlobHandle(int fieldNumber, const uint8_t* record, bool usePhysicalFields = false) const;
  // Closes one use of an open blob; at the last use the slot gets its block
  // number back. A changed blob stays open, held by the engine, until its
  // record is posted or cancelled.
  void FreeBlob(int fieldNumber, uint8_t* record, bool engineAllocated = false, bool usePhysicalFields = false);
  // Closes every open blob of the record that is unchanged or held by the
  // engine (what a cancelled edit leaves behind).
  void CancelAllBlobs(uint8_t* record);
  // Releases the engine's open blobs of a record (every open blob of the
  // record when forced; every open blob of the cursor for nullptr).
  void FreeAllBlobs(uint8_t* record, bool force = false);
  // Private copies of all blobs of a record, for readers of an old image.
  void CreateBlobCopies(uint8_t* record);
  void FreeBlobCopies(uint8_t* record);
  int32_t GetOpenBlobCount() const { return FBlobBuffers.Count(); }
  const TTARNEXBlobBuffer* GetBlobBuffer(int32_t handle) const { return FBlobBuffers.Get(handle); }

  // ------------------------------------------------------------ events
  // Long operations report here; an unset event costs nothing.
  std::function<void(int percentDone)> OnProgress;
  std::function<void(const std::string& step, int percentDone)> OnSteppedProgress;
  std::function<void(const std::string& message)> OnLog;
  // Asked before data is given up; may set stopAsking (accept the rest
  // silently) or clear continueOperation (abandon the operation).
  std::function<void(int cause, const std::string& context, bool& stopAsking, bool& continueOperation)> OnDataLost;
  // Asked by long operations whether to stop.
  std::function<void(int percentDone, bool& abort)> OnAbortProgress;
  // The function of callback filters added with a filter object only.
  TTARNEXFilterCallback OnFilter;
  // The callbacks a session hands to every cursor of its databases.
  void SetEventHandlers(const TTARNEXDatabaseEventHandlers& handlers) override;

  // ------------------------------------------------- table structure
  // Creates the table named by SetTableName (cursor closed, exclusive);
  // with LeaveOpen the cursor is then open on it.
  void CreateTable(TTARNEXCreateTableRequest request);
  // Deletes or renames the closed table's files (11013 while in use).
  void DeleteTable();
  void RenameTable(const std::string& newName);
  // Back to an empty table: all three files keep only their headers, the
  // index definitions stay, numbering starts again at 1.
  void EmptyTable();

  // ------------------------------------------------------------- locks
  bool TakesNoLocks() const;
  void LockRecord(int32_t recordNumber = 0);
  void UnlockRecord(int32_t recordNumber = 0);
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t number);
  bool UnlockSemaphore(int32_t number);
  bool RecordIsLocked();
  bool TableIsLocked() const;
  // Table read and write locks held across operations until released
  // (the write lock also takes the table's transaction byte outside a
  // transaction). The cursor resynchronises when the table changed.
  void ReadLockTable();
  void ReadUnlockTable();
  void WriteLockTable();
  void WriteUnlockTable();

  // ------------------------------------------- changes and flushing
  void SynchLastUpdateStamps();
  bool PerformChangeDetection() const;
  void CheckForCursorChanges();
  // Takes the table read lock and releases it: sees every change.
  void Refresh();
  void ForceRefresh();
  void FlushBuffers(bool force = false, bool adjustBuffers = false, bool forceBlobHeader = false,
                    bool forceIndexHeader = false, bool forceDataHeader = false);
  void FreeBuffers();
  void FlushOSBuffers();
  bool GetInTransaction() const;
  // Commits an open transaction of the database before a structure change.
  void CheckTransaction();

  // ------------------------------------------------------------- sizes
  int64_t GetTableSize() const;
  int32_t GetPhysicalRecordsUsed() const;
  int32_t GetPhysicalPagesUsed() const;
  int32_t GetPhysicalBlocksUsed() const;

  // ------------------------------------------------------------ checks
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  void CheckNotOpen() const;
  // Raises a non-zero code (typically a read result) naming the table.
  void CheckError(int code, const std::string& message = std::string()) const;
  [[noreturn]] void RaiseError(uint16_t code, const std::string& fieldName = std::string(),
                               const std::string& indexName = std::string()) const;

  // ------------------------------------------------ cache client
  bool TakeCacheReadLock(TTARNEXBufferedFile* file) override;
  int32_t GetReadAheadCount(TTARNEXBufferedFile* file, int direction) override;

 private:
  class TReadBracket;
  friend class TReadBracket;
  class TChangeLocks;
  friend class TTARNEXFilterOptimizer;

  // Before a table's files are deleted or renamed: the first closes this
  // database's registration of the table (access denied while a cursor uses
  // it); the second reads the data file's header, which checks the password
  // of an encrypted table.
  void CloseUnusedTable();
  void ProbeDataFile(const std::string& dataName);

  // Positioning helpers.
  bool InIndexOrder() const { return FIndexPos != PHYSICAL_INDEX_POS && FNavigator && FIndexPos < PHYSICAL_INDEX_POS; }
  // The live records from the primary index's leaves into FLiveBitmap.
  void RebuildRecordBitmap();
  bool MoveFirst();
  bool MoveLast();
  bool MoveNext();
  bool MovePrior();
  void RefreshCurrentRecord();
  // Steps in a direction while the current record is not in the view;
  // falls back the other way; both flags when nothing qualifies.
  void VerifyCurrentRecord(int direction);
  bool RecordInView(int32_t recordNumber);
  int ReturnCurrent(uint8_t* buffer);
  // Fills block rows: the current record first when includeCurrent.
  int FillBlock(uint8_t* block, int start, int count, int& filled, bool forward, bool includeCurrent);
  void RepositionCurrentRecord();

  // The table read or write lock held across operations: the cursor
  // resynchronises when the table changed, and gives back the lock it just
  // took when that fails.
  void HoldTableLock(bool write);
  // Change detection around a public operation.
  void CheckForChangeDetection();
  void EndOperation();

  // Writing.
  // A navigator per index slot for key maintenance and key checks.
  TTARNEXIndexNavigator& Slot(int slot);
  void InvalidateSlots();
  int IndexCount() const;
  // The write lock of a change (nothing inside a transaction but the check
  // for other cursors' changes); tookLock tells whether this call took it.
  // A failure after the lock was taken gives it back.
  void WriteLockTable(bool& tookLock);
  void WriteUnlockTable(bool tookLock);
  void FireTrigger(TTARNEXTriggerType type, uint8_t* oldRecord, uint8_t* record, int32_t recordNumber);
  void FireRecordLockTrigger(uint8_t type, int32_t recordNumber);
  // Runs an operation under the session's error handler (fail, abort,
  // retry, skip).
  template <typename F>
  void WithErrorHandler(TTARNEXErrorEventType type, uint8_t* record, F&& body);
  // 9729 when a unique index would get a key that exists (for an update
  // only indexes whose key changes are checked).
  void CheckKeyViolations(const uint8_t* record, const uint8_t* oldRecord);
  // Undo journal of the three files around one record operation.
  void BeginUndo();
  void CommitUndo();
  void RollbackUndo();
  int64_t TableWrites() const;
  void FillAutoIncFields(uint8_t* record);
  void NoteAutoIncValues(const uint8_t* record);
  bool HashesDiffer(const uint8_t* a, const uint8_t* b) const;

  // Calculated fields (cursor_calculated.cpp).
  void ApplyFieldMapping(std::vector<TTARNEXFieldDefinition> fields);
  // The field's value for a record, converted to the field's type (NULL
  // when it does not convert).
  const TTARNEXExprToken& CalculateField(const TTARNEXFieldDefinition& field, const uint8_t* record);
  // The buffer's calculated fields from the current record after a write.
  void CopyCalculatedFields(uint8_t* buffer) const;
  // A stored (not calculated) field of the table by number, or nullptr.
  const TTARNEXFieldDefinition* StoredField(uint16_t number);

  // Filters (cursor_filters.cpp).
  struct TFilterKey {
    std::vector<uint8_t> Key;
    int32_t RecordNumber = 0;
  };
  // Index order with active filters: moves skip keys not in the bitmap.
  bool FilterNavigation() const { return InIndexOrder() && HasActiveFilters(); }
  // Computes the cursor bitmap (and what it is made of) when it is stale.
  void EnsureFilterBitmap();
  void RebuildFilterBitmap();
  void RebuildRangeBitmap();
  void UpdateAllFilters();
  void UpdateFilter(size_t position);
  void RebuildFilterKeys();
  // The table changed: every computed set is stale.
  void InvalidateFilters();
  // The indexes changed: every set is stale and the levels follow the
  // indexes there are now (evaluation picks its indexes afresh anyway).
  void ReoptimizeFilters();
  // The range, the index or the active filters changed: the cursor bitmap
  // and key list are stale, and what was computed from them.
  void InvalidateFilterView(bool rangeChanged, bool filtersChanged = false);
  const TTARNEXSparseBitmap& LiveBitmap();
  // Steps the navigator to the next (previous) key whose record is in the
  // view, the current one first when includeCurrent; false at the end.
  bool FilterScanForward(bool includeCurrent);
  bool FilterScanBackward(bool includeCurrent);
  // Position in FFilterKeys of the first key greater than key (not less
  // when inclusive).
  size_t SearchFilterKeys(const uint8_t* key, bool inclusive) const;
  bool PositionOnFilterKey(size_t position);
  // Whether a record image passes every active filter (and the range).
  bool RecordPassesFilters(const uint8_t* record, int32_t recordNumber);
  bool RecordInRange(const uint8_t* record);
  // After the cursor's own insert or update: with evaluate the record is
  // tested against the range and every active filter; without, only the
  // key list follows its new key.
  void RefreshRangeAndFilterUpdate(int32_t recordNumber, const uint8_t* newRecord, bool evaluate);
  void RefreshRangeAndFilterDelete(int32_t recordNumber);
  // Gives writers a chance between slices of a long scan.
  void FilterSliceDone();
  const TTARNEXFieldDefinition* FilterField(uint16_t fieldNumber);
  // Types a column token as the field.
  void SetColumn(TTARNEXExprToken& column, const TTARNEXFieldDefinition& field);
  // Inside a handler: an expression error raised as the engine's error for
  // this table, anything else rethrown.
  [[noreturn]] void RaiseExprError(const std::exception& e) const;
  void RepositionAfterFilterChange();
  bool LocateThroughIndex(int slot, int fieldCount, const uint8_t* record, int partialLength, int32_t& found);
  bool LocateThroughFilter(int fieldCount, const int16_t* fieldNumbers, const uint8_t* record, int partialLength,
                           bool caseInsensitive, int32_t& found);

  // Blobs.
  const TTARNEXFieldDefinition& BlobField(int fieldNumber, bool usePhysicalFields) const;
  TTARNEXBlobBuffer* OpenBlobBuffer(const TTARNEXFieldDefinition& field, const uint8_t* record) const;
  // Reads a blob's content; refreshes a stale record copy from the stored
  // record first (8708 when it is gone, 8963 when still stale).
  void ReadBlobContent(TTARNEXBlobBuffer& buffer, uint8_t* record);
  // A new open blob of a record buffer's field, read from the slot.
  TTARNEXBlobBuffer* AddBlobBuffer(const TTARNEXFieldDefinition& field, uint8_t* record, uint8_t openMode,
                                   bool engineAllocated);
  void ReleaseBlob(int32_t handle, uint8_t* record);
  void CloneRecordBlobs(uint8_t* record);
  void MarkBlobChanged(TTARNEXBlobBuffer& buffer, uint8_t* record);
  // The blob part of a post, before the record image is stored: every open,
  // changed blob of image (for an insert: every open blob with content, and
  // blobs the image refers to but does not own) is written with a new
  // signature into the chain of the stored record's slot; the other slots
  // take the stored values. Returns whether blocks were written.
  bool PostBlobs(uint8_t* image, const uint8_t* stored, int32_t recordNumber, bool inserting);
  // A deleted record's chains stay with its slot, emptied under new
  // signatures. Returns whether blocks were written.
  bool DeleteAllBlobs(uint8_t* image);
  // After a post the caller's buffer takes the stored blob slots (with
  // wholeRecord all of the stored image), except that blobs still open keep
  // their handles.
  void SyncPostedBlobSlots(uint8_t* buffer, const uint8_t* stored, bool wholeRecord);
  // Old blob contents for the after-change trigger, which runs when the
  // chains already hold the new contents.
  bool WantsTriggerBlobCopies() const;
  // The state a post changes in the open blobs, kept to put back when the
  // post fails.
  struct TBlobState {
    TTARNEXBlobBuffer* Buffer;
    int32_t BlockNumber, Signature, RecordNumber;
    bool IsDirty;
    uint8_t StoredFlag;
  };
  void SaveBlobStates();
  void RestoreBlobStates();
  bool HasBlobFields() const;
  // Text-index maintenance. The full-text index is not built yet: a table
  // whose text index names fields refuses changes here (12292), inside the
  // change, so that its index never falls out of step with the records.
  bool IsTextIndexed(const TTARNEXFieldDefinition& field) const;
  void AddTextIndexes(const uint8_t* record, int32_t recordNumber);
  void ModifyTextIndexes(const uint8_t* oldRecord, const uint8_t* newRecord, int32_t recordNumber);
  void RemoveTextIndexes(const uint8_t* record, int32_t recordNumber);

  // Index builds.
  bool BuildIndex(int slot, bool primary, const TTARNEXIndexDefinition& definition, bool suppressKeyViolations,
                  bool sendDataLost, bool sendProgress);
  void RemoveDuplicateRecord(int32_t recordNumber, int builtSlot);
  void CheckNewKeySize(TTARNEXIndexDefinition& definition, const std::string& name) const;

  TTARNEXDatabaseManager* FDatabaseManager;
  TTARNEXTableManager* FTableManager = nullptr;
  std::string FTableName;
  std::string FErrorTableName;
  int32_t FLastDataUpdateStamp = 0;
  int32_t FLastIndexUpdateStamp = 0;
  int32_t FLastBlobUpdateStamp = 0;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  bool FSourceTable = false;
  bool FTemporary = false;
  bool FSystemOpen = false;
  bool FCachedUpdates = false;
  bool FRepairing = false;
  bool FSuppressRecordIDs = false;
  bool FSuppressTriggers = false;
  bool FSuppressFieldTrimming = false;
  bool FNoCursorChangeDetection = false;
  std::vector<uint8_t> FCurrentRecord;
  std::vector<uint8_t> FLastRecord;
  std::vector<uint8_t> FScratchRecord;
  std::vector<uint8_t> FHashRecord;
  bool FEditing = false;  // FLastRecord holds an edit's starting copy

  int FIndexPos = NULL_INDEX_POS;
  std::unique_ptr<TTARNEXIndexNavigator> FNavigator;
  std::vector<std::unique_ptr<TTARNEXIndexNavigator>> FSlots;
  std::vector<uint8_t> FKeyBuffer;
  std::vector<uint8_t> FOldKeyBuffer;

  int32_t FCurRecordNumber = 0;
  bool FBOF = false;
  bool FEOF = false;
  TTARNEXSparseBitmap FFilterBitmap;  // records of the view: range AND active filters (all live without)
  bool FFilterBitmapValid = false;

  std::vector<std::unique_ptr<TTARNEXFilter>> FFilters;  // in evaluation order
  TTARNEXHandleObjects<TTARNEXFilter> FFilterHandles{MAX_NUM_FILTERS, false};
  int64_t FFilterRecordCount = 0;
  TTARNEXSparseBitmap FRangeBitmap;
  bool FRangeBitmapValid = false;
  TTARNEXSparseBitmap FLiveBitmap;
  bool FLiveBitmapValid = false;
  std::vector<TFilterKey> FFilterKeys;  // sorted by the current index's key
  int64_t FFilterKeyIndexPos = -1;
  double FFilterExecutionTime = 0;
  bool FRangeFilterUpdating = false;
  uint64_t FFilterGeneration = 0;  // counts invalidations, to notice one during a rebuild
  std::vector<const TTARNEXFieldDefinition*> FFilterFields;  // by field number
  // Read-ahead of a filter scan: the candidates and the number being read.
  const TTARNEXSparseBitmap* FScanBitmap = nullptr;
  int32_t FScanNumber = 0;
  bool FScanning = false;

  std::vector<TTARNEXFieldDefinition> FFieldDefinitions;
  int32_t FLocaleID = 0;
  int32_t FRecordSize = 0;
  bool FHasValidityChecks = false;
  bool FHasDefaultValues = false;
  bool FHasAutoIncFields = false;
  bool FHasExpressionFields = false;
  bool FCalculatingFields = false;  // the calculation is writing: its PutField calls are allowed
  // The calculated fields of the view (at view position Position), each
  // with the cursor's own copy of its expression and a value token typed
  // as the field.
  struct TCalculatedField {
    int Position = 0;
    TTARNEXExprTokenPtr Tokens;
    TTARNEXExprTokenPtr Value;
  };
  std::vector<TCalculatedField> FCalculatedFields;
  TTARNEXHandleObjects<TTARNEXBlobBuffer> FBlobBuffers{MAX_OPEN_BLOBS};
  std::vector<TBlobState> FBlobStates;
  int32_t FReadAheadRecords = 1;
  int32_t FReadAheadBlocks = 1;
  int FOperationDepth = 0;
  int64_t FUndoWrites = 0;  // units written when the undo journal began
  int FDirection = READ_CURRENT;  // of the last move, for read-ahead
  bool FReadLockHeld = false;
};

// Change detection before a public operation, the read lock it may have
// taken released after it.
class TTARNEXCursor::TReadBracket {
 public:
  // Without detectChanges only the release at the end: for lock operations,
  // whose read lock must not outlive them.
  explicit TReadBracket(TTARNEXCursor& cursor, bool detectChanges = true) : FCursor(cursor) {
    if (FCursor.FOperationDepth++ == 0 && detectChanges) {
      try {
        FCursor.CheckForChangeDetection();
      } catch (...) {
        Leave();
        throw;
      }
    }
  }
  ~TReadBracket() { Leave(); }

 private:
  void Leave() {
    if (--FCursor.FOperationDepth == 0) {
      try {
        FCursor.EndOperation();
      } catch (...) {
        // An unlock that fails here leaves the lock to the table's close.
      }
    }
  }
  TTARNEXCursor& FCursor;
};

}  // namespace tarnex
