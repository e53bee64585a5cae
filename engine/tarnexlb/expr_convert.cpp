/*
 * Converts expression values from one engine data type to another, for CAST and for assigning
 * values to typed tokens. ValueOf takes a view of a token's bytes without copying them.
 * ReadInteger, ReadFloat and ReadFixed pull numbers out of such a view. ConvertExpression branches
 * on the target token's type and then on the source type, and writes through StoreText, StoreRaw,
 * FromBytesRaw or the token's Put methods. A failed conversion leaves the target NULL and returns
 * false. ConvertExpressionInPlace copies the token's bytes first, because the view and the target
 * would otherwise share one buffer.
 */
#include "engine/tarnexlb/expr_convert.h"

#include <cmath>
#include <limits>
#include <vector>

#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/field_values.h"

namespace tarnex {

namespace {

// memcpy reads a T from bytes at any alignment, without casting the pointer. Record buffers give
// no alignment guarantee.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Text ends at the first zero byte or after DataSize bytes, whichever comes first. A negative
// DataSize is treated as zero, so strnlen reads nothing.
std::string_view TextOf(const TTARNEXExprValue& v) {
  const char* p = reinterpret_cast<const char*>(v.Data);
  size_t n = v.DataSize > 0 ? static_cast<size_t>(v.DataSize) : 0;
  return {p, strnlen(p, n)};
}

// Unlike TextOf, this keeps every DataSize byte, embedded zeros included.
std::string_view BytesOf(const TTARNEXExprValue& v) {
  return {reinterpret_cast<const char*>(v.Data), v.DataSize > 0 ? static_cast<size_t>(v.DataSize) : 0};
}

// Range check before a narrowing store. INT64 and every non-integer type pass. For example, 70000
// fails INT16 and UINT16 but fits INT32, and -1 fails only UINT16.
bool IntegerFits(uint8_t type, int64_t v) {
  switch (type) {
    case TYPE_INT16: return v >= INT16_MIN && v <= INT16_MAX;
    case TYPE_UINT16: return v >= 0 && v <= UINT16_MAX;
    case TYPE_INT32: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
  }
}

// Double to int64 truncating toward zero; false outside the range.
bool DoubleToInt64(double d, int64_t& r) {
  // NaN and infinities have no integer value.
  if (!std::isfinite(d)) return false;
  double t = std::trunc(d);
  // The bounds are -2^63 inclusive and 2^63 exclusive. Both are exact doubles, so any t that
  // passes converts without overflow. For example, -3.7 truncates to -3, and 1e19 is refused.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
  r = static_cast<int64_t>(t);
  return true;
}

void StoreText(TTARNEXExprToken& d, std::string_view text) {
  // FDataSize counts the terminator, so a bounded target holds FDataSize - 1 text bytes. An
  // unbounded target (size 0) holds up to MAX_EXPR_VALUE_SIZE - 1.
  size_t limit = d.FDataSize > 0 ? static_cast<size_t>(d.FDataSize - 1) : static_cast<size_t>(MAX_EXPR_VALUE_SIZE - 1);
  size_t len = Utf8CutLength(text, limit);
  // A bounded target keeps its declared size. An unbounded one gets exactly the text plus its
  // terminator. Example: FDataSize 6 and text "abcdefgh" give len 5, size 6 and the value "abcde".
  int32_t size = d.FDataSize > 0 ? d.FDataSize : static_cast<int32_t>(len + 1);
  // The source may live in the target's own buffer (in-place cuts).
  d.EnsureCapacity(size);
  CopyBytes(d.Data(), text.data(), len);
  // Zero-fills from the end of the text to the full size. This writes the terminator and clears
  // any stale bytes left from an earlier, longer value.
  std::memset(d.Data() + len, 0, static_cast<size_t>(size) - len);
  d.FDataSize = size;
  d.FIsNull = false;
}

void StoreRaw(TTARNEXExprToken& d, std::string_view bytes, bool terminate) {
  // The cap leaves one byte for an optional terminator. The stored size is the byte count itself,
  // whatever FDataSize held before.
  size_t len = std::min(bytes.size(), static_cast<size_t>(MAX_EXPR_VALUE_SIZE - 1));
  int32_t size = static_cast<int32_t>(len + (terminate ? 1 : 0));
  d.EnsureCapacity(size);
  CopyBytes(d.Data(), bytes.data(), len);
  if (terminate) d.Data()[len] = 0;
  d.FDataSize = size;
  d.FIsNull = false;
}

// Returns true so callers can write FromBytesRaw(...) || fail().
bool StoreFixedSize(TTARNEXExprToken& d, const void* p, int32_t size) {
  d.SetDataSize(size);
  CopyBytes(d.Data(), p, static_cast<size_t>(size));
  d.FIsNull = false;
  return true;
}

// Reinterprets the first size bytes of a binary value as a fixed-size type. A source shorter than
// size fails, and the caller then stores NULL.
bool FromBytesRaw(const TTARNEXExprValue& v, TTARNEXExprToken& d, int32_t size) {
  if (v.DataSize < size) return false;
  return StoreFixedSize(d, v.Data, size);
}

}  // namespace

// Data points into the token's own buffer. The view is valid only until that buffer is resized or
// rewritten. DataSize is the token's ValidSize, not FDataSize.
TTARNEXExprValue ValueOf(const TTARNEXExprToken& t) {
  TTARNEXExprValue v;
  v.DataType = t.FDataType;
  v.SubType = t.FSubType;
  v.DataSize = t.ValidSize();
  v.DataDecimals = t.FDataDecimals;
  v.Data = t.Data();
  v.IsNull = t.FIsNull;
  return v;
}

// DATE and TIME come back as their stored 32-bit counts, UINT16 is zero-extended, and BOOL becomes
// 0 or 1. Floats, BCD and text return false.
bool ReadInteger(const TTARNEXExprValue& v, int64_t& r) {
  switch (v.DataType) {
    case TYPE_INT16: r = Load<int16_t>(v.Data); return true;
    case TYPE_UINT16: r = Load<uint16_t>(v.Data); return true;
    case TYPE_INT32:
    case TYPE_DATE:
    case TYPE_TIME: r = Load<int32_t>(v.Data); return true;
    case TYPE_INT64: r = Load<int64_t>(v.Data); return true;
    case TYPE_BOOL: r = Load<uint16_t>(v.Data) != 0 ? 1 : 0; return true;
    default: return false;
  }
}

// Tries the double types first, then BCD through its fixed-point form, then every type ReadInteger
// accepts. So a DATE reads as its day count and a BOOL as 0.0 or 1.0.
bool ReadFloat(const TTARNEXExprValue& v, double& r) {
  int64_t i;
  if (v.DataType == TYPE_FLOAT || v.DataType == TYPE_TIMESTAMP) {
    r = Load<double>(v.Data);
    return true;
  }
  if (v.DataType == TYPE_BCD) {
    TBCDFixed f;
    if (!BCDToFixed(v.Data, f)) return false;
    r = FixedToDouble(f);
    return true;
  }
  if (ReadInteger(v, i)) {
    r = static_cast<double>(i);
    return true;
  }
  return false;
}

bool ReadFixed(const TTARNEXExprValue& v, TBCDFixed& r) {
  int64_t i;
  // BCD is decoded. A FLOAT goes through DoubleToFixed, which can refuse it. Integers and BOOL go
  // through IntToFixed. Any other type returns false.
  if (v.DataType == TYPE_BCD) return BCDToFixed(v.Data, r);
  if (v.DataType == TYPE_FLOAT) return DoubleToFixed(Load<double>(v.Data), r);
  if (IsIntegerType(v.DataType) || v.DataType == TYPE_BOOL) {
    ReadInteger(v, i);
    return IntToFixed(i, r);
  }
  return false;
}

// Writes the width of the token's current type and does not resize. Callers set the data size
// first. Values wrap to that width: 70000 into INT16 keeps the low 16 bits, 4464. The default
// branch writes 32 bits, which covers INT32, DATE and TIME.
void StoreInteger(TTARNEXExprToken& d, int64_t v) {
  switch (d.FDataType) {
    case TYPE_INT16: d.Put<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(v))); break;
    case TYPE_UINT16: d.Put<uint16_t>(static_cast<uint16_t>(v)); break;
    case TYPE_INT64: d.Put<int64_t>(v); break;
    case TYPE_BOOL: d.Put<uint16_t>(v != 0 ? 1 : 0); break;
    default: d.Put<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)))); break;
  }
  d.FIsNull = false;
}

// Strings and memos stop at their first zero byte, while other blobs and byte types keep every
// byte. BCD uses the value's own scale. An undecodable BCD, or a type nothing here reads, gives an
// empty string.
std::string ValueToAnsiText(const TTARNEXExprValue& v) {
  int64_t i;
  switch (v.DataType) {
    case TYPE_ZSTRING: return std::string(TextOf(v));
    case TYPE_BLOB:
      if (v.SubType == SUBTYPE_MEMO) return std::string(TextOf(v));
      return std::string(BytesOf(v));
    case TYPE_BYTES:
    case TYPE_VARBYTES: return std::string(BytesOf(v));
    case TYPE_DATE: return DateToAnsiStr(Load<int32_t>(v.Data));
    case TYPE_TIME: return TimeToAnsiStr(Load<int32_t>(v.Data));
    case TYPE_TIMESTAMP: return DateTimeToAnsiStr(Load<double>(v.Data));
    case TYPE_BOOL: return BooleanToAnsiStr(Load<uint16_t>(v.Data) != 0);
    case TYPE_FLOAT: return FloatToAnsiStr(Load<double>(v.Data));
    case TYPE_BCD: {
      TBCDFixed f;
      if (!BCDToFixed(v.Data, f)) return {};
      return FixedToString(f, v.DataDecimals);
    }
    default:
      if (ReadInteger(v, i)) return std::to_string(i);
      return {};
  }
}

// The target's type fields already name the requested type. The outer switch picks the target
// type, and each case tests the source type. Every refusal goes through fail, so the target is
// NULL whenever false is returned.
bool ConvertExpression(const TTARNEXExprValue& v, TTARNEXExprToken& d) {
  const uint8_t to = d.FDataType;
  // Even a NULL result gets a buffer of the type's width (one byte for blobs), so later reads of
  // the data stay within bounds.
  if (v.IsNull) {
    if (to == TYPE_BLOB) d.SetDataSize(1);
    else if (d.FDataSize <= 0 && FixedDataSize(to) > 0) d.SetDataSize(FixedDataSize(to));
    d.SetNull();
    return true;
  }
  const uint8_t from = v.DataType;
  // Marks the target NULL and returns false, so a case can end with return fail() or return X ||
  // fail().
  auto fail = [&]() {
    d.SetNull();
    return false;
  };
  int64_t i = 0;
  double f = 0;
  TBCDFixed x = 0;
  switch (to) {
    // An untyped target adopts the source's type, sub-type, scale and raw bytes, with no
    // terminator added.
    case TYPE_UNKNOWN:
      d.FDataType = from;
      d.FSubType = v.SubType;
      d.FDataDecimals = v.DataDecimals;
      StoreRaw(d, BytesOf(v), false);
      return true;
    case TYPE_ZSTRING:
      if (from == TYPE_ZSTRING || IsMemoType(from, v.SubType)) {
        StoreText(d, TextOf(v));
      } else if (from == TYPE_BLOB || IsBytesType(from)) {
        std::string_view b = BytesOf(v);
        StoreText(d, b.substr(0, strnlen(b.data(), b.size())));
      } else {
        // Numbers, dates, booleans and the rest are written in the ANSI text formats of
        // ValueToAnsiText.
        StoreText(d, ValueToAnsiText(v));
      }
      return true;
    case TYPE_BLOB:
      // A memo target always gets a terminated copy. String and memo sources stop at their first
      // zero, while binary sources keep their zeros.
      if (d.FSubType == SUBTYPE_MEMO) {
        if (from == TYPE_ZSTRING || from == TYPE_BLOB || IsBytesType(from)) {
          std::string_view b = from == TYPE_ZSTRING || IsMemoType(from, v.SubType) ? TextOf(v) : BytesOf(v);
          StoreRaw(d, b, true);
        } else {
          StoreRaw(d, ValueToAnsiText(v), true);
        }
      } else if (from == TYPE_ZSTRING || IsMemoType(from, v.SubType)) {
        StoreRaw(d, TextOf(v), false);
      } else {
        StoreRaw(d, BytesOf(v), false);
      }
      return true;
    case TYPE_BYTES:
    case TYPE_VARBYTES: {
      std::string_view b = from == TYPE_ZSTRING || IsMemoType(from, v.SubType) ? TextOf(v) : BytesOf(v);
      // A declared size is kept: the source is cut or zero-padded to it. An unbounded target takes
      // the source length, capped at MAX_EXPR_VALUE_SIZE. Example: size 4 with source "abcdef"
      // stores "abcd", and source "ab" stores "ab" plus two zeros.
      int32_t size = d.FDataSize > 0 ? d.FDataSize : static_cast<int32_t>(std::min<size_t>(b.size(), MAX_EXPR_VALUE_SIZE));
      d.SetDataSize(size);
      size_t n = std::min(b.size(), static_cast<size_t>(size));
      CopyBytes(d.Data(), b.data(), n);
      std::memset(d.Data() + n, 0, static_cast<size_t>(size) - n);
      d.FIsNull = false;
      return true;
    }
    case TYPE_DATE: {
      int32_t day;
      if (from == TYPE_ZSTRING) {
        if (!TryAnsiStrToDate(TextOf(v), day)) return fail();
      } else if (from == TYPE_DATE) {
        day = Load<int32_t>(v.Data);
      } else if (from == TYPE_TIMESTAMP) {
        // Only the day part of the timestamp is kept.
        day = TimestampDay(Load<double>(v.Data));
      } else if (IsBytesType(from)) {
        return FromBytesRaw(v, d, TYPE_DATE_SIZE) || fail();
      } else {
        return fail();
      }
      d.SetDataSize(TYPE_DATE_SIZE);
      d.Put<int32_t>(day);
      d.FIsNull = false;
      return true;
    }
    case TYPE_TIME: {
      int32_t ms;
      if (from == TYPE_ZSTRING) {
        if (!TryAnsiStrToTime(TextOf(v), ms)) return fail();
      } else if (from == TYPE_TIME) {
        ms = Load<int32_t>(v.Data);
      } else if (from == TYPE_TIMESTAMP) {
        // Only the time-of-day part of the timestamp is kept.
        ms = TimestampTime(Load<double>(v.Data));
      } else if (IsBytesType(from)) {
        return FromBytesRaw(v, d, TYPE_TIME_SIZE) || fail();
      } else {
        return fail();
      }
      d.SetDataSize(TYPE_TIME_SIZE);
      d.Put<int32_t>(ms);
      d.FIsNull = false;
      return true;
    }
    case TYPE_TIMESTAMP: {
      double ts;
      if (from == TYPE_ZSTRING) {
        if (!TryAnsiStrToDateTime(TextOf(v), ts)) return fail();
      } else if (from == TYPE_DATE) {
        // A DATE becomes that day's midnight, and a TIME becomes that time on day 0.
        ts = EncodeTimestamp(Load<int32_t>(v.Data), 0);
      } else if (from == TYPE_TIME) {
        ts = EncodeTimestamp(0, Load<int32_t>(v.Data));
      } else if (from == TYPE_TIMESTAMP) {
        ts = Load<double>(v.Data);
      } else if (IsBytesType(from)) {
        return FromBytesRaw(v, d, TYPE_TIMESTAMP_SIZE) || fail();
      } else {
        return fail();
      }
      d.SetDataSize(TYPE_TIMESTAMP_SIZE);
      d.Put<double>(ts);
      d.FIsNull = false;
      return true;
    }
    case TYPE_BOOL: {
      bool b;
      if (from == TYPE_ZSTRING) {
        if (!TryAnsiStrToBoolean(TextOf(v), b)) return fail();
      } else if (IsBytesType(from)) {
        if (v.DataSize < TYPE_BOOL_SIZE) return fail();
        // Binary sources must hold at least TYPE_BOOL_SIZE bytes and are read as a 16-bit flag.
        b = Load<uint16_t>(v.Data) != 0;
      } else if (from == TYPE_FLOAT) {
        b = Load<double>(v.Data) != 0;
      } else if (from == TYPE_BCD) {
        if (!BCDToFixed(v.Data, x)) return fail();
        b = x != 0;
      } else if (ReadInteger(v, i) && from != TYPE_DATE && from != TYPE_TIME) {
        b = i != 0;
      } else {
        return fail();
      }
      d.SetDataSize(TYPE_BOOL_SIZE);
      d.PutBool(b);
      d.FIsNull = false;
      return true;
    }
    case TYPE_INT16:
    case TYPE_UINT16:
    case TYPE_INT32:
    case TYPE_INT64: {
      if (from == TYPE_ZSTRING) {
        if (!TryAnsiStrToInt64(TextOf(v), i)) return fail();
      } else if (IsBytesType(from)) {
        int32_t size = FixedDataSize(to);
        if (v.DataSize < size) return fail();
        // Starts from zero so the unread high bytes stay clear. INT16 and INT32 are then
        // sign-extended, and UINT16 stays zero-extended.
        int64_t raw = 0;
        CopyBytes(&raw, v.Data, static_cast<size_t>(size));
        if (to == TYPE_INT16) raw = static_cast<int16_t>(raw);
        if (to == TYPE_INT32) raw = static_cast<int32_t>(raw);
        i = raw;
      } else if (from == TYPE_FLOAT || from == TYPE_TIMESTAMP) {
        // Floats and timestamps truncate toward zero. Non-finite or out-of-range values fail.
        if (!DoubleToInt64(Load<double>(v.Data), i)) return fail();
      } else if (from == TYPE_BCD) {
        if (!BCDToFixed(v.Data, x) || !FixedToInt64(x, i)) return fail();
      } else if (!ReadInteger(v, i)) {
        return fail();
      }
      // Unlike StoreInteger, conversion refuses out-of-range values instead of wrapping. The
      // string "70000" to INT16 gives NULL and false.
      if (!IntegerFits(to, i)) return fail();
      d.SetDataSize(FixedDataSize(to));
      StoreInteger(d, i);
      return true;
    }
    case TYPE_FLOAT: {
      if (from == TYPE_ZSTRING) {
        if (!TryAnsiStrToFloat(TextOf(v), f)) return fail();
      } else if (IsBytesType(from)) {
        return FromBytesRaw(v, d, TYPE_FLOAT_SIZE) || fail();
      } else if (!ReadFloat(v, f)) {
        return fail();
      }
      d.SetDataSize(TYPE_FLOAT_SIZE);
      d.Put<double>(f);
      d.FIsNull = false;
      return true;
    }
    case TYPE_BCD: {
      if (from == TYPE_ZSTRING) {
        if (!StringToFixed(TextOf(v), x)) return fail();
      } else if (IsBytesType(from)) {
        if (v.DataSize < TYPE_BCD_SIZE || !BCDToFixed(v.Data, x)) return fail();
      } else if (from == TYPE_DATE || from == TYPE_TIME || !ReadFixed(v, x)) {
        return fail();
      }
      d.SetDataSize(TYPE_BCD_SIZE);
      // Encoding at the target's scale can fail, and the target then becomes NULL.
      if (!FixedToBCD(x, d.FDataDecimals, d.Data())) return fail();
      d.FIsNull = false;
      return true;
    }
    default:
      return fail();
  }
}

bool ConvertExpressionInPlace(TTARNEXExprToken& token, uint8_t toType, uint8_t toSubType, int32_t toSize,
                              uint8_t toScale) {
  TTARNEXExprValue v = ValueOf(token);
  // The view from ValueOf points into the token's buffer, which ConvertExpression resizes and
  // overwrites. Converting from this private copy avoids reading bytes that are already being
  // replaced.
  std::vector<uint8_t> copy(v.Data, v.Data + v.DataSize);
  // An empty vector may give a null data(). One zero byte gives the view a real pointer even for
  // empty values.
  if (copy.empty()) copy.resize(1);
  v.Data = copy.data();
  // The target fields are set before the call because ConvertExpression reads them as the
  // description of the target type. toSize 0 means unbounded.
  token.FDataType = toType;
  token.FSubType = toSubType;
  token.FDataDecimals = toScale;
  token.FDataSize = toSize;
  return ConvertExpression(v, token);
}

void EvaluateExpression(TTARNEXExprToken& result, const TTARNEXExprToken& expression) {
  // Assigning a token to itself would make the source view alias the target, so it is skipped. The
  // return value is ignored because a failed conversion already leaves NULL.
  if (&result == &expression) return;
  ConvertExpression(ValueOf(expression), result);
}

}  // namespace tarnex
