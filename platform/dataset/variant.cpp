/*
 * Converts TVariant values between the types named by FType. The payload is read from FValue,
 * where varInteger and varInt64 both hold an int64_t, and varDouble and varDate both hold a
 * double. Every As* method switches on FType and throws EVariantTypeCastError naming the source
 * and target types when no path exists. ChangeType builds its result through these methods, and
 * operator== picks how to compare based on the pair of types involved.
 */
#include "platform/dataset/variant.h"

#include <cmath>
#include <limits>

namespace tarnex {

namespace {

// This builds the text the tests match exactly, from the type names given by VarTypeName.
std::string CastMessage(TVarType from, TVarType to) {
  return std::string("Could not convert variant of type (") + VarTypeName(from) +
         ") into type (" + VarTypeName(to) + ")";
}

}  // namespace

EVariantTypeCastError::EVariantTypeCastError(TVarType from, TVarType to)
    : EConvertError(CastMessage(from, to)) {}

const char* VarTypeName(TVarType type) {
  switch (type) {
    case varNull: return "Null";
    case varBoolean: return "Boolean";
    case varInteger: return "Integer";
    case varInt64: return "Int64";
    case varDouble: return "Double";
    case varString: return "String";
    case varDate: return "Date";
    // The bytes type shows as "Array Byte" in messages.
    case varBytes: return "Array Byte";
  }
  // This is reached only for a value outside the listed enumerators.
  return "Unknown";
}

// Builds a double variant and relabels it as varDate; the storage stays a double.
TVariant TVariant::FromDateTime(TDateTime v) {
  TVariant r(v);
  r.FType = varDate;
  return r;
}

// Text converts only when TryStrToBool accepts it. Null and bytes always throw.
bool TVariant::AsBoolean() const {
  switch (FType) {
    case varBoolean: return std::get<bool>(FValue);
    case varInteger:
    case varInt64: return std::get<int64_t>(FValue) != 0;
    case varDouble:
    case varDate: return std::get<double>(FValue) != 0;
    case varString: {
      bool b;
      if (TryStrToBool(std::get<std::string>(FValue), b)) return b;
      break;
    }
    default: break;
  }
  throw EVariantTypeCastError(FType, varBoolean);
}

int64_t TVariant::AsInt64() const {
  switch (FType) {
    case varBoolean: return std::get<bool>(FValue) ? -1 : 0;  // the platform's true is -1
    case varInteger:
    case varInt64: return std::get<int64_t>(FValue);
    case varDouble:
    case varDate: {
      double d = std::nearbyint(std::get<double>(FValue));  // banker's rounding, as the platform
      // 2^63 is about 9.2233720368547758e18. The lower bound is inclusive because -2^63 fits in
      // int64; the upper bound is exclusive because 2^63 does not. NaN fails both comparisons and
      // so falls through to the throw.
      if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) return static_cast<int64_t>(d);
      break;
    }
    case varString: {
      int64_t v;
      // Reading the text as an integer first keeps all 19 digits that a double would lose.
      // Otherwise a float read is rounded like a double, so "2.5" gives 2.
      if (TryStrToInt64(std::get<std::string>(FValue), v)) return v;
      double d;
      if (TryStrToFloat(std::get<std::string>(FValue), d)) return TVariant(d).AsInt64();
      break;
    }
    default: break;
  }
  throw EVariantTypeCastError(FType, varInt64);
}

// A failure inside AsInt64 is rethrown naming Integer as the target. Only EVariantTypeCastError is
// caught here.
int32_t TVariant::AsInteger() const {
  int64_t v;
  try {
    v = AsInt64();
  } catch (const EVariantTypeCastError&) {
    throw EVariantTypeCastError(FType, varInteger);
  }
  // For example, 1e12 passes AsInt64 but exceeds 2147483647, so this conversion throws.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EVariantTypeCastError(FType, varInteger);
  return static_cast<int32_t>(v);
}

double TVariant::AsDouble() const {
  switch (FType) {
    // A true boolean converts to -1, matching AsInt64.
    case varBoolean: return std::get<bool>(FValue) ? -1 : 0;
    case varInteger:
    case varInt64: return static_cast<double>(std::get<int64_t>(FValue));
    case varDouble:
    case varDate: return std::get<double>(FValue);
    case varString: {
      double d;
      if (TryStrToFloat(std::get<std::string>(FValue), d)) return d;
      break;
    }
    default: break;
  }
  throw EVariantTypeCastError(FType, varDouble);
}

std::string TVariant::AsString() const {
  switch (FType) {
    case varBoolean: return BoolToStr(std::get<bool>(FValue));
    case varInteger:
    case varInt64: return IntToStr(std::get<int64_t>(FValue));
    case varDouble: return FloatToStr(std::get<double>(FValue));
    case varDate: return DateTimeToStr(std::get<double>(FValue));
    case varString: return std::get<std::string>(FValue);
    // Bytes are copied into the string as they are, without any decoding.
    case varBytes: {
      const TBytes& b = std::get<TBytes>(FValue);
      return std::string(b.begin(), b.end());
    }
    default: break;
  }
  throw EVariantTypeCastError(FType, varString);
}

TDateTime TVariant::AsDateTime() const {
  switch (FType) {
    // An integer is taken as a day count. Booleans and bytes have no date form.
    case varInteger:
    case varInt64: return static_cast<double>(std::get<int64_t>(FValue));
    case varDouble:
    case varDate: return std::get<double>(FValue);
    case varString: {
      TDateTime d;
      if (TryStrToDateTime(std::get<std::string>(FValue), d)) return d;
      break;
    }
    default: break;
  }
  throw EVariantTypeCastError(FType, varDate);
}

// Only bytes and text have a byte form; text gives its raw bytes.
TBytes TVariant::AsBytes() const {
  switch (FType) {
    case varBytes: return std::get<TBytes>(FValue);
    case varString: {
      const std::string& s = std::get<std::string>(FValue);
      return TBytes(s.begin(), s.end());
    }
    default: break;
  }
  throw EVariantTypeCastError(FType, varBytes);
}

TVariant TVariant::ChangeType(TVarType type) const {
  // A null value, or a value already of the target type, is returned unchanged, so ChangeType on a
  // null never throws.
  if (FType == varNull || FType == type) return *this;
  switch (type) {
    case varNull: return TVariant();
    case varBoolean: return TVariant(AsBoolean());
    // AsInteger returns int32_t, which selects the varInteger constructor. Range errors propagate
    // to the caller.
    case varInteger: return TVariant(AsInteger());
    case varInt64: return TVariant(AsInt64());
    case varDouble: return TVariant(AsDouble());
    case varString: return TVariant(AsString());
    case varDate: return FromDateTime(AsDateTime());
    case varBytes: return TVariant(AsBytes());
  }
  return TVariant();
}

bool TVariant::operator==(const TVariant& other) const {
  // Null equals only null, so a null and 0 are unequal.
  if (FType == varNull || other.FType == varNull) return FType == other.FType;
  if (FType == varString && other.FType == varString)
    return std::get<std::string>(FValue) == std::get<std::string>(other.FValue);
  // Bytes compare only with bytes, and by content.
  if (FType == varBytes || other.FType == varBytes) {
    if (FType == varBytes && other.FType == varBytes)
      return std::get<TBytes>(FValue) == std::get<TBytes>(other.FValue);
    return false;
  }
  if (FType == varString || other.FType == varString) {
    // Text against a number: read the text as the number when it can be.
    const TVariant& text = FType == varString ? *this : other;
    const TVariant& num = FType == varString ? other : *this;
    try {
      // The text is converted into the other value's type and then compared in that type: "1"
      // against 1 becomes 1 == 1. Text that does not convert makes the pair unequal.
      return text.ChangeType(num.FType) == num;
    } catch (const EConvertError&) {
      return false;
    }
  }
  // Integers of either width compare as int64, which avoids rounding through double.
  if ((FType == varInteger || FType == varInt64) && (other.FType == varInteger || other.FType == varInt64))
    return std::get<int64_t>(FValue) == std::get<int64_t>(other.FValue);
  if (FType == varBoolean && other.FType == varBoolean)
    return std::get<bool>(FValue) == std::get<bool>(other.FValue);
  // What remains are numbers, dates and booleans with no null, text or bytes, so AsDouble cannot
  // throw here. true equals -1 and 1 equals 1.0.
  return AsDouble() == other.AsDouble();
}

// Null gives empty text here instead of the cast error AsString would throw.
std::string VarToStr(const TVariant& value) { return value.IsNull() ? std::string() : value.AsString(); }

}  // namespace tarnex
