// Parameters of statements and stored procedures: a named, typed variant
// value with a null state and a bound flag, and their ordered collection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/field_defs.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/variant.h"

namespace tarnex {

class TField;
class TParams;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// The variant type a field type's values take (varNull for ftUnknown).
TVarType FieldTypeVarType(TFieldType type);
// The field type a variant suggests for a parameter without a type.
TFieldType VarTypeFieldType(TVarType type);

class TParam {
 public:
  explicit TParam(TParams* collection = nullptr, TParamType paramType = ptUnknown)
      : FCollection(collection), FParamType(paramType) {}
  virtual ~TParam() = default;

  TParams* GetCollection() const { return FCollection; }
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  TFieldType GetDataType() const { return FDataType; }
  // A present value is converted to the new type, or cleared when it cannot be.
  void SetDataType(TFieldType type);
  TParamType GetParamType() const { return FParamType; }
  void SetParamType(TParamType type) { FParamType = type; }
  // Set when a value was assigned; callers clear it to mark a value as not
  // the parameter's own.
  bool GetBound() const { return FBound; }
  void SetBound(bool value) { FBound = value; }
  bool GetIsNull() const { return FValue.IsNull(); }
  void Clear() { FValue = TVariant(); }

  const TVariant& GetValue() const { return FValue; }
  // Keeps the data type; a parameter without one takes the value's.
  void SetValue(const TVariant& value);
  const TVariant& GetAsVariant() const { return FValue; }
  void SetAsVariant(const TVariant& value) { SetValue(value); }

  // Getters give 0, false or empty text for null. Setters set the data
  // type of their name and the value.
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t value) { SetTyped(ftInteger, TVariant(value)); }
  int32_t GetAsSmallInt() const { return GetAsInteger(); }
  void SetAsSmallInt(int32_t value) { SetTyped(ftSmallint, TVariant(value)); }
  int32_t GetAsWord() const { return GetAsInteger(); }
  void SetAsWord(int32_t value) { SetTyped(ftWord, TVariant(value)); }
  int64_t GetAsLargeInt() const;
  void SetAsLargeInt(int64_t value) { SetTyped(ftLargeint, TVariant(value)); }
  std::string GetAsString() const;
  void SetAsString(const std::string& value) { SetTyped(ftString, TVariant(value)); }
  std::string GetAsMemo() const { return GetAsString(); }
  void SetAsMemo(const std::string& value) { SetTyped(ftMemo, TVariant(value)); }
  TBytes GetAsBlob() const;
  void SetAsBlob(const TBytes& value) { SetTyped(ftBlob, TVariant(value)); }
  double GetAsFloat() const;
  void SetAsFloat(double value) { SetTyped(ftFloat, TVariant(value)); }
  double GetAsCurrency() const { return GetAsFloat(); }
  void SetAsCurrency(double value) { SetTyped(ftCurrency, TVariant(value)); }
  double GetAsBCD() const { return GetAsFloat(); }
  void SetAsBCD(double value) { SetTyped(ftBCD, TVariant(value)); }
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value) { SetTyped(ftBoolean, TVariant(value)); }
  TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime value) { SetTyped(ftDateTime, TVariant::FromDateTime(value)); }
  TDateTime GetAsDate() const { return GetAsDateTime(); }
  void SetAsDate(TDateTime value) { SetTyped(ftDate, TVariant::FromDateTime(value)); }
  TDateTime GetAsTime() const { return GetAsDateTime(); }
  void SetAsTime(TDateTime value) { SetTyped(ftTime, TVariant::FromDateTime(value)); }

  void Assign(const TParam& source);
  // Name, type and value of a field.
  void AssignField(TField* field);
  // Type and value of a field, keeping the name.
  void AssignFieldValue(TField* field, const TVariant& value);

  // Blob values (blobType ftBlob, ftMemo, ftGraphic ...) from and to files
  // and streams.
  void LoadFromStream(TStream& stream, TFieldType blobType);
  void LoadFromFile(const std::string& fileName, TFieldType blobType);
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;

 private:
  void SetTyped(TFieldType type, const TVariant& value);

  TParams* FCollection;
  std::string FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType;
  TVariant FValue;
  bool FBound = false;
};

class TParams {
 public:
  TParams() = default;
  virtual ~TParams() = default;
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  TParam* GetItem(int index) const { return FItems.at(index).get(); }
  TParam* operator[](int index) const { return GetItem(index); }
  void Clear() { FItems.clear(); }
  TParam* CreateParam(TFieldType dataType, const std::string& name, TParamType paramType = ptInput);
  TParam* AddParam(std::unique_ptr<TParam> param);
  void RemoveParam(TParam* param);
  // Case-insensitive; FindParam gives nullptr, ParamByName raises
  // "Parameter '%s' not found".
  TParam* FindParam(const std::string& name) const;
  TParam* ParamByName(const std::string& name) const;
  // Copies type, value and bound flag into the parameters of the same name.
  void AssignValues(const TParams& source);
  // Replaces the whole list with copies of source's parameters.
  void Assign(const TParams& source);
  // Values of the ";"-separated names, and assigning them in that order.
  std::vector<TVariant> GetParamValues(const std::string& names) const;
  void SetParamValues(const std::string& names, const std::vector<TVariant>& values);
  bool IsEqual(const TParams& other) const;

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace tarnex
