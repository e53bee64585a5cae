// The record handed to trigger and error handlers: the fields of one engine
// record buffer. In a before-trigger or an error handler the fields can be
// changed; the changes go straight into the record the engine writes.
//
// The engine core has a cache buffer class of the same name; this one lives
// in the nested namespace tb so that both can be used side by side.
#pragma once

#include <memory>
#include <string>

#include "components/tarnextb/base_dataset.h"

namespace tarnex::tb {

class TTARNEXRecord {
 public:
  explicit TTARNEXRecord(TTARNEXRecordDataSet* data) : FData(data) {}

  int GetFieldCount() const { return FData->GetFieldCount(); }
  TField* GetField(int index) const { return FData->GetFields()[index]; }
  TField* FieldByName(const std::string& name) const { return FData->FieldByName(name); }
  TVariant GetFieldValue(const std::string& name) const { return FData->FieldByName(name)->GetValue(); }
  void SetFieldValue(const std::string& name, const TVariant& value) { FData->FieldByName(name)->SetValue(value); }
  // A field was changed through this object.
  bool GetModified() const { return FData->GetModified(); }
  int32_t GetRecordNumber() const { return FData->GetRecordNumber(); }
  int32_t GetRecordID() const;
  // The record's MD5 digest as 32 upper-case hexadecimal digits.
  std::string GetRecordHash() const;
  int32_t GetRecordSize() const { return FData->GetRecordSize(); }
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) {
    return FData->CreateBlobStream(field, mode);
  }
  TTARNEXRecordDataSet* GetDataSet() const { return FData; }

 private:
  TTARNEXRecordDataSet* FData;
};

// The digest at the record's hash offset as 32 upper-case hexadecimal digits.
std::string RecordHashText(const uint8_t* record);

}  // namespace tarnex::tb
