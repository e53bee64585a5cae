/*
 * Binds the framework dataset to an engine cursor. Field definitions are read from the cursor by
 * 1-based position. GetFieldData and SetFieldData send each data field to the record image of the
 * current state, where the byte at the field's Offset is a null flag and the engine-form value
 * follows it. Calculated and lookup fields go to the area that CalcArea returns instead. The
 * record dataset shows one engine buffer as a single record, tracked by a three-state position and
 * a one-byte bookmark. A writable, non-empty record dataset enters edit mode as it opens, so field
 * writes land directly in the engine buffer.
 */
#include "components/tarnextb/base_dataset.h"

#include <cstring>

#include "components/tarnextb/blob_stream.h"
#include "components/tarnextb/field_mapping.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

TTARNEXBaseDataSet::~TTARNEXBaseDataSet() = default;

// Field numbers are the cursor's 1-based positions, so a field without a positive number has no
// engine definition.
const TTARNEXFieldDefinition* TTARNEXBaseDataSet::EngineField(const TField* field) const {
  if (FHandle == nullptr || field == nullptr || field->GetFieldNo() <= 0) return nullptr;
  return FHandle->GetFieldDefinitionByPos(field->GetFieldNo());
}

void TTARNEXBaseDataSet::InternalInitFieldDefs() {
  TFieldDefs& defs = GetFieldDefs();
  defs.Clear();
  if (FHandle == nullptr) return;
  // Hidden fields are skipped, but each definition is decoded with its own engine position i, so
  // later fields keep their engine numbers even when earlier fields are hidden.
  for (int i = 1; i <= FHandle->GetFieldCount(); ++i) {
    const TTARNEXFieldDefinition* f = FHandle->GetFieldDefinitionByPos(i);
    if (f == nullptr || f->Hidden) continue;
    defs.AddFieldDef(DecodeFieldDefinition(*f, i));
  }
  defs.SetUpdated(true);
}

void TTARNEXBaseDataSet::SetupFields() {
  for (int i = 0; i < GetFieldCount(); ++i) {
    TField* field = GetFields()[i];
    const TTARNEXFieldDefinition* f = EngineField(field);
    if (f == nullptr) continue;
    if (FAutoDisplayLabels && !f->Description.empty()) field->SetDisplayLabel(f->Description);
    // The origin is the table name and the field name joined by a dot, e.g. table T and field F
    // give "T.F".
    field->SetOrigin(FHandle->GetProperTableName() + "." + f->FieldName);
  }
}

bool TTARNEXBaseDataSet::ReadEngineField(const uint8_t* record, const TField* field, void* buffer) const {
  const TTARNEXFieldDefinition* f = EngineField(field);
  if (f == nullptr) return false;
  // The first byte is the null flag: zero means NULL and gives false. The engine value starts at
  // the next byte.
  const uint8_t* flag = record + f->Offset;
  if (*flag == 0) return false;
  // A null buffer only tests for NULL. Blob contents are never copied here; a blob is only
  // reported as non-null.
  if (buffer != nullptr && !f->IsBlob()) EngineToNative(*f, flag + 1, buffer);
  return true;
}

void TTARNEXBaseDataSet::WriteEngineField(uint8_t* record, const TField* field, const void* buffer) {
  const TTARNEXFieldDefinition* f = EngineField(field);
  if (f == nullptr) DatabaseErrorFmt(SFieldNotFound, {field->GetFieldName()});
  // For blobs only the null flag is written here, and only when clearing.
  if (f->IsBlob()) {
    // Only the null state: the contents go through blob streams.
    if (buffer == nullptr) record[f->Offset] = 0;
    return;
  }
  if (buffer == nullptr) {
    // A null buffer asks the cursor to store NULL, with no value bytes.
    FHandle->PutField(field->GetFieldNo(), record, nullptr, 0);
    return;
  }
  // The native value is converted to the engine's byte form and passed to PutField together with
  // its length.
  std::vector<uint8_t> value = NativeToEngine(*f, buffer);
  FHandle->PutField(field->GetFieldNo(), record, value.data(), value.size());
}

bool TTARNEXBaseDataSet::GetFieldData(TField* field, void* buffer) {
  // A state with no record buffer reads as NULL (false) rather than raising.
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  if (field->GetFieldKind() == fkCalculated || field->GetFieldKind() == fkLookup) {
    uint8_t* area = CalcArea(record);
    return area != nullptr && GetCalcFieldData(area, field, buffer);
  }
  return ReadEngineField(record, field, buffer);
}

void TTARNEXBaseDataSet::SetFieldData(TField* field, const void* buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  // Writing in a state that has no record buffer raises SNotEditing.
  if (record == nullptr) DatabaseError(SNotEditing);
  if (field->GetFieldKind() == fkCalculated || field->GetFieldKind() == fkLookup) {
    uint8_t* area = CalcArea(record);
    // When CalcArea returns nullptr, as in the record dataset, calculated values are discarded.
    if (area != nullptr) SetCalcFieldData(area, field, buffer);
    return;
  }
  WriteEngineField(record, field, buffer);
}

std::unique_ptr<TStream> TTARNEXBaseDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  // Only blob fields get a stream; any other field raises an access error that names the type
  // "Blob".
  if (!field->GetIsBlob()) DatabaseErrorFmt(SFieldAccessError, {field->GetDisplayName(), "Blob"});
  return std::make_unique<TTARNEXBlobStream>(this, field, mode);
}

// ------------------------------------------------------------ record dataset

TTARNEXRecordDataSet::TTARNEXRecordDataSet(TTARNEXCursor* cursor, int32_t recordNumber, uint8_t* record,
                                           const uint8_t* oldRecord, bool writable)
    : FRecord(record), FOldRecord(oldRecord), FRecordNumber(recordNumber), FWritable(writable) {
  // FHandle must be set before Open, because InternalOpen reads the record size and field
  // definitions from the cursor.
  FHandle = cursor;
  Open();
  // IsEmpty is only meaningful after Open, which is why edit mode is entered last.
  if (FWritable && !IsEmpty()) SetState(dsEdit);
}

TTARNEXRecordDataSet::~TTARNEXRecordDataSet() {
  // Edit mode is left by a state change only, not Post or Cancel, since values were already
  // written straight into the engine buffer.
  if (GetState() == dsEdit) SetState(dsBrowse);
  Destroying();
}

void TTARNEXRecordDataSet::InternalOpen() {
  // Field definitions must exist before CreateFields, and fields must be bound before SetupFields
  // looks up their engine definitions by field number.
  FRecordSize = FHandle->GetRecordSize();
  InternalInitFieldDefs();
  if (GetDefaultFields()) CreateFields();
  BindFields(true);
  SetupFields();
  FPosition = 0;
  FOpen = true;
}

// Position trace: from 0, gmNext moves to 1 and returns the record; a second gmNext moves to 2 and
// gives grEOF. gmPrior from 2 returns to 1; from 1 it moves to 0 and gives grBOF.
TGetResult TTARNEXRecordDataSet::GetRecord(TRecordBuffer buffer, TGetMode getMode, bool) {
  switch (getMode) {
    case gmNext:
      if (FPosition >= 1) {
        FPosition = 2;
        return grEOF;
      }
      FPosition = 1;
      break;
    case gmPrior:
      if (FPosition <= 1) {
        FPosition = 0;
        return grBOF;
      }
      FPosition = 1;
      break;
    case gmCurrent:
      // gmCurrent succeeds only while positioned on the record.
      if (FPosition != 1) return grError;
      break;
  }
  // These buffers hold only the bookmark flag in byte 0; field values are read from FRecord
  // through GetActiveRecordBuffer.
  buffer[0] = bfCurrent;
  return grOK;
}

// The one engine record cannot be deleted through this dataset.
void TTARNEXRecordDataSet::InternalDelete() { DatabaseError(SDataSetReadOnly); }

TRecordBuffer TTARNEXRecordDataSet::GetActiveRecordBuffer() {
  switch (GetState()) {
    // The const is dropped only to fit TRecordBuffer; old values are read from the engine's old
    // record.
    case dsOldValue: return const_cast<uint8_t*>(FOldRecord);
    case dsBrowse:
    case dsEdit:
    case dsFilter: return FRecord;
    // Insert and other states have no buffer, so reads give NULL and writes raise SNotEditing.
    default: return nullptr;
  }
}

}  // namespace tarnex
