// Field objects: typed access to one column of a dataset's current record.
// Fields read and write through the dataset's GetFieldData/SetFieldData in
// the native form of their type:
//   string, fixed char, GUID, wide string: UTF-8 bytes, zero-terminated
//     (GetDataSize() bytes; wide strings count Size in characters)
//   smallint int16, integer and autoinc int32, word uint16, largeint int64
//   boolean uint16 (0 false, anything else true)
//   float, currency: double
//   BCD: TBcd (34 bytes)
//   date: int32 day number (0001-01-01 = 1); time: int32 milliseconds of
//     the day; date-time: double milliseconds (TimeStampToMSecs)
//   bytes: Size bytes; varbytes: uint16 length (little-endian), then bytes
//   blobs: no buffer (contents through CreateBlobStream)
// All integers are in the machine's byte order, which is little-endian here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/field_defs.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/sys_utils.h"
#include "platform/dataset/variant.h"

namespace tarnex {

class TDataSet;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// The platform's packed decimal: precision (digits held), sign in bit 7 and
// decimal places in bits 0-5 of the second byte, then the digits packed two
// per byte, high nibble first.
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34, "TBcd is stored as 34 bytes");

// Currency values are held as value x 10000 (four decimals).
constexpr int64_t CurrencyScale = 10000;
// Rounds half away from zero to four decimals; false when out of range or
// the digits are damaged (currency is then 0).
bool BCDToCurr(const TBcd& bcd, int64_t& currency);
// Precision 32, the digits right-aligned, rounded to decimals places (0..4).
TBcd CurrToBCD(int64_t currency, int decimals = 4);

class TField;
using TFieldNotifyEvent = std::function<void(TField*)>;
using TFieldGetTextEvent = std::function<void(TField*, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField*, const std::string& text)>;

class TField {
 public:
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* GetDataSet() const { return FDataSet; }
  const std::string& GetFieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name);
  std::string GetDisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& label) { FDisplayLabel = label; }
  std::string GetDisplayName() const { return GetDisplayLabel(); }
  int GetDisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : GetDefaultWidth(); }
  void SetDisplayWidth(int width) { FDisplayWidth = width; }
  TFieldType GetDataType() const { return FDataType; }
  int GetSize() const { return FSize; }
  // Only while the dataset is closed; checked against the type.
  virtual void SetSize(int size);
  // Bytes of the native form (0 for blobs).
  virtual int GetDataSize() const { return 0; }
  TFieldKind GetFieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind kind);
  bool GetCalculated() const { return FFieldKind == fkCalculated; }
  // Number of the field in the physical record (0 for calculated fields).
  int GetFieldNo() const { return FFieldNo; }
  // Position in the dataset's fields.
  int GetIndex() const;
  bool GetVisible() const { return FVisible; }
  void SetVisible(bool value) { FVisible = value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetRequired() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  const std::string& GetOrigin() const { return FOrigin; }
  void SetOrigin(const std::string& origin) { FOrigin = origin; }
  TAlignment GetAlignment() const { return FAlignment; }
  void SetAlignment(TAlignment value) { FAlignment = value; }
  const std::string& GetDisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& format) { FDisplayFormat = format; }
  const std::string& GetEditFormat() const { return FEditFormat; }
  void SetEditFormat(const std::string& format) { FEditFormat = format; }
  // Offset of a calculated field inside the calculated-field area.
  int GetOffset() const { return FOffset; }
  // Can be written now: not read-only, the dataset can modify, a data field.
  bool GetCanModify() const;
  virtual bool GetIsBlob() const { return false; }

  virtual bool GetIsNull();
  virtual void Clear();

  // Typed access. A type the field does not convert to raises
  // "Cannot access field '%s' as type %s".
  virtual bool GetAsBoolean();
  virtual void SetAsBoolean(bool value);
  virtual int32_t GetAsInteger();
  virtual void SetAsInteger(int32_t value);
  virtual int64_t GetAsLargeInt();
  virtual void SetAsLargeInt(int64_t value);
  virtual double GetAsFloat();
  virtual void SetAsFloat(double value);
  virtual double GetAsCurrency() { return GetAsFloat(); }
  virtual void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual std::string GetAsString();
  virtual void SetAsString(const std::string& value);
  virtual TDateTime GetAsDateTime();
  virtual void SetAsDateTime(TDateTime value);
  virtual TBytes GetAsBytes();
  virtual void SetAsBytes(const TBytes& value);
  // Value: null or the field's natural variant type.
  TVariant GetValue();
  void SetValue(const TVariant& value);
  TVariant GetAsVariant() { return GetValue(); }
  void SetAsVariant(const TVariant& value) { SetValue(value); }
  // The value as it was before the current edit (from the dataset's
  // old-value buffer).
  TVariant GetOldValue();

  // The text a control shows while not editing, and the text it edits.
  std::string GetDisplayText();
  std::string GetText();
  void SetText(const std::string& text);

  // Raw access in the native form (see the top of this file).
  bool GetData(void* buffer);
  void SetData(const void* buffer);
  // Asks the controls to put the focus on this field's control.
  void FocusControl();

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

 protected:
  explicit TField(TFieldType dataType, int size = 0);

  virtual TVariant GetVariantValue() = 0;
  // Assigns a non-null variant.
  virtual void SetVariantValue(const TVariant& value) = 0;
  virtual std::string GetFieldText(bool displayText);
  virtual void SetFieldText(const std::string& text) { SetAsString(text); }
  virtual int GetDefaultWidth() const { return 10; }
  [[noreturn]] void AccessError(const char* typeName) const;
  void SetDataType(TFieldType type) { FDataType = type; }

  // Reads the native value; false when null.
  bool ReadNative(void* buffer) { return GetData(buffer); }

 private:
  friend class TDataSet;
  friend class TFields;

  TDataSet* FDataSet = nullptr;
  std::string FFieldName;
  std::string FDisplayLabel;
  int FDisplayWidth = 0;
  TFieldType FDataType;
  int FSize;
  TFieldKind FFieldKind = fkData;
  int FFieldNo = 0;
  int FOffset = 0;
  bool FVisible = true;
  bool FReadOnly = false;
  bool FRequired = false;
  TAlignment FAlignment = taLeftJustify;
  std::string FOrigin;
  std::string FDisplayFormat;
  std::string FEditFormat;
  // While OnValidate runs, reads see the value being assigned.
  bool FValidating = false;
  const void* FValueBuffer = nullptr;
};

// The fields of a dataset in order; the dataset owns them.
class TFields {
 public:
  int GetCount() const { return static_cast<int>(FList.size()); }
  TField* GetField(int index) const;
  TField* operator[](int index) const { return GetField(index); }
  TField* FindField(const std::string& name) const;
  TField* FieldByName(const std::string& name) const;
  int IndexOf(const TField* field) const;

 private:
  friend class TDataSet;
  TField* Add(std::unique_ptr<TField> field);
  void Remove(TField* field);
  void Clear() { FList.clear(); }
  std::vector<std::unique_ptr<TField>> FList;
};

class TStringField : public TField {
 public:
  TStringField();
  int GetDataSize() const override { return GetSize() + 1; }
  bool GetFixedChar() const { return GetDataType() == ftFixedChar; }
  void SetFixedChar(bool value);
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;
  bool GetAsBoolean() override;
  void SetAsBoolean(bool value) override;
  int32_t GetAsInteger() override { return StrToInt(GetAsString()); }
  void SetAsInteger(int32_t value) override { SetAsString(IntToStr(value)); }
  int64_t GetAsLargeInt() override { return StrToInt64(GetAsString()); }
  void SetAsLargeInt(int64_t value) override { SetAsString(IntToStr(value)); }
  double GetAsFloat() override { return StrToFloat(GetAsString()); }
  void SetAsFloat(double value) override { SetAsString(FloatToStr(value)); }
  TDateTime GetAsDateTime() override { return StrToDateTime(GetAsString()); }
  void SetAsDateTime(TDateTime value) override { SetAsString(DateTimeToStr(value)); }

 protected:
  explicit TStringField(TFieldType type, int size);
  TVariant GetVariantValue() override;
  void SetVariantValue(const TVariant& value) override { SetAsString(value.AsString()); }
  int GetDefaultWidth() const override { return GetSize(); }
  // Cuts value to what the field holds without splitting a UTF-8 sequence.
  virtual std::string Fit(const std::string& value) const;
};

class TWideStringField : public TStringField {
 public:
  TWideStringField();
  int GetDataSize() const override { return 4 * GetSize() + 1; }

 protected:
  std::string Fit(const std::string& value) const override;
};

class TGuidField : public TStringField {
 public:
  TGuidField();
  void SetSize(int size) override;
};

class TNumericField : public TField {
 protected:
  explicit TNumericField(TFieldType type);
  int GetDefaultWidth() const override { return 10; }
};

class TIntegerField : public TNumericField {
 public:
  TIntegerField();
  int GetDataSize() const override { return 4; }
  int64_t GetMinValue() const { return FMinValue; }
  int64_t GetMaxValue() const { return FMaxValue; }
  // Both 0: the type's whole range.
  void SetMinValue(int64_t value) { FMinValue = value; }
  void SetMaxValue(int64_t value) { FMaxValue = value; }
  int32_t GetAsInteger() override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t GetAsLargeInt() override;
  void SetAsLargeInt(int64_t value) override;
  double GetAsFloat() override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloat(double value) override;
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;

 protected:
  TIntegerField(TFieldType type, int64_t minRange, int64_t maxRange);
  TVariant GetVariantValue() override;
  void SetVariantValue(const TVariant& value) override {
    SetAsLargeInt(GetDataType() == ftLargeint ? value.AsInt64() : value.AsInteger());
  }
  std::string GetFieldText(bool displayText) override;
  virtual bool ReadInt(int64_t& value);
  virtual void WriteInt(int64_t value);

 private:
  int64_t FMinRange, FMaxRange;
  int64_t FMinValue = 0, FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField();
  int GetDataSize() const override { return 2; }

 protected:
  bool ReadInt(int64_t& value) override;
  void WriteInt(int64_t value) override;
};

class TWordField : public TIntegerField {
 public:
  TWordField();
  int GetDataSize() const override { return 2; }

 protected:
  bool ReadInt(int64_t& value) override;
  void WriteInt(int64_t value) override;
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField();
};

class TLargeintField : public TIntegerField {
 public:
  TLargeintField();
  int GetDataSize() const override { return 8; }

 protected:
  bool ReadInt(int64_t& value) override;
  void WriteInt(int64_t value) override;
  TVariant GetVariantValue() override;
  int GetDefaultWidth() const override { return 15; }
};

class TFloatField : public TNumericField {
 public:
  TFloatField();
  int GetDataSize() const override { return 8; }
  bool GetCurrency() const { return FCurrency; }
  void SetCurrency(bool value) { FCurrency = value; }
  int GetPrecision() const { return FPrecision; }
  void SetPrecision(int value) { FPrecision = value < 2 ? 2 : value > 15 ? 15 : value; }
  double GetMinValue() const { return FMinValue; }
  double GetMaxValue() const { return FMaxValue; }
  void SetMinValue(double value) { FMinValue = value; }
  void SetMaxValue(double value) { FMaxValue = value; }
  double GetAsFloat() override;
  void SetAsFloat(double value) override;
  int32_t GetAsInteger() override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t GetAsLargeInt() override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;

 protected:
  explicit TFloatField(TFieldType type);
  TVariant GetVariantValue() override;
  void SetVariantValue(const TVariant& value) override { SetAsFloat(value.AsDouble()); }
  std::string GetFieldText(bool displayText) override;
  // Range check against MinValue/MaxValue (both 0: none).
  void CheckRange(double value);
  virtual bool ReadFloat(double& value);
  virtual void WriteFloat(double value);

 private:
  bool FCurrency = false;
  int FPrecision = 15;
  double FMinValue = 0, FMaxValue = 0;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField();
};

// Decimal values with Size decimals (default 4), read as currency.
class TBCDField : public TFloatField {
 public:
  TBCDField();
  int GetDataSize() const override { return static_cast<int>(sizeof(TBcd)); }

 protected:
  bool ReadFloat(double& value) override;
  void WriteFloat(double value) override;
};

class TBooleanField : public TField {
 public:
  TBooleanField();
  int GetDataSize() const override { return 2; }
  // "True;False" by default: the texts of true and false.
  const std::string& GetDisplayValues() const { return FDisplayValues; }
  void SetDisplayValues(const std::string& value);
  bool GetAsBoolean() override;
  void SetAsBoolean(bool value) override;
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;

 protected:
  TVariant GetVariantValue() override;
  void SetVariantValue(const TVariant& value) override { SetAsBoolean(value.AsBoolean()); }
  int GetDefaultWidth() const override { return 5; }

 private:
  std::string FDisplayValues = "True;False";
  std::string FTrueText = "True", FFalseText = "False";
};

class TDateTimeField : public TField {
 public:
  TDateTimeField();
  int GetDataSize() const override { return 8; }
  TDateTime GetAsDateTime() override;
  void SetAsDateTime(TDateTime value) override;
  double GetAsFloat() override { return GetAsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  std::string GetAsString() override { return GetFieldText(false); }
  void SetAsString(const std::string& value) override;

 protected:
  explicit TDateTimeField(TFieldType type);
  TVariant GetVariantValue() override;
  void SetVariantValue(const TVariant& value) override { SetAsDateTime(value.AsDateTime()); }
  std::string GetFieldText(bool displayText) override;
  int GetDefaultWidth() const override { return 18; }
  virtual bool ReadDateTime(TDateTime& value);
  virtual void WriteDateTime(TDateTime value);
};

class TDateField : public TDateTimeField {
 public:
  TDateField();
  int GetDataSize() const override { return 4; }

 protected:
  bool ReadDateTime(TDateTime& value) override;
  void WriteDateTime(TDateTime value) override;
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField();
  int GetDataSize() const override { return 4; }

 protected:
  bool ReadDateTime(TDateTime& value) override;
  void WriteDateTime(TDateTime value) override;
};

class TBinaryField : public TField {
 public:
  TBytes GetAsBytes() override;
  void SetAsBytes(const TBytes& value) override;
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;

 protected:
  TBinaryField(TFieldType type, int size);
  TVariant GetVariantValue() override;
  void SetVariantValue(const TVariant& value) override { SetAsBytes(value.AsBytes()); }
  std::string GetFieldText(bool displayText) override;
};

class TBytesField : public TBinaryField {
 public:
  TBytesField();
  int GetDataSize() const override { return GetSize(); }
};

class TVarBytesField : public TBinaryField {
 public:
  TVarBytesField();
  int GetDataSize() const override { return GetSize() + 2; }
};

class TBlobField : public TField {
 public:
  TBlobField();
  bool GetIsBlob() const override { return true; }
  TFieldType GetBlobType() const { return GetDataType(); }
  // Set by the dataset when a blob stream wrote to the field.
  bool GetModified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  int64_t GetBlobSize();
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

  bool GetIsNull() override;
  void Clear() override;
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;
  TBytes GetAsBytes() override;
  void SetAsBytes(const TBytes& value) override;

 protected:
  explicit TBlobField(TFieldType type);
  TVariant GetVariantValue() override;
  void SetVariantValue(const TVariant& value) override { SetAsBytes(value.AsBytes()); }
  std::string GetFieldText(bool displayText) override;
  // "Blob" for "(Blob)" and "(BLOB)".
  virtual const char* BlobTypeName() const { return "Blob"; }

 private:
  bool FModified = false;
};

class TMemoField : public TBlobField {
 public:
  TMemoField();

 protected:
  TVariant GetVariantValue() override;
  void SetVariantValue(const TVariant& value) override { SetAsString(value.AsString()); }
  std::string GetFieldText(bool displayText) override;
  const char* BlobTypeName() const override { return "Memo"; }
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField();

 protected:
  const char* BlobTypeName() const override { return "Graphic"; }
};

// A field object for a type, or nullptr for types without one.
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size = 0);

}  // namespace tarnex
