// The dataset base over an engine cursor: field definitions read from the
// cursor and values converted between the engine's record layout and the
// framework's native forms. TTARNEXRecordDataSet shows one record buffer of
// the engine (a trigger's or error handler's record) as a one-record
// dataset.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tarnexen/cursor.h"
#include "platform/dataset/dataset.h"

namespace tarnex {

class TTARNEXBaseDataSet : public TDataSet {
 public:
  TTARNEXBaseDataSet() = default;
  ~TTARNEXBaseDataSet() override;

  // The cursor while open.
  TTARNEXCursor* GetHandle() const { return FHandle; }

  // Field display labels from the engine's field descriptions.
  bool GetAutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool value) { FAutoDisplayLabels = value; }

  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  // Streams over blob fields of the current record (TTARNEXBlobStream).
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  // The record buffer fields read and write in the current state.
  TRecordBuffer ActiveRecordBuffer() { return GetActiveRecordBuffer(); }

  // The engine's definition behind a data field (nullptr for others).
  const TTARNEXFieldDefinition* EngineField(const TField* field) const;

 protected:
  // Field definitions from the cursor (hidden engine fields left out).
  void InternalInitFieldDefs() override;
  // After the fields are bound: display labels and origins.
  void SetupFields();
  // Start of the calculated-field area of a buffer; nullptr when the
  // dataset keeps none.
  virtual uint8_t* CalcArea(TRecordBuffer buffer) { return buffer + FRecordSize; }
  // Reads a data field's value out of a record image in native form.
  bool ReadEngineField(const uint8_t* record, const TField* field, void* buffer) const;
  void WriteEngineField(uint8_t* record, const TField* field, const void* buffer);

  TTARNEXCursor* FHandle = nullptr;
  int32_t FRecordSize = 0;
  bool FAutoDisplayLabels = false;
  // Scratch for native values.
  std::vector<uint8_t> FValueScratch;
};

// One record buffer of the engine as a one-record dataset. While writable,
// it stays in edit mode and field changes go straight into the engine's
// buffer.
class TTARNEXRecordDataSet : public TTARNEXBaseDataSet {
 public:
  TTARNEXRecordDataSet(TTARNEXCursor* cursor, int32_t recordNumber, uint8_t* record, const uint8_t* oldRecord,
                       bool writable);
  ~TTARNEXRecordDataSet() override;

  int32_t GetRecordNumber() const { return FRecordNumber; }
  uint8_t* GetRecordBuffer() const { return FRecord; }
  int32_t GetRecordSize() const { return FRecordSize; }
  bool GetCanModify() override { return FWritable; }

 protected:
  size_t GetRecordBufferSize() override { return 8; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override { FOpen = false; }
  bool IsCursorOpen() const override { return FOpen; }
  void InternalFirst() override { FPosition = 0; }
  void InternalLast() override { FPosition = 2; }
  void InternalSetToRecord(TRecordBuffer) override { FPosition = 1; }
  void InternalGotoBookmark(const TBookmark&) override { FPosition = 1; }
  int GetBookmarkSize() override { return 1; }
  void GetBookmarkData(TRecordBuffer, void* data) override { *static_cast<uint8_t*>(data) = 1; }
  void SetBookmarkData(TRecordBuffer, const void*) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return static_cast<TBookmarkFlag>(buffer[0]); }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { buffer[0] = flag; }
  void InternalDelete() override;
  TRecordBuffer GetActiveRecordBuffer() override;
  uint8_t* CalcArea(TRecordBuffer) override { return nullptr; }

 private:
  uint8_t* FRecord;
  const uint8_t* FOldRecord;
  int32_t FRecordNumber;
  bool FWritable;
  bool FOpen = false;
  int FPosition = 0;  // 0 before, 1 on, 2 after the record
};

}  // namespace tarnex
