// TDataSet: states, the ring of record buffers and the window of it that data
// links show, navigation, editing with resynchronisation, bookmarks, events,
// filters, searches and field objects. A descendant owns the layout of each
// record buffer and answers the protected hooks; the base decides when a
// record is fetched, edited, posted or cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/tarnexcn/errors.h"
#include "platform/dataset/component.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/variant.h"

namespace tarnex {

class TDataSource;
class TDataLink;

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TDataEvent : uint8_t {
  deFieldChange,       // info: the TField*
  deRecordChange,      // info: 0
  deDataSetChange,     // info: 0
  deDataSetScroll,     // info: how far the buffer contents moved (negative: up)
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,  // info: a TField** that the control taking the focus clears
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TResyncModeFlag : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = uint8_t;

enum TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
using TDataSetErrorEvent = std::function<void(TDataSet*, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool& accept)>;

constexpr bool IsEditMode(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

class TDataSet : public TComponent {
 public:
  TDataSet();
  ~TDataSet() override;
  // Closes through the descendant's hooks and detaches data sources; the
  // most derived class calls it first in its destructor.
  void Destroying() override;

  // Opening and closing. While loading, SetActive only remembers the value.
  bool GetActive() const { return FState != dsInactive && FState != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState GetState() const { return FState; }
  bool GetModified() const { return FModified; }
  // The dataset accepts changes at all.
  virtual bool GetCanModify() { return true; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  // The fields were created from the field definitions at open.
  bool GetDefaultFields() const { return FDefaultFields; }

  // Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Returns how many records were actually passed.
  int MoveBy(int distance);
  bool GetBof() const { return FBOF; }
  bool GetEof() const { return FEOF; }
  // -1 when the dataset cannot tell.
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNo(int /*value*/) {}
  // Whether RecNo and RecordCount are exact positions (a scroll bar may use them).
  virtual bool IsSequenced() { return true; }

  // Editing.
  void Insert();
  void Append();
  void Edit();
  // Virtual so that key buffers (dsSetKey) can be posted and cancelled.
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void Refresh();
  // Posts a modified edit, cancels an unmodified one; requires an open dataset.
  void CheckBrowseMode();
  // Lets data-aware controls write their pending text into the fields.
  void UpdateRecord();
  // Insert or Append, set the fields in order (a null value clears the
  // field), Post.
  void InsertRecord(const std::vector<TVariant>& values);
  void AppendRecord(const std::vector<TVariant>& values);
  void SetFields(const std::vector<TVariant>& values);
  void ClearFields();

  // Bookmarks.
  bool BookmarkAvailable();
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  // Negative, 0 or positive; a missing (empty) bookmark orders after a present one.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  virtual bool BookmarkValid(const TBookmark& bookmark);

  // Notifications of data sources.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }

  // Searching. The base versions read records through GetRecord into a
  // scratch buffer (dsFilter state) without moving until a match is found.
  virtual bool Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                      TLocateOptions options);
  bool Locate(const std::string& keyFields, const TVariant& keyValue, TLocateOptions options) {
    return Locate(keyFields, std::vector<TVariant>{keyValue}, options);
  }
  // Values of resultFields (";"-separated) of the first match, nulls when none.
  virtual std::vector<TVariant> Lookup(const std::string& keyFields,
                                       const std::vector<TVariant>& keyValues,
                                       const std::string& resultFields);

  // Filters. Descendants override the setters to apply them to their cursor.
  const std::string& GetFilter() const { return FFilterText; }
  virtual void SetFilter(const std::string& text);
  bool GetFiltered() const { return FFiltered; }
  virtual void SetFiltered(bool value);
  TFilterOptions GetFilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions value);
  bool FindFirst();
  bool FindNext();
  bool FindPrior();
  bool FindLast();
  bool GetFound() const { return FFound; }

  // Fields.
  TFields& GetFields() { return FFields; }
  int GetFieldCount() const { return FFields.GetCount(); }
  TField* FindField(const std::string& name) const { return FFields.FindField(name); }
  TField* FieldByName(const std::string& name) const;
  TField* FieldByNumber(int fieldNo) const;
  // Fields named in a ";"-separated list, in order; raises for an unknown name.
  void GetFieldList(std::vector<TField*>& list, const std::string& names) const;
  TFieldDefs& GetFieldDefs() { return FFieldDefs; }
  // Adds a persistent field (data or calculated), only while closed.
  TField* AddField(std::unique_ptr<TField> field);
  TVariant GetFieldValue(const std::string& name) const { return FieldByName(name)->GetValue(); }
  void SetFieldValue(const std::string& name, const TVariant& value) {
    FieldByName(name)->SetValue(value);
  }
  bool GetAutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }

  // Field data in the native form of the field's type (see TField), from and
  // into the record buffer of the current state (GetActiveRecordBuffer).
  // buffer may be nullptr: then only whether the value is not null. For blob
  // fields buffer is always nullptr (their contents go through streams).
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  // buffer nullptr sets null. Called by TField after the state, read-only and
  // validation checks; the base sends the field change afterwards.
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

  // Data sources and links.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether dataSource, or a master of a master, shows this dataset.
  bool IsLinkedTo(TDataSource* dataSource) const;
  virtual void DataEvent(TDataEvent event, intptr_t info);
  // Refills the buffers around the cursor's current record (rmExact: it
  // must exist; rmCenter: put it in the middle of the window).
  void Resync(TResyncMode mode);
  // The descendant's cursor is no longer on the record of any buffer.
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Puts the descendant's cursor on the active record.
  void UpdateCursorPos();
  int GetBufferCount() const { return FBufferCount; }
  // Index of the active record in the buffer ring, and how many buffers hold records.
  int GetActiveRecord() const { return FActiveRecord; }
  int GetBufferedRecordCount() const { return FRecordCount; }

  // Events.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;
  TFilterRecordEvent OnFilterRecord;

 protected:
  // --- Hooks the descendant answers ---

  // Bytes of each record buffer; asked when buffers are allocated, after
  // InternalOpen. Buffers are zero-filled when allocated.
  virtual size_t GetRecordBufferSize() = 0;
  // Fills buffer with the current, next or prior record and moves the
  // cursor there; the buffer's bookmark, bookmark flag (bfCurrent) and
  // record number are the descendant's to fill. grBOF/grEOF when there is
  // none (the cursor then stands on that crack); grError for failures and
  // for no current record, raising instead when doCheck is set and the
  // failure is an error. Calculated fields are computed by calling
  // GetCalcFields(buffer). Filters are the descendant's: records they
  // reject are skipped here (RecordFilter runs OnFilterRecord).
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) = 0;
  // Creates the cursor, fills the field definitions, creates and binds the
  // fields (InternalInitFieldDefs; if GetDefaultFields() CreateFields();
  // BindFields(true)); the cursor stands before the first record.
  // If it (or fetching the first records) fails, the base closes again
  // through InternalClose, which must therefore cope with a half-open cursor.
  virtual void InternalOpen() = 0;
  // Releases the cursor. Default fields are destroyed by the base afterwards.
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() {}
  // Cursor before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Cursor on the record a buffer holds (its bookmark).
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  // Bookmark of a buffer: GetBookmarkSize() bytes.
  virtual int GetBookmarkSize() = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // A new record's defaults into a buffer.
  virtual void InternalInitRecord(TRecordBuffer /*buffer*/) {}
  // The cursor is on the active record when these run. Edit reads (and
  // may lock) the record into the active buffer; Post writes the active
  // buffer (insert: the buffer's bookmark flag tells where: bfInserted
  // before the bookmarked record, bfBOF/bfEOF at the start/end) and leaves
  // the cursor on the posted record; Delete removes the current record and
  // leaves the cursor where the next one is.
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  // Releases what the current record's field values hold (blob caches).
  virtual void FreeFieldBuffers() {}
  // Clears the calculated-field area of a buffer (see GetCalcFieldData).
  virtual void ClearCalcFields(TRecordBuffer /*buffer*/) {}
  // Searches from the current record (restart: from the first or last) for
  // the next record that passes the filters as if they were on. The base
  // applies OnFilterRecord only.
  virtual bool FindRecord(bool restart, bool goForward);
  // Hands an exception that must not stop the current operation to the
  // application's error display.
  virtual void InternalHandleException();
  // Creates the field object for a definition; override to use own classes.
  virtual std::unique_ptr<TField> CreateFieldObject(const TFieldDef& def);

  // The record buffer that fields read and write in the current state:
  // the active buffer (browse with records, edit, insert), the buffer being
  // calculated (dsCalcFields), the filter buffer (dsFilter); nullptr
  // otherwise. Descendants add their key and old-value buffers.
  virtual TRecordBuffer GetActiveRecordBuffer();

  // The events, virtual so that descendants can add to them.
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoBeforeRefresh();
  virtual void DoAfterRefresh();
  virtual void DoOnCalcFields();
  virtual void DoOnNewRecord();

  // --- Services for descendants ---

  void Loaded() override;
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify();
  void CheckRequiredFields();
  void SetState(TDataSetState value);
  // Switches the state without notifications (while reading other buffers).
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetModified(bool value) { FModified = value; }
  void SetFound(bool value) { FFound = value; }

  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  // The spare buffer after the records.
  TRecordBuffer TempBuffer() const;
  TRecordBuffer GetBuffer(int index) const;
  TRecordBuffer FFilterBuffer = nullptr;

  // Field objects: CreateFields from the field definitions, BindFields
  // connects fields to definitions (field numbers) and lays out the
  // calculated fields.
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();
  // Bytes of the calculated-field area each buffer needs, and reading and
  // writing a calculated field inside that area (descendants pass the
  // area's start in the buffer).
  int GetCalcFieldsSize() const { return FCalcFieldsSize; }
  bool GetCalcFieldData(const uint8_t* calcArea, TField* field, void* buffer) const;
  void SetCalcFieldData(uint8_t* calcArea, TField* field, const void* buffer) const;
  // Computes the calculated fields of buffer (state dsCalcFields).
  void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  // Runs OnFilterRecord for buffer in the dsFilter state. An exception in
  // the handler goes to InternalHandleException and the record is rejected:
  // a handler that failed has not accepted it.
  bool RecordFilter(TRecordBuffer buffer);
  // Record search for Locate, Lookup and FindRecord: reads records into the
  // spare buffer from the start until match(buffer) is true.
  bool ScanRecords(const std::function<bool()>& match, bool restart, bool goForward);

  virtual void OpenCursor();
  virtual void CloseCursor();

 private:
  friend class TField;
  friend class TDataLink;
  friend class TDataSource;

  void WriteFieldData(TField* field, const void* buffer);
  void AddDataSource(TDataSource* dataSource);
  void RemoveDataSource(TDataSource* dataSource);
  void UpdateBufferCount();
  void SetBufferCount(int value);
  void SetBufListSize(int value);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void MoveBuffer(int curIndex, int newIndex);
  void ActivateBuffers();
  void ClearBuffers();
  void SetCurrentRecord(int index);
  void InitRecord(TRecordBuffer buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent);
  void UpdateCalcFields();
  bool MatchesKey(const std::vector<TField*>& fields, const std::vector<TVariant>& values,
                  TLocateOptions options);
  void AdjustLinkFirstRecords(int delta);
  void ReleaseWithoutHooks();

  TDataSetState FState = dsInactive;
  bool FModified = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FDefaultFields = false;
  bool FInternalOpenComplete = false;
  bool FStreamedActive = false;
  bool FAutoCalcFields = true;
  bool FFound = false;
  bool FDestroyed = false;
  // Set when the descendant's hooks can no longer be called.
  bool FHooksGone = false;
  std::string FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions = 0;

  // The ring: FBuffers holds FBufferCount buffers for records plus one spare.
  std::vector<std::unique_ptr<uint8_t[]>> FBufferStore;
  std::vector<TRecordBuffer> FBuffers;
  size_t FRecBufSize = 0;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;

  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;

  std::vector<TDataSource*> FDataSources;
  TFields FFields;
  TFieldDefs FFieldDefs;
  int FCalcFieldsSize = 0;
};

}  // namespace tarnex
