// The variant value of fields, parameters and Locate: null or one of a few
// typed values, with the platform's conversions between them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/tarnexcn/errors.h"
#include "platform/dataset/sys_utils.h"

namespace tarnex {

enum TVarType : uint8_t {
  varNull,
  varBoolean,
  varInteger,  // int32
  varInt64,
  varDouble,
  varString,  // UTF-8
  varDate,    // TDateTime
  varBytes,
};

using TBytes = std::vector<uint8_t>;

// A conversion the value's type does not allow ("Could not convert variant
// of type (Null) into type (Integer)").
class EVariantTypeCastError : public EConvertError {
 public:
  EVariantTypeCastError(TVarType from, TVarType to);
};

const char* VarTypeName(TVarType type);

class TVariant {
 public:
  TVariant() = default;
  TVariant(bool v) : FType(varBoolean), FValue(v) {}
  TVariant(int32_t v) : FType(varInteger), FValue(static_cast<int64_t>(v)) {}
  TVariant(int64_t v) : FType(varInt64), FValue(v) {}
  TVariant(double v) : FType(varDouble), FValue(v) {}
  TVariant(std::string v) : FType(varString), FValue(std::move(v)) {}
  TVariant(const char* v) : FType(varString), FValue(std::string(v)) {}
  TVariant(TBytes v) : FType(varBytes), FValue(std::move(v)) {}

  static TVariant Null() { return TVariant(); }
  static TVariant FromDateTime(TDateTime v);

  TVarType GetType() const { return FType; }
  bool IsNull() const { return FType == varNull; }
  bool IsNumeric() const { return FType == varInteger || FType == varInt64 || FType == varDouble; }

  // Conversions; null and impossible ones raise EVariantTypeCastError, text
  // that does not read as the target raises it too.
  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  std::string AsString() const;
  TDateTime AsDateTime() const;
  TBytes AsBytes() const;
  // The value converted to another type; null stays null.
  TVariant ChangeType(TVarType type) const;

  // Equality as Locate compares: numbers by value, text exactly, null only
  // with null; mixed text and number compare as text of the number.
  bool operator==(const TVariant& other) const;
  bool operator!=(const TVariant& other) const { return !(*this == other); }

 private:
  TVarType FType = varNull;
  std::variant<std::monostate, bool, int64_t, double, std::string, TBytes> FValue;
};

// Null-safe text of a value: empty for null.
std::string VarToStr(const TVariant& value);

}  // namespace tarnex
