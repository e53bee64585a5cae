/*
 * Maps field types to variant types and back, and implements parameter values and their
 * collection. A TParam holds a type, a variant value and a bound flag; the typed setters go
 * through SetTyped, which sets both type and value, while SetValue takes a type from the value
 * only when none is set. Blob loading reads a whole stream into a TMemoryStream and stores text
 * types as strings and the rest as bytes; saving writes the value's bytes back. TParams owns its
 * parameters, finds them by name case-insensitively, and copies or compares whole lists.
 */
#include "platform/dataset/params.h"

#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/sys_utils.h"

namespace tarnex {

// Types with no case here, such as ftCursor or ftADT, give varNull, which SetDataType treats as
// needing no conversion.
TVarType FieldTypeVarType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: return varString;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: return varInteger;
    case ftLargeint: return varInt64;
    case ftBoolean: return varBoolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD: return varDouble;
    case ftDate:
    case ftTime:
    case ftDateTime: return varDate;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: return varBytes;
    default: return varNull;
  }
}

// Several field types share one variant type, so the mapping does not round-trip: ftSmallint gives
// varInteger, which comes back as ftInteger.
TFieldType VarTypeFieldType(TVarType type) {
  switch (type) {
    case varBoolean: return ftBoolean;
    case varInteger: return ftInteger;
    case varInt64: return ftLargeint;
    case varDouble: return ftFloat;
    case varString: return ftString;
    case varDate: return ftDateTime;
    case varBytes: return ftBlob;
    default: return ftUnknown;
  }
}

void TParam::SetDataType(TFieldType type) {
  FDataType = type;
  TVarType target = FieldTypeVarType(type);
  // A null value has nothing to convert, and a type with no variant counterpart leaves the value
  // as it was.
  if (FValue.IsNull() || target == varNull) return;
  try {
    FValue = FValue.ChangeType(target);
  } catch (const EConvertError&) {
    FValue = TVariant();
  }
}

void TParam::SetValue(const TVariant& value) {
  // Only an untyped parameter takes a type from the value: a varInt64 value makes it ftLargeint,
  // while a parameter already typed ftString keeps ftString and stores the value unconverted.
  if (FDataType == ftUnknown) FDataType = VarTypeFieldType(value.GetType());
  FValue = value;
  FBound = true;
}

void TParam::SetTyped(TFieldType type, const TVariant& value) {
  FDataType = type;
  FValue = value;
  FBound = true;
}

// Null reads as zero, so a null parameter and one holding 0 return the same here; GetIsNull tells
// them apart.
int32_t TParam::GetAsInteger() const { return FValue.IsNull() ? 0 : FValue.AsInteger(); }
int64_t TParam::GetAsLargeInt() const { return FValue.IsNull() ? 0 : FValue.AsInt64(); }
std::string TParam::GetAsString() const { return VarToStr(FValue); }
TBytes TParam::GetAsBlob() const { return FValue.IsNull() ? TBytes() : FValue.AsBytes(); }
double TParam::GetAsFloat() const { return FValue.IsNull() ? 0.0 : FValue.AsDouble(); }
bool TParam::GetAsBoolean() const { return !FValue.IsNull() && FValue.AsBoolean(); }
TDateTime TParam::GetAsDateTime() const { return FValue.IsNull() ? 0.0 : FValue.AsDateTime(); }

// FCollection is not copied, so the target stays in its own collection.
void TParam::Assign(const TParam& source) {
  FName = source.FName;
  FDataType = source.FDataType;
  FParamType = source.FParamType;
  FValue = source.FValue;
  FBound = source.FBound;
}

void TParam::AssignField(TField* field) {
  FName = field->GetFieldName();
  AssignFieldValue(field, field->GetValue());
}

void TParam::AssignFieldValue(TField* field, const TVariant& value) {
  FDataType = field->GetDataType();
  FValue = value;
  FBound = true;
}

void TParam::LoadFromStream(TStream& stream, TFieldType blobType) {
  TMemoryStream m;
  m.CopyFrom(stream, 0);
  const auto& bytes = m.GetMemory();
  FDataType = blobType;
  // Types that FieldTypeVarType maps to varString, such as ftMemo, keep the bytes as a string;
  // every other type, including ftBlob and ftUnknown, keeps them as TBytes.
  if (FieldTypeVarType(blobType) == varString) FValue = TVariant(std::string(bytes.begin(), bytes.end()));
  else FValue = TVariant(TBytes(bytes.begin(), bytes.end()));
  FBound = true;
}

void TParam::LoadFromFile(const std::string& fileName, TFieldType blobType) {
  TMemoryStream m;
  m.LoadFromFile(fileName);
  LoadFromStream(m, blobType);
}

void TParam::SaveToStream(TStream& stream) const {
  // A null value writes nothing, and SaveToFile then saves the memory stream with nothing written
  // to it.
  if (FValue.IsNull()) return;
  // Byte values are written as they are; any other value is first converted to varString and that
  // string's bytes are written.
  TBytes bytes = FValue.GetType() == varBytes ? FValue.AsBytes() : FValue.ChangeType(varString).AsBytes();
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TParam::SaveToFile(const std::string& fileName) const {
  TMemoryStream m;
  SaveToStream(m);
  m.SaveToFile(fileName);
}

TParam* TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  auto p = std::make_unique<TParam>(this, paramType);
  p->SetName(name);
  p->SetDataType(dataType);
  return AddParam(std::move(p));
}

// No name check happens here; with duplicate names FindParam returns the one added first.
TParam* TParams::AddParam(std::unique_ptr<TParam> param) {
  FItems.push_back(std::move(param));
  return FItems.back().get();
}

void TParams::RemoveParam(TParam* param) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (it->get() == param) {
      // Erasing the unique_ptr destroys the parameter, so the caller's pointer must not be used
      // afterwards; a pointer not in the list changes nothing.
      FItems.erase(it);
      return;
    }
  }
}

TParam* TParams::FindParam(const std::string& name) const {
  for (const auto& p : FItems)
    if (SameText(p->GetName(), name)) return p.get();
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(SParameterNotFound, {name});
  return p;
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& s : source.FItems) {
    TParam* p = FindParam(s->GetName());
    if (p == nullptr) continue;
    // Assign overwrites name and parameter type too, so both are saved and restored: the target
    // keeps its own name spelling and direction and takes only type, value and bound flag.
    std::string name = p->GetName();
    TParamType type = p->GetParamType();
    p->Assign(*s);
    p->SetName(name);
    p->SetParamType(type);
  }
}

void TParams::Assign(const TParams& source) {
  // Existing parameters are destroyed first, and each copy is created with this list as its
  // collection.
  FItems.clear();
  for (const auto& s : source.FItems) {
    auto p = std::make_unique<TParam>(this);
    p->Assign(*s);
    FItems.push_back(std::move(p));
  }
}

std::vector<TVariant> TParams::GetParamValues(const std::string& names) const {
  std::vector<TVariant> values;
  // Values follow the order of the names, and an unknown name reports SParameterNotFound through
  // ParamByName.
  for (const std::string& name : SplitFieldNames(names)) values.push_back(ParamByName(name)->GetValue());
  return values;
}

void TParams::SetParamValues(const std::string& names, const std::vector<TVariant>& values) {
  std::vector<std::string> list = SplitFieldNames(names);
  // Extra names or extra values are ignored: names "a;b;c" with two values set only a and b.
  for (size_t i = 0; i < list.size() && i < values.size(); ++i) ParamByName(list[i])->SetValue(values[i]);
}

bool TParams::IsEqual(const TParams& other) const {
  if (GetCount() != other.GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i) {
    const TParam* a = GetItem(i);
    const TParam* b = other.GetItem(i);
    // Parameters are compared by position and names with exact case, unlike FindParam; the bound
    // flag takes no part.
    if (a->GetName() != b->GetName() || a->GetDataType() != b->GetDataType() ||
        a->GetParamType() != b->GetParamType() || a->GetValue() != b->GetValue())
      return false;
  }
  return true;
}

}  // namespace tarnex
