// Conversions between expression value types: CAST, assignments of values
// to typed results and targets, constants converted to the type of the
// column they meet.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tarnexlb/bcd_arith.h"
#include "engine/tarnexlb/expr_token.h"

namespace tarnex {

// A value to convert from; data is not owned and must not alias the target.
struct TTARNEXExprValue {
  uint8_t DataType = TYPE_UNKNOWN;
  uint8_t SubType = 0;
  int32_t DataSize = 0;
  uint8_t DataDecimals = 0;
  const uint8_t* Data = nullptr;
  bool IsNull = true;
};

TTARNEXExprValue ValueOf(const TTARNEXExprToken& token);

// Converts value into target, whose FDataType, FSubType, FDataSize and
// FDataDecimals name the target type (a string's size is its maximum length
// + 1; size 0 means unbounded). Returns false when the value cannot be
// converted (target then holds NULL). A NULL value gives NULL and true.
// Blob and memo values of any size are copied straight into the target; a
// memo meeting a string target is cut to the string's size.
bool ConvertExpression(const TTARNEXExprValue& value, TTARNEXExprToken& target);
// In place: the token takes the new type, size and scale.
bool ConvertExpressionInPlace(TTARNEXExprToken& token, uint8_t toType, uint8_t toSubType, int32_t toSize,
                              uint8_t toScale);

// Assigns an evaluated value to a token of fixed type; a failed conversion
// stores NULL.
void EvaluateExpression(TTARNEXExprToken& result, const TTARNEXExprToken& expression);

// Text of a value in the ANSI formats (dates "yyyy-mm-dd", booleans
// "True"/"False", "." as decimal point, BCD with its own scale).
std::string ValueToAnsiText(const TTARNEXExprValue& value);

// Numeric readers. ReadInteger accepts the integer types, BOOLEAN, DATE and
// TIME; ReadFloat any number, BOOLEAN and TIMESTAMP; ReadFixed numbers and
// BOOLEAN. False when the type does not fit.
bool ReadInteger(const TTARNEXExprValue& value, int64_t& result);
bool ReadFloat(const TTARNEXExprValue& value, double& result);
bool ReadFixed(const TTARNEXExprValue& value, TBCDFixed& result);

// Stores an integer into a token of an integer type, wrapping to its width.
void StoreInteger(TTARNEXExprToken& token, int64_t value);

}  // namespace tarnex
