/*
 * Maps framework types to the engine's type and sub-type codes for custom functions. It keeps
 * function and parameter declarations, each change of which first checks that the engine is
 * inactive, and turns them into engine definitions. At call time, BuildFunctionParams turns each
 * engine argument token into a typed TParam holding a variant. StoreFunctionResult turns the
 * handler's variant into raw bytes of the declared result type. That result is either copied whole
 * (blobs, long strings) or built as a token of the variant's own kind and run through the engine's
 * expression conversion into the declared type.
 */
#include "components/tarnextb/custom_functions.h"

#include "components/tarnextb/engine_component.h"
#include "components/tarnextb/field_mapping.h"
#include "components/tarnextb/tb_consts.h"
#include "engine/tarnexlb/expr_convert.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/sys_utils.h"

namespace tarnex {

// ----------------------------------------------------------- type maps

namespace {

// One row: a framework type with the engine type and sub-type a custom function declares for it.
struct TFldTypeMapEntry {
  TFieldType FieldType;
  uint8_t DataType;
  uint8_t SubType;
};

// Several framework types share an engine code and differ only by sub-type, e.g. ftCurrency is
// TYPE_FLOAT with SUBTYPE_MONEY.
constexpr TFldTypeMapEntry kFldTypeMap[] = {
    {ftUnknown, TYPE_UNKNOWN, 0},
    {ftString, TYPE_ZSTRING, 0},
    {ftFixedChar, TYPE_ZSTRING, SUBTYPE_FIXED},
    {ftWideString, TYPE_ZSTRING, 0},
    {ftGuid, TYPE_ZSTRING, SUBTYPE_GUID},
    {ftSmallint, TYPE_INT16, 0},
    {ftInteger, TYPE_INT32, 0},
    {ftAutoInc, TYPE_INT32, SUBTYPE_AUTOINC},
    {ftWord, TYPE_UINT16, 0},
    {ftLargeint, TYPE_INT64, 0},
    {ftBoolean, TYPE_BOOL, 0},
    {ftFloat, TYPE_FLOAT, 0},
    {ftCurrency, TYPE_FLOAT, SUBTYPE_MONEY},
    {ftBCD, TYPE_BCD, 0},
    {ftDate, TYPE_DATE, 0},
    {ftTime, TYPE_TIME, 0},
    {ftDateTime, TYPE_TIMESTAMP, 0},
    {ftBytes, TYPE_BYTES, 0},
    {ftVarBytes, TYPE_VARBYTES, 0},
    {ftBlob, TYPE_BLOB, 0},
    {ftParadoxOle, TYPE_BLOB, 0},
    {ftDBaseOle, TYPE_BLOB, 0},
    {ftTypedBinary, TYPE_BLOB, 0},
    {ftOraBlob, TYPE_BLOB, 0},
    {ftOraClob, TYPE_BLOB, 0},
    {ftMemo, TYPE_BLOB, SUBTYPE_MEMO},
    {ftFmtMemo, TYPE_BLOB, SUBTYPE_MEMO},
    {ftGraphic, TYPE_BLOB, SUBTYPE_GRAPHIC},
    // Codes the engine defines but no function computes with.
    {ftCursor, TYPE_CURSOR, 0},
    {ftADT, TYPE_ADT, 0},
    {ftArray, TYPE_ARRAY, 0},
    {ftReference, TYPE_REF, 0},
    {ftDataSet, TYPE_TABLE, 0},
};

// Linear scan; the first matching row wins, and a type with no row gives nullptr.
const TFldTypeMapEntry* FindFldType(TFieldType type) {
  for (const TFldTypeMapEntry& e : kFldTypeMap)
    if (e.FieldType == type) return &e;
  return nullptr;
}

}  // namespace

uint8_t FldTypeMap(TFieldType type) {
  const TFldTypeMapEntry* e = FindFldType(type);
  // A type with no row maps to TYPE_UNKNOWN, which GetNativeDefinition refuses.
  return e ? e->DataType : TYPE_UNKNOWN;
}

uint8_t FldSubTypeMap(TFieldType type) {
  const TFldTypeMapEntry* e = FindFldType(type);
  // A type with no row has sub-type 0.
  return e ? e->SubType : 0;
}

// ------------------------------------------------------------ parameters

void TTARNEXFunctionParam::SetDataType(TFieldType value) {
  // Setting the current value again is accepted even while the engine is active; only a real
  // change asks the collection.
  if (value == FDataType) return;
  FCollection->CheckInactive();
  FDataType = value;
}

void TTARNEXFunctionParams::CheckInactive() const {
  // A parameter list without an owner function has no engine to ask, so its changes are always
  // accepted.
  if (FOwner != nullptr) FOwner->CheckInactive();
}

TTARNEXFunctionParam* TTARNEXFunctionParams::CreateFunctionParam(TFieldType dataType) {
  TTARNEXFunctionParam* p = Append();
  p->SetDataType(dataType);
  return p;
}

bool TTARNEXFunctionParams::operator==(const TTARNEXFunctionParams& other) const {
  // Only the types are compared, position by position; the owners are not.
  if (FItems.size() != other.FItems.size()) return false;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->GetDataType() != other.FItems[i]->GetDataType()) return false;
  return true;
}

// -------------------------------------------------------------- functions

void TTARNEXFunction::CheckInactive() const {
  // A function outside any collection accepts every change.
  if (FCollection != nullptr) FCollection->CheckInactive();
}

void TTARNEXFunction::SetName(const std::string& value) {
  if (value == FName) return;
  CheckInactive();
  FName = value;
}

void TTARNEXFunction::SetResultType(TFieldType value) {
  if (value == FResultType) return;
  CheckInactive();
  FResultType = value;
}

void TTARNEXFunction::Assign(const TTARNEXFunction& source) {
  // Returning early on self-assignment also avoids raising while the engine is active.
  if (&source == this) return;
  CheckInactive();
  FName = source.FName;
  FResultType = source.FResultType;
  FParams.Assign(source.FParams);
}

bool TTARNEXFunction::operator==(const TTARNEXFunction& other) const {
  // Parameters are not compared, so two functions that differ only in their parameters are equal.
  return FName == other.FName && FResultType == other.FResultType;
}

TTARNEXFunctionDefinition TTARNEXFunction::GetNativeDefinition() const {
  TTARNEXFunctionDefinition d;
  d.SetFunctionName(FName);
  // The result type must map: ftUnknown, or any type missing from the table, raises
  // SNoFunctionResultType.
  d.ResultType = FldTypeMap(FResultType);
  d.ResultSubType = FldSubTypeMap(FResultType);
  if (d.ResultType == TYPE_UNKNOWN) DatabaseErrorFmt(SNoFunctionResultType, {FName});
  for (int i = 0; i < FParams.GetCount(); ++i) {
    TFieldType type = FParams.GetItem(i)->GetDataType();
    if (FldTypeMap(type) == TYPE_UNKNOWN) DatabaseErrorFmt(SNoFunctionParamType, {FName});
    // AddParam returns false when the definition has no room for another parameter.
    if (!d.AddParam(FldTypeMap(type), FldSubTypeMap(type))) DatabaseErrorFmt(STooManyFunctionParams, {FName});
  }
  return d;
}

void TTARNEXFunctions::CheckInactive() const {
  // Without an instance there is nothing to check, so every change is accepted.
  if (FInstance != nullptr && FInstance->GetActive()) DatabaseError(SEngineActive);
}

TTARNEXFunction* TTARNEXFunctions::CreateFunction(TFieldType resultType, const std::string& name) {
  TTARNEXFunction* f = Append();
  // Both setters check the instance again, so an active engine is refused at either step.
  f->SetResultType(resultType);
  f->SetName(name);
  return f;
}

TTARNEXFunction* TTARNEXFunctions::FindFunction(const std::string& name) const {
  // SameText makes "Foo" and "FOO" match, with the first in declaration order winning, unlike the
  // case-sensitive operator==.
  for (const auto& f : FItems)
    if (SameText(f->GetName(), name)) return f.get();
  return nullptr;
}

TTARNEXFunction* TTARNEXFunctions::FunctionByName(const std::string& name) const {
  TTARNEXFunction* f = FindFunction(name);
  if (f == nullptr) DatabaseErrorFmt(SFunctionNotFound, {name});
  return f;
}

int TTARNEXFunctions::GetNativeBuffer(std::span<TTARNEXFunctionDefinition> definitions) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    // Raised at the first function with no slot: with three functions and two definitions, the
    // first two are already written when the third fails.
    if (i >= definitions.size()) DatabaseErrorFmt(STooManyFunctions, {FItems[i]->GetName()});
    definitions[i] = FItems[i]->GetNativeDefinition();
  }
  return static_cast<int>(FItems.size());
}

// ----------------------------------------------------------------- bridge

namespace {

TVariant ParamValue(const TTARNEXExprToken& t) {
  if (t.FIsNull) return TVariant();
  std::string_view bytes = t.GetBytes();
  switch (t.FDataType) {
    case TYPE_ZSTRING: return TVariant(std::string(t.GetText()));
    case TYPE_BLOB:
      // Memo blobs arrive as text; any other blob arrives as raw bytes.
      if (t.FSubType == SUBTYPE_MEMO) return TVariant(std::string(t.GetText()));
      return TVariant(TBytes(bytes.begin(), bytes.end()));
    case TYPE_BYTES:
    case TYPE_VARBYTES: return TVariant(TBytes(bytes.begin(), bytes.end()));
    case TYPE_BOOL: return TVariant(t.GetBool());
    // 16-bit integers widen to 32-bit variants.
    case TYPE_INT16: return TVariant(static_cast<int32_t>(t.Get<int16_t>()));
    case TYPE_UINT16: return TVariant(static_cast<int32_t>(t.Get<uint16_t>()));
    case TYPE_INT32: return TVariant(t.Get<int32_t>());
    case TYPE_INT64: return TVariant(t.Get<int64_t>());
    case TYPE_FLOAT: return TVariant(t.Get<double>());
    case TYPE_BCD: {
      double value;
      // A BCD value that ReadFloat cannot read becomes NULL instead of failing the call.
      return ReadFloat(ValueOf(t), value) ? TVariant(value) : TVariant();
    }
    // A date token holds only a day number, so the time part is 0.
    case TYPE_DATE: return TVariant::FromDateTime(TimeStampToDateTime({0, t.Get<int32_t>()}));
    // A time token holds only the time part; the date part is set to DateDelta.
    case TYPE_TIME: return TVariant::FromDateTime(TimeStampToDateTime({t.Get<int32_t>(), DateDelta}));
    case TYPE_TIMESTAMP: return TVariant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(t.Get<double>())));
    default: return TVariant();
  }
}

void AssignResult(TTARNEXFunctionEvent& ev, std::string_view bytes, size_t size) {
  ev.ResultBuffer.assign(bytes.begin(), bytes.end());
  // ResultSize can be smaller than the copied bytes: for strings it leaves out the terminator
  // copied along.
  ev.ResultSize = static_cast<int32_t>(size);
  ev.ResultAssigned = true;
}

template <class T>
void PutValue(TTARNEXExprToken& t, uint8_t type, T value) {
  t.FDataType = type;
  // The data size is always sizeof(T), e.g. 8 for a double.
  t.SetDataSize(static_cast<int32_t>(sizeof(T)));
  t.Put<T>(value);
}

// The result as a value of its own kind; false for kinds the declared type
// cannot come from.
bool ResultToken(const TVariant& result, uint8_t declaredType, TTARNEXExprToken& t) {
  switch (result.GetType()) {
    // Booleans are stored as a 16-bit 0 or 1.
    case varBoolean: PutValue<uint16_t>(t, TYPE_BOOL, result.AsBoolean() ? 1 : 0); break;
    case varInteger: PutValue<int32_t>(t, TYPE_INT32, result.AsInteger()); break;
    case varInt64: PutValue<int64_t>(t, TYPE_INT64, result.AsInt64()); break;
    case varDouble: PutValue<double>(t, TYPE_FLOAT, result.AsDouble()); break;
    case varDate:
      PutValue<double>(t, TYPE_TIMESTAMP, TimeStampToMSecs(DateTimeToTimeStamp(result.AsDateTime())));
      break;
    case varString: {
      std::string text = result.AsString();
      // A long string reaches this point only for a declared type other than TYPE_ZSTRING, because
      // StoreFunctionResult copies long text for TYPE_ZSTRING itself.
      if (text.size() > static_cast<size_t>(MAX_FIELD_SIZE)) return false;
      t.FDataType = TYPE_ZSTRING;
      // The token is sized to EXPR_WORK_BUFFER_SIZE whatever the text's length.
      t.SetDataSize(EXPR_WORK_BUFFER_SIZE);
      t.SetText(text);
      break;
    }
    case varBytes: {
      // Binary values only make binary results.
      TBytes bytes = result.AsBytes();
      if (!IsBytesType(declaredType) || bytes.size() > static_cast<size_t>(MAX_FIELD_SIZE)) return false;
      t.FDataType = TYPE_BYTES;
      t.SetDataSize(static_cast<int32_t>(bytes.size()));
      CopyBytes(t.Data(), bytes.data(), bytes.size());
      break;
    }
    default: return false;
  }
  t.FIsNull = false;
  return true;
}

}  // namespace

void BuildFunctionParams(const TTARNEXFunctionEvent& event, TParams& params) {
  // Cleared first so that no parameters from an earlier call remain.
  params.Clear();
  for (size_t i = 0; i < event.InParamDefinitions.size(); ++i) {
    const TTARNEXFunctionParamDefinition& def = event.InParamDefinitions[i];
    // Each argument gets the framework type of its engine type and sub-type, its engine name, and
    // the input direction.
    TParam* p = params.CreateParam(EngineToFieldType(def.DataType, def.SubType), def.FieldName, ptInput);
    TTARNEXExprToken value;
    // A parameter stays NULL when its value cannot be read or the argument is NULL.
    if (GetFunctionParamValue(event, i, value) && !value.FIsNull) p->SetValue(ParamValue(value));
  }
}

void StoreFunctionResult(const TVariant& result, TTARNEXFunctionEvent& ev) {
  // Reset first, so that every early return below leaves the result unassigned (NULL).
  ev.ResultAssigned = false;
  ev.ResultSize = 0;
  ev.ResultBuffer.clear();
  if (result.IsNull()) return;
  const uint8_t type = ev.ResultDataType;
  const uint8_t subType = ev.ResultSubType;
  const bool text = result.GetType() == varString;
  // The whole-copy branch takes any blob result, and a text result for TYPE_ZSTRING that is at
  // least one character longer than MAX_FIELD_SIZE.
  if (type == TYPE_BLOB || (type == TYPE_ZSTRING && text && result.AsString().size() > static_cast<size_t>(MAX_FIELD_SIZE))) {
    // Copied whole: strings and memos with their terminator.
    if (text) {
      std::string value = result.AsString();
      // The terminator is copied for strings and memos but left out of the size, e.g. "abc" copies
      // 4 bytes with a ResultSize of 3.
      bool terminated = type == TYPE_ZSTRING || IsMemoType(type, subType);
      AssignResult(ev, std::string_view(value.data(), value.size() + (terminated ? 1 : 0)), value.size());
    } else if (result.GetType() == varBytes && !IsMemoType(type, subType)) {
      TBytes value = result.AsBytes();
      AssignResult(ev, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()), value.size());
    }
    return;
  }
  TTARNEXExprToken source;
  // A variant kind the declared type cannot come from leaves the result NULL.
  if (!ResultToken(result, type, source)) return;
  TTARNEXExprToken target;
  target.FDataType = type;
  target.FSubType = subType;
  // BCD targets get the maximum number of decimals; other types get none.
  target.FDataDecimals = type == TYPE_BCD ? MAX_NUM_DECIMALS : 0;
  target.SetDataSize(GetDefaultDataSize(type, subType));
  // A failed or NULL conversion leaves the result unassigned; otherwise only the target's valid
  // bytes are counted in ResultSize.
  if (!ConvertExpression(ValueOf(source), target) || target.FIsNull) return;
  AssignResult(ev, target.GetBytes(), static_cast<size_t>(target.ValidSize()));
}

}  // namespace tarnex
