/*
 * Translates field and index definitions between the engine's records (type and sub-type codes,
 * lengths, key field numbers) and the framework's definition objects. It also copies single field
 * values between engine record bytes and the framework's native buffers. The two type mappers feed
 * the field encoder and decoder. The index encoder and decoder resolve key fields through the
 * engine field list: names match without regard to case, numbers match exactly. NativeDataSize
 * sets how large a buffer EngineToNative fills, and NativeToEngine sizes its output from the
 * field's DataSize.
 */
#include "components/tarnextb/field_mapping.h"

#include <algorithm>
#include <cstring>

#include "components/tarnextb/tb_consts.h"
#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/index_page.h"
#include "engine/tarnexlb/keys.h"
#include "engine/tarnexlb/locale.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/sys_utils.h"

namespace tarnex {

// Sub-types only refine strings, blobs, 32-bit integers and floats; for every other engine type
// the sub-type is ignored. An unlisted sub-type of a string or blob falls back to ftString or
// ftBlob, and an unlisted engine type gives ftUnknown.
TFieldType EngineToFieldType(uint8_t dataType, uint8_t subType) {
  switch (dataType) {
    case TYPE_ZSTRING:
      switch (subType) {
        case SUBTYPE_FIXED: return ftFixedChar;
        case SUBTYPE_UNICODE: return ftWideString;
        case SUBTYPE_GUID: return ftGuid;
        default: return ftString;
      }
    case TYPE_DATE: return ftDate;
    case TYPE_BLOB:
      switch (subType) {
        case SUBTYPE_MEMO: return ftMemo;
        case SUBTYPE_FMTMEMO: return ftFmtMemo;
        case SUBTYPE_GRAPHIC: return ftGraphic;
        case SUBTYPE_OLEOBJ: return ftParadoxOle;
        case SUBTYPE_DBSOLEOBJ: return ftDBaseOle;
        case SUBTYPE_TYPEDBINARY: return ftTypedBinary;
        default: return ftBlob;
      }
    case TYPE_BOOL: return ftBoolean;
    case TYPE_INT16: return ftSmallint;
    case TYPE_INT32: return subType == SUBTYPE_AUTOINC ? ftAutoInc : ftInteger;
    case TYPE_FLOAT: return subType == SUBTYPE_MONEY ? ftCurrency : ftFloat;
    case TYPE_BCD: return ftBCD;
    case TYPE_BYTES: return ftBytes;
    case TYPE_TIME: return ftTime;
    case TYPE_TIMESTAMP: return ftDateTime;
    case TYPE_UINT16: return ftWord;
    case TYPE_VARBYTES: return ftVarBytes;
    case TYPE_INT64: return ftLargeint;
    default: return ftUnknown;
  }
}

// subType is reset first, so every type whose case sets no sub-type leaves SUBTYPE_UNKNOWN.
// ftOraBlob and ftOraClob get the same codes as ftBlob. On an unmapped type dataType becomes
// TYPE_UNKNOWN and the result is false.
bool FieldTypeToEngine(TFieldType type, uint8_t& dataType, uint8_t& subType) {
  subType = SUBTYPE_UNKNOWN;
  switch (type) {
    case ftString: dataType = TYPE_ZSTRING; break;
    case ftFixedChar: dataType = TYPE_ZSTRING; subType = SUBTYPE_FIXED; break;
    case ftWideString: dataType = TYPE_ZSTRING; subType = SUBTYPE_UNICODE; break;
    case ftGuid: dataType = TYPE_ZSTRING; subType = SUBTYPE_GUID; break;
    case ftSmallint: dataType = TYPE_INT16; break;
    case ftInteger: dataType = TYPE_INT32; break;
    case ftAutoInc: dataType = TYPE_INT32; subType = SUBTYPE_AUTOINC; break;
    case ftWord: dataType = TYPE_UINT16; break;
    case ftLargeint: dataType = TYPE_INT64; break;
    case ftBoolean: dataType = TYPE_BOOL; break;
    case ftFloat: dataType = TYPE_FLOAT; break;
    case ftCurrency: dataType = TYPE_FLOAT; subType = SUBTYPE_MONEY; break;
    case ftBCD: dataType = TYPE_BCD; break;
    case ftDate: dataType = TYPE_DATE; break;
    case ftTime: dataType = TYPE_TIME; break;
    case ftDateTime: dataType = TYPE_TIMESTAMP; break;
    case ftBytes: dataType = TYPE_BYTES; break;
    case ftVarBytes: dataType = TYPE_VARBYTES; break;
    case ftBlob:
    case ftOraBlob:
    case ftOraClob: dataType = TYPE_BLOB; break;
    case ftParadoxOle: dataType = TYPE_BLOB; subType = SUBTYPE_OLEOBJ; break;
    case ftDBaseOle: dataType = TYPE_BLOB; subType = SUBTYPE_DBSOLEOBJ; break;
    case ftTypedBinary: dataType = TYPE_BLOB; subType = SUBTYPE_TYPEDBINARY; break;
    case ftMemo: dataType = TYPE_BLOB; subType = SUBTYPE_MEMO; break;
    case ftFmtMemo: dataType = TYPE_BLOB; subType = SUBTYPE_FMTMEMO; break;
    case ftGraphic: dataType = TYPE_BLOB; subType = SUBTYPE_GRAPHIC; break;
    default: dataType = TYPE_UNKNOWN; return false;
  }
  return true;
}

// Types that carry a length need 1..MAX_FIELD_SIZE, and BCD takes 0..32 decimals. Every other type
// must pass size 0, so ftInteger with size 4 fails. A failed check goes to DatabaseError with
// SInvalidFieldSize.
void CheckTableFieldSize(TFieldType type, int size) {
  bool ok;
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
    case ftGuid: ok = size >= 1 && size <= MAX_FIELD_SIZE; break;
    case ftBCD: ok = size >= 0 && size <= 32; break;
    default: ok = size == 0; break;
  }
  if (!ok) DatabaseError(SInvalidFieldSize);
}

std::unique_ptr<TTARNEXFieldDef> MakeFieldDef(const std::string& name, TFieldType type, int size, bool required) {
  // A GUID given without a size takes GuidSize before the check, because size 0 would fail the
  // 1..MAX_FIELD_SIZE rule for ftGuid.
  if (type == ftGuid && size == 0) size = GuidSize;
  CheckTableFieldSize(type, size);
  auto def = std::make_unique<TTARNEXFieldDef>();
  def->Name = name;
  def->DataType = type;
  def->Size = size;
  def->Required = required;
  return def;
}

// The engine length becomes the size only for types that carry one. BCD takes its decimals as the
// size and every other type 0, which is what CheckTableFieldSize accepts.
std::unique_ptr<TTARNEXFieldDef> DecodeFieldDefinition(const TTARNEXFieldDefinition& field, int position) {
  auto def = std::make_unique<TTARNEXFieldDef>();
  def->Name = field.FieldName;
  def->DataType = EngineToFieldType(field.DataType, field.SubType);
  switch (def->DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftBytes:
    case ftVarBytes: def->Size = field.Length; break;
    case ftBCD: def->Size = field.Decimals; break;
    default: def->Size = 0; break;
  }
  // Precision is fixed at 32 whatever decimals the engine stored.
  if (def->DataType == ftBCD) def->Precision = 32;
  def->Required = field.Required;
  def->FieldNo = position;
  def->Description = field.Description;
  def->DefaultValue = field.Default;
  def->MinValue = field.Minimum;
  def->MaxValue = field.Maximum;
  // Any char-case code other than the upper and lower ones reads as fcNoChange.
  def->CharCase = field.CharCase == UPPER_CASE ? fcUpperCase : field.CharCase == LOWER_CASE ? fcLowerCase : fcNoChange;
  def->Compression = field.Compression;
  // The engine fills auto-increment values and computes calculated fields.
  if (def->DataType == ftAutoInc || field.ExpressionField) def->Attributes |= faReadonly;
  if (field.Required) def->Attributes |= faRequired;
  return def;
}

// Fields the engine cannot type are still encoded, with TYPE_UNKNOWN as their type code.
TTARNEXFieldDefinition EncodeFieldDefinition(const TFieldDef& def, uint16_t fieldNumber) {
  TTARNEXFieldDefinition f;
  f.FieldNum = fieldNumber;
  f.FieldName = def.Name;
  if (!FieldTypeToEngine(def.DataType, f.DataType, f.SubType)) {
    // Left unknown: the engine's structure check names the field (10000).
    f.DataType = TYPE_UNKNOWN;
  }
  switch (def.DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    // A negative size clamps to 0 before the narrowing cast to 16 bits.
    case ftVarBytes: f.Length = static_cast<uint16_t>(std::max(def.Size, 0)); break;
    // The GUID length comes from TYPE_GUID_LENGTH, whatever def.Size says.
    case ftGuid: f.Length = TYPE_GUID_LENGTH; break;
    // Decimals are clamped to fit one byte; for example, size 300 stores 255 and size -1 stores 0.
    case ftBCD: f.Decimals = static_cast<uint8_t>(std::clamp(def.Size, 0, 255)); break;
    default: break;
  }
  f.Required = def.Required;
  // The cast is null for a plain TFieldDef, so the description, limits, case and compression keep
  // the values f was constructed with.
  if (const auto* t = dynamic_cast<const TTARNEXFieldDef*>(&def)) {
    f.Description = t->Description;
    f.Default = t->DefaultValue;
    f.Minimum = t->MinValue;
    f.Maximum = t->MaxValue;
    f.CharCase = t->CharCase == fcUpperCase ? UPPER_CASE : t->CharCase == fcLowerCase ? LOWER_CASE : NO_CHANGE;
    f.Compression = t->Compression;
  }
  // DataSize is derived from the type codes and the length set above, so this step must follow the
  // switch.
  f.DataSize = FieldDataSize(f.DataType, f.SubType, f.Length);
  f.DataDecimals = f.Decimals;
  return f;
}

namespace {

// The search ignores case, and the first match wins if names repeat. The pointer stays valid only
// while fields is not reallocated.
const TTARNEXFieldDefinition* FieldByName(const std::vector<TTARNEXFieldDefinition>& fields, const std::string& name) {
  for (const auto& f : fields)
    if (SameText(f.FieldName, name)) return &f;
  return nullptr;
}

const TTARNEXFieldDefinition* FieldByNumber(const std::vector<TTARNEXFieldDefinition>& fields, int number) {
  for (const auto& f : fields)
    if (f.FieldNum == number) return &f;
  return nullptr;
}

// Key entries can hold the pseudo-field numbers for record ID and record hash. A number found
// nowhere is shown as its decimal text, so 7 becomes "7".
std::string KeyFieldName(const std::vector<TTARNEXFieldDefinition>& fields, int number) {
  if (number == KEY_FIELD_RECORDID) return RECORDID_FIELD_NAME;
  if (number == KEY_FIELD_RECORDHASH) return RECORDHASH_FIELD_NAME;
  const TTARNEXFieldDefinition* f = FieldByNumber(fields, number);
  return f != nullptr ? f->FieldName : std::to_string(number);
}

}  // namespace

// The primary index gets an empty name. Key fields are joined with ';' in key order, and each
// field flagged descending is also added to DescFields. Example: keys on fields A and C with only
// C descending give Fields "A;C" and DescFields "C".
std::unique_ptr<TTARNEXIndexDef> DecodeIndexDefinition(const TTARNEXIndexDefinition& index, bool primary,
                                                       const std::vector<TTARNEXFieldDefinition>& fields) {
  auto def = std::make_unique<TTARNEXIndexDef>();
  def->Name = primary ? std::string() : index.IndexName;
  std::string names, desc;
  // The loop stops at MAX_NUM_FLDSINKEY even when KeyFieldCount is larger, so no more entries than
  // that are read from the key arrays.
  for (int k = 0; k < index.KeyFieldCount && k < MAX_NUM_FLDSINKEY; ++k) {
    std::string name = KeyFieldName(fields, index.KeyFields[static_cast<size_t>(k)]);
    names += (names.empty() ? "" : ";") + name;
    if (index.KeyDescendingFields[static_cast<size_t>(k)]) desc += (desc.empty() ? "" : ";") + name;
  }
  def->Fields = names;
  def->DescFields = desc;
  def->Options = 0;
  if (primary) def->Options |= ixPrimary;
  // A primary index is marked unique even when the engine's unique flag is clear.
  if (index.KeyUnique || primary) def->Options |= ixUnique;
  if (index.KeyDescending) def->Options |= ixDescending;
  if (index.KeyCaseInsensitive) def->Options |= ixCaseInsensitive;
  // Compression codes above BOTH_COMPRESS are capped to it before the cast to the enum.
  def->Compression = static_cast<TIndexCompression>(std::min<uint8_t>(index.KeyCompressionType, BOTH_COMPRESS));
  def->NoKeyStatistics = index.NoKeyStatistics;
  return def;
}

// A primary index is written without a name, and primary implies unique.
TTARNEXIndexDefinition EncodeIndexDefinition(const TIndexDef& def, const std::vector<TTARNEXFieldDefinition>& fields) {
  TTARNEXIndexDefinition d;
  d.IndexName = (def.Options & ixPrimary) ? std::string() : def.Name;
  d.KeyUnique = (def.Options & (ixUnique | ixPrimary)) != 0;
  d.KeyCaseInsensitive = (def.Options & ixCaseInsensitive) != 0;
  d.KeyDescending = (def.Options & ixDescending) != 0;
  std::vector<std::string> names = SplitFieldNames(def.Fields);
  std::vector<std::string> desc = SplitFieldNames(def.DescFields);
  // Names past MAX_NUM_FLDSINKEY are dropped without any error.
  if (names.size() > static_cast<size_t>(MAX_NUM_FLDSINKEY)) names.resize(MAX_NUM_FLDSINKEY);
  for (size_t k = 0; k < names.size(); ++k) {
    int16_t number;
    // Only the record ID pseudo-field is resolved by name here. Every other name, the record hash
    // one included, is looked up among fields.
    if (SameText(names[k], RECORDID_FIELD_NAME)) {
      number = KEY_FIELD_RECORDID;
    } else {
      const TTARNEXFieldDefinition* f = FieldByName(fields, names[k]);
      // An unknown name is reported with SFieldNotFound, naming the field.
      if (f == nullptr) DatabaseErrorFmt(SFieldNotFound, {names[k]});
      number = static_cast<int16_t>(f->FieldNum);
    }
    d.KeyFields[k] = number;
    // An index-wide descending flag marks every key field descending. Otherwise a field is
    // descending when DescFields names it, compared without regard to case.
    bool descending = d.KeyDescending ||
                      std::any_of(desc.begin(), desc.end(), [&](const std::string& n) { return SameText(n, names[k]); });
    d.KeyDescendingFields[k] = descending;
  }
  d.KeyFieldCount = static_cast<uint8_t>(names.size());
  // Compression and key statistics come only from a TTARNEXIndexDef; a plain TIndexDef leaves them
  // as d was constructed.
  if (const auto* t = dynamic_cast<const TTARNEXIndexDef*>(&def)) {
    d.KeyCompressionType = static_cast<uint8_t>(t->Compression);
    d.NoKeyStatistics = t->NoKeyStatistics;
  }
  return d;
}

// ------------------------------------------------------------- native values

int NativeDataSize(const TTARNEXFieldDefinition& field) {
  // Example: a wide string of Length 10 needs 41 bytes. Variable bytes report two more than
  // DataSize, and blobs have no inline native value.
  switch (field.DataType) {
    case TYPE_ZSTRING:
      // Wide strings are UTF-8 of up to Length characters in the framework.
      return field.SubType == SUBTYPE_UNICODE ? 4 * field.Length + 1 : field.DataSize;
    case TYPE_VARBYTES: return field.DataSize + 2;
    case TYPE_BLOB: return 0;
    default: return field.DataSize;
  }
}

// The whole native buffer is zeroed first, so unused tail bytes and string terminators are zero.
// For a blob NativeDataSize is 0, so nothing is written.
void EngineToNative(const TTARNEXFieldDefinition& field, const uint8_t* engineValue, void* native) {
  auto* out = static_cast<uint8_t*>(native);
  size_t nativeSize = static_cast<size_t>(NativeDataSize(field));
  std::memset(out, 0, nativeSize);
  switch (field.DataType) {
    case TYPE_BLOB: return;
    case TYPE_VARBYTES: {
      // The stored length is capped at the room after the 2-byte prefix. For example, DataSize 10
      // with a stored length of 50 copies 8 bytes, and a DataSize under 2 copies nothing.
      uint16_t length = std::min<uint16_t>(GetUInt16(engineValue), field.DataSize >= 2 ? field.DataSize - 2 : 0);
      PutUInt16(out, length);
      std::memcpy(out + 2, engineValue + 2, length);
      return;
    }
    case TYPE_BOOL:
      // Any stored value of 2 or more reads as true.
      PutUInt16(out, GetUInt16(engineValue) != 0 ? 1 : 0);
      return;
    // Copies the smaller of DataSize and the native size, so neither buffer is overrun.
    default: std::memcpy(out, engineValue, std::min<size_t>(field.DataSize, nativeSize)); return;
  }
}

// The result starts as DataSize zero bytes; only the string case can return a different length.
std::vector<uint8_t> NativeToEngine(const TTARNEXFieldDefinition& field, const void* native) {
  const auto* in = static_cast<const uint8_t*>(native);
  std::vector<uint8_t> value(field.DataSize, 0);
  switch (field.DataType) {
    case TYPE_ZSTRING: {
      // The text up to its zero byte; the engine cuts it to the field at a
      // character boundary.
      size_t max = static_cast<size_t>(NativeDataSize(field));
      // strnlen bounds the scan by the native size, so a buffer without a zero byte yields at most
      // that many bytes. The zero byte itself is not copied.
      size_t length = strnlen(reinterpret_cast<const char*>(in), max);
      value.assign(in, in + length);
      return value;
    }
    case TYPE_VARBYTES: {
      // A field too small for the length prefix returns its zeroed bytes unchanged.
      if (field.DataSize < 2) return value;
      // As in EngineToNative, the length is capped to DataSize - 2, so the copy stays inside
      // value.
      uint16_t length = std::min<uint16_t>(GetUInt16(in), static_cast<uint16_t>(field.DataSize - 2));
      PutUInt16(value.data(), length);
      std::memcpy(value.data() + 2, in + 2, length);
      return value;
    }
    // Any nonzero native boolean is stored as 1.
    case TYPE_BOOL: PutUInt16(value.data(), GetUInt16(in) != 0 ? 1 : 0); return value;
    // Fixed-size types copy exactly DataSize bytes, so the native buffer must hold at least that
    // many.
    default: std::memcpy(value.data(), in, field.DataSize); return value;
  }
}

}  // namespace tarnex
