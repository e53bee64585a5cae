/*
 * Parses default and bound texts into a field's stored binary form, fills new records with
 * defaults, and checks the required, minimum and maximum rules. InitRecordDefaults and
 * CheckFieldBound both send fields that are neither strings nor bytes through TextToStored, so
 * defaults and bounds accept the same date and time keywords and literal formats. The byte at each
 * field's offset is a flag, where 0 means blank, and the value follows it. CheckRecordValidity
 * reads that flag and passes each bound that applies on to CheckFieldBound.
 */
#include "engine/tarnexen/record_rules.h"

#include <cstring>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/field_values.h"
#include "engine/tarnexlb/locale.h"
#include "engine/tarnexlb/os_system.h"

namespace tarnex {

namespace {

// Trims the text before comparing it with the keyword through SameAsciiText, so surrounding blanks
// do not hide a keyword.
bool Is(const std::string& text, const char* word) { return SameAsciiText(TrimBlanks(text), word); }

// Reads a bound or default text as the field's stored value; false when the
// text does not read as the type.
bool TextToStored(const TTARNEXFieldDefinition& f, const std::string& text, uint8_t* out) {
  // Cleared first, so the bytes a type does not write, and the whole buffer after a failed parse,
  // stay zero.
  std::memset(out, 0, f.DataSize);
  int32_t i32;
  int64_t i64;
  double d;
  bool b;
  switch (f.DataType) {
    case TYPE_DATE:
      if (Is(text, "CURRENT_DATE")) i32 = CurrentDayNumber();
      else if (!TryAnsiStrToDate(text, i32)) return false;
      PutInt32(out, i32);
      return true;
    case TYPE_TIME:
      if (Is(text, "CURRENT_TIME")) i32 = CurrentTimeMSecs();
      else if (!TryAnsiStrToTime(text, i32)) return false;
      PutInt32(out, i32);
      return true;
    case TYPE_TIMESTAMP:
      // CURRENT_DATE and CURRENT_TIME are also accepted here; they give the current day at time 0,
      // or the current time on day 0.
      if (Is(text, "CURRENT_TIMESTAMP")) d = CurrentTimestamp();
      else if (Is(text, "CURRENT_DATE")) d = EncodeTimestamp(CurrentDayNumber(), 0);
      else if (Is(text, "CURRENT_TIME")) d = EncodeTimestamp(0, CurrentTimeMSecs());
      else if (!TryAnsiStrToDateTime(text, d)) return false;
      PutDouble(out, d);
      return true;
    case TYPE_BOOL:
      if (!TryAnsiStrToBoolean(text, b)) return false;
      PutUInt16(out, StoredBool(b));
      return true;
    case TYPE_INT16:
      // Parsed as 64-bit and then range-checked, so "40000" fails for a 16-bit field instead of
      // wrapping.
      if (!TryAnsiStrToInt64(text, i64) || i64 < INT16_MIN || i64 > INT16_MAX) return false;
      PutInt16(out, static_cast<int16_t>(i64));
      return true;
    case TYPE_UINT16:
      if (!TryAnsiStrToInt64(text, i64) || i64 < 0 || i64 > UINT16_MAX) return false;
      PutUInt16(out, static_cast<uint16_t>(i64));
      return true;
    case TYPE_INT32:
      if (!TryAnsiStrToInt64(text, i64) || i64 < INT32_MIN || i64 > INT32_MAX) return false;
      PutInt32(out, static_cast<int32_t>(i64));
      return true;
    case TYPE_INT64:
      if (!TryAnsiStrToInt64(text, i64)) return false;
      PutInt64(out, i64);
      return true;
    case TYPE_FLOAT:
      if (!TryAnsiStrToFloat(text, d)) return false;
      PutDouble(out, d);
      return true;
    case TYPE_BCD:
      if (!TryAnsiStrToCurr(text, i64)) return false;
      // The 64-bit currency value is packed as BCD using the field's decimal count.
      CurrencyToBCD(i64, f.DataDecimals, out);
      return true;
    default:
      return false;
  }
}

template <typename T>
int Compare3(T a, T b) {
  return a < b ? CMP_LESS : (b < a ? CMP_GREATER : CMP_EQUAL);
}

}  // namespace

void InitRecordDefaults(const TTARNEXDataFile& data, uint8_t* record, size_t recordSize, bool trimBlanks) {
  std::memset(record, 0, recordSize);
  std::vector<uint8_t> value;
  for (const TTARNEXFieldDefinition& f : data.GetFieldDefinitions()) {
    // Blob fields, expression fields and fields without a default keep their zeroed flag, so they
    // stay blank.
    if (f.Default.empty() || f.IsBlob() || f.ExpressionField) continue;
    if (f.DataType == TYPE_ZSTRING) {
      std::string text = Is(f.Default, "CURRENT_GUID") ? NewGUIDString() : f.Default;
      data.InternalPutField(record, f, text.data(), text.size(), trimBlanks);
    } else if (f.DataType == TYPE_BYTES || f.DataType == TYPE_VARBYTES) {
      data.InternalPutField(record, f, f.Default.data(), f.Default.size(), trimBlanks);
    } else {
      value.assign(f.DataSize, 0);
      // If the text does not parse, the field is not written and its zeroed flag keeps it null.
      if (TextToStored(f, f.Default, value.data())) data.InternalPutField(record, f, value.data(), value.size());
    }
  }
}

bool CheckFieldBound(const TTARNEXFieldDefinition& f, int32_t localeId, const std::string& bound, bool isMinimum,
                     const uint8_t* record) {
  // Skips the flag byte in front of the value.
  const uint8_t* v = record + f.Offset + 1;
  int cmp;
  if (f.DataType == TYPE_ZSTRING) {
    std::string_view text(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), f.DataSize));
    cmp = LocaleCompareText(localeId, text, bound, false);
  } else if (f.DataType == TYPE_BYTES || f.DataType == TYPE_VARBYTES) {
    size_t n = std::min<size_t>(f.DataSize, bound.size());
    int c = std::memcmp(v, bound.data(), n);
    // When the shared bytes are equal, the lengths decide: a 4-byte field whose first two bytes
    // match the bound "AB" compares greater, so it passes a minimum of "AB" and fails a maximum of
    // "AB".
    cmp = c != 0 ? (c < 0 ? CMP_LESS : CMP_GREATER) : Compare3<size_t>(f.DataSize, bound.size());
  } else {
    std::vector<uint8_t> b(f.DataSize);
    if (!TextToStored(f, bound, b.data())) return true;  // a bound that does not read restricts nothing
    switch (f.DataType) {
      case TYPE_DATE:
      case TYPE_TIME:
      case TYPE_INT32: cmp = Compare3(GetInt32(v), GetInt32(b.data())); break;
      case TYPE_INT16: cmp = Compare3(GetInt16(v), GetInt16(b.data())); break;
      case TYPE_UINT16: cmp = Compare3(GetUInt16(v), GetUInt16(b.data())); break;
      case TYPE_BOOL: cmp = Compare3(ReadStoredBool(GetUInt16(v)), ReadStoredBool(GetUInt16(b.data()))); break;
      case TYPE_INT64: cmp = Compare3(GetInt64(v), GetInt64(b.data())); break;
      case TYPE_FLOAT:
      case TYPE_TIMESTAMP: cmp = Compare3(GetDouble(v), GetDouble(b.data())); break;
      case TYPE_BCD: {
        int64_t a = 0, c = 0;
        BCDToCurrency(v, a);
        BCDToCurrency(b.data(), c);
        cmp = Compare3(a, c);
        break;
      }
      default: return true;
    }
  }
  // Bounds are inclusive: a minimum fails only on CMP_LESS, and a maximum only on CMP_GREATER.
  return isMinimum ? cmp != CMP_LESS : cmp != CMP_GREATER;
}

TTARNEXValidityResult CheckRecordValidity(const TTARNEXDataFile& data, const uint8_t* record) {
  for (const TTARNEXFieldDefinition& f : data.GetFieldDefinitions()) {
    // Fields with no rule are skipped without reading the record.
    if (f.ExpressionField || (!f.Required && f.Minimum.empty() && f.Maximum.empty())) continue;
    bool blank = record[f.Offset] == 0;
    // Fields are checked in order, and within a field required comes before minimum, which comes
    // before maximum; the first failure wins.
    if (f.Required && blank) return {TARNEX_REQDERR, &f};
    // Blank strings are still compared, as empty text; other blank values are not.
    if (blank && f.DataType != TYPE_ZSTRING) continue;
    if (!f.Minimum.empty() && !CheckFieldBound(f, data.GetLocaleID(), f.Minimum, true, record))
      return {TARNEX_MINVALERR, &f};
    if (!f.Maximum.empty() && !CheckFieldBound(f, data.GetLocaleID(), f.Maximum, false, record))
      return {TARNEX_MAXVALERR, &f};
  }
  return {};
}

}  // namespace tarnex
