// The dataset over an engine cursor: record buffers, navigation, editing,
// bookmarks, key buffers and ranges, filters, Locate and Lookup, and the
// events of the table operations.
//
// Record buffer: the engine record image (the cursor's record size), the
// calculated fields, 8 bytes of record information (int32 record number,
// one byte bookmark flag) and the bookmark (room for the largest key of
// the table's indexes).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/tarnextb/base_dataset.h"

namespace tarnex {

class TTARNEXDataSet;

using TTARNEXProgressEvent = std::function<void(TTARNEXDataSet* dataSet, int percentDone)>;
using TTARNEXSteppedProgressEvent =
    std::function<void(TTARNEXDataSet* dataSet, const std::string& step, int percentDone)>;
using TTARNEXLogEvent = std::function<void(TTARNEXDataSet* dataSet, const std::string& message)>;
// Asked before an operation gives up data (a record that breaks a new
// unique index): continueOperation false abandons it, stopAsking true
// accepts the rest silently.
using TTARNEXDataLostEvent = std::function<void(TTARNEXDataSet* dataSet, int cause, const std::string& context,
                                                bool& continueOperation, bool& stopAsking)>;

class TTARNEXDataSet : public TTARNEXBaseDataSet {
 public:
  TTARNEXDataSet() = default;
  ~TTARNEXDataSet() override;

  // ------------------------------------------------ framework answers
  bool GetCanModify() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int value) override;
  // True only when record numbers and counts are exact: never while a
  // filter is in effect.
  bool IsSequenced() override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  void Post() override;
  void Cancel() override;
  // In dsSetKey an index field assigned extends the key's field count.
  void SetFieldData(TField* field, const void* buffer) override;

  // Key fields separated by ";" (1 to 128, no blobs). loCaseInsensitive
  // compares texts ignoring case, loPartialKey matches a text last field
  // by its beginning.
  bool Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues, TLocateOptions options) override;
  using TDataSet::Locate;
  std::vector<TVariant> Lookup(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                               const std::string& resultFields) override;

  // Filters: the filter text is an expression over the fields; the record
  // handler OnFilterRecord decides record by record. Both become filters of
  // the cursor while Filtered is on (the handler as it is assigned when
  // they are switched on or the text or options change); changing any of
  // them on an open dataset goes to the first record.
  void SetFilter(const std::string& text) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(TFilterOptions value) override;
  // Records that pass the filters (the cursor's count).
  int GetFilterRecordCount();
  // Seconds spent filtering, summed.
  double GetFilterExecutionTime() const { return FFilterExecutionTime; }

  // ------------------------------------------------ settings
  bool GetCopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool value) { FCopyOnAppend = value; }
  int GetRemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int value);
  int GetLocalReadSize() const { return FLocalReadSize; }
  void SetLocalReadSize(int value);

  // ------------------------------------------------ further operations
  // An exclusive cursor outside a transaction writes its buffers, then the
  // operating system's buffers are flushed.
  void FlushBuffers();
  int32_t GetRecordID();
  // The record's MD5 digest as 32 upper-case hexadecimal digits.
  std::string GetRecordHash();
  // Operations whose engine side is not part of this build: they raise.
  void ImportTable(const std::string& fileName, char delimiter = ',', bool readHeaders = false);
  void ExportTable(const std::string& fileName, char delimiter = ',', bool writeHeaders = false);
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  void BeginCachedUpdates();
  void ApplyCachedUpdates();
  void CancelCachedUpdates();

  // Events of the table operations.
  TTARNEXSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TTARNEXLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TTARNEXProgressEvent OnOptimizeProgress, OnIndexProgress, OnAlterProgress, OnCopyProgress, OnImportProgress,
      OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
  TTARNEXDataLostEvent OnDataLost;

 protected:
  enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave, kiCount };
  struct TKeyBuffer {
    bool Modified = false;
    // Leading index fields that take part in a search or range.
    int FieldCount = 0;
    std::vector<uint8_t> Record;
  };

  // --- framework hooks ---
  size_t GetRecordBufferSize() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr && FHandle->IsOpen(); }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  int GetBookmarkSize() override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool FindRecord(bool restart, bool goForward) override;
  TRecordBuffer GetActiveRecordBuffer() override;
  void DoBeforeClose() override;
  void DoBeforeInsert() override;

  // --- for descendants ---
  // Creates and opens the cursor (FHandle); the descendant owns it.
  virtual void CreateHandle() = 0;
  virtual void DestroyHandle() = 0;
  // After the fields exist: index information, master ranges.
  virtual void OpenComplete() {}
  // Whether filters restrict what the cursor shows.
  bool FiltersInEffect() const;
  void ActivateFilters();
  void DeactivateFilters();
  // After a refused change of the filter text or options: the filters of
  // the previous settings again.
  void RestoreFilters();

  // Key buffers.
  TKeyBuffer& KeyBuffer(TKeyIndex index) { return FKeyBuffers[index]; }
  void InitKeyBuffer(TKeyBuffer& buffer);
  // Enters dsSetKey on a key buffer (cleared or kept).
  void SetKeyBuffer(TKeyIndex index, bool clear);
  // Fills a key buffer from values for the given fields in order.
  void SetKeyFields(TKeyIndex index, const std::vector<TField*>& fields, const std::vector<TVariant>& values);
  // The key buffer being edited in dsSetKey.
  TKeyBuffer* FKeyBuffer = nullptr;
  int FKeyBufferIndex = kiLookup;
  // The key fields of the active index, in key order.
  virtual std::vector<TField*> GetIndexFields() { return {}; }
  // Sets the cursor's range from the range buffers when they differ from
  // the range in effect; true when the range changed.
  bool SetCursorRange();
  // Removes the range; true when one was in effect.
  bool ResetCursorRange();

  // The record as it was when editing began, or before a delete.
  std::vector<uint8_t> FOldRecord;
  bool FOldValid = false;

 private:
  size_t InfoOffset() const { return static_cast<size_t>(FRecordSize) + static_cast<size_t>(GetCalcFieldsSize()); }
  size_t BookmarkOffset() const { return InfoOffset() + 8; }
  void FillRecordInfo(TRecordBuffer buffer);
  // The cursor's callback filter: OnFilterRecord on a copy of the record.
  bool FilterCallback(const uint8_t* record);
  // Locate and Lookup: the key values in a scratch record, then a scan.
  struct TLocateKey;
  void PrepareLocate(const std::string& keyFields, const std::vector<TVariant>& keyValues, TLocateOptions options,
                     TLocateKey& key);
  // The cursor's search for the key from the dataset's record; found: the
  // cursor is on the record and result (when given) holds it.
  bool LocateRecord(const TLocateKey& key, uint8_t* result);

  std::array<TKeyBuffer, kiCount> FKeyBuffers;
  int FBookmarkCapacity = 0;
  bool FCopyOnAppend = false;
  std::vector<uint8_t> FCopyRecord;
  int FRemoteReadSize = 1;
  int FLocalReadSize = 1;
  double FFilterExecutionTime = 0;
  // Handles of the cursor's filters (0: none).
  int32_t FExprFilter = 0;
  int32_t FRecordFilter = 0;
};

}  // namespace tarnex
