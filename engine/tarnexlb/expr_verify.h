// The verifier: types a parsed tree depth first, checks operand types
// against the type matrix, infers parameter types, converts date and time
// string constants, and rewrites bare boolean or integer conditions into
// comparisons with TRUE.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tarnexcn/error_codes.h"
#include "engine/tarnexlb/expr_evaluate.h"
#include "engine/tarnexlb/expr_token.h"

namespace tarnex {

// The accepted-type names of type error messages, in message order.
enum TTARNEXTypeName : uint32_t {
  tnFixedChar = 1u << 0, tnGUID = 1u << 1, tnString = 1u << 2, tnBytes = 1u << 3, tnVarBytes = 1u << 4,
  tnBoolean = 1u << 5, tnSmallInt = 1u << 6, tnWord = 1u << 7, tnAutoInc = 1u << 8, tnInteger = 1u << 9,
  tnLargeInt = 1u << 10, tnCurrency = 1u << 11, tnFloat = 1u << 12, tnBCD = 1u << 13, tnDate = 1u << 14,
  tnTime = 1u << 15, tnTimestamp = 1u << 16, tnMemo = 1u << 17, tnGraphic = 1u << 18, tnBLOB = 1u << 19,
};
constexpr uint32_t tmStrings = tnFixedChar | tnGUID | tnString;
constexpr uint32_t tmText = tmStrings | tnMemo;
constexpr uint32_t tmIntegers = tnSmallInt | tnWord | tnAutoInc | tnInteger | tnLargeInt;
constexpr uint32_t tmNumbers = tmIntegers | tnCurrency | tnFloat | tnBCD;
constexpr uint32_t tmDateTimes = tnDate | tnTime | tnTimestamp;
constexpr uint32_t tmBytes = tnBytes | tnVarBytes;
constexpr uint32_t tmBlobs = tnMemo | tnGraphic | tnBLOB;
constexpr uint32_t tmAll = (1u << 20) - 1;

// Kinds of token named by wrong-kind errors.
enum TTARNEXTokenKindName : uint32_t {
  knUnary = 1u << 0, knBinary = 1u << 1, knCompare = 1u << 2, knExtBinary = 1u << 3,
  knColumn = 1u << 4, knConstant = 1u << 5, knFunction = 1u << 6,
};

// The type-name bit of a token's type, 0 when untyped.
uint32_t TypeNameOf(uint8_t dataType, uint8_t subType);
// "NULL, Date, Time, or Timestamp" for a mask.
std::string TypeListText(uint32_t mask);
// "column name, constant or value" for a mask.
std::string KindListText(uint32_t mask);

class TTARNEXExprVerifier {
 public:
  TTARNEXExprObject* FOwner = nullptr;
  uint16_t FErrorCode = TARNEX_INVALIDFILTER;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext = "filter expression";
  // Resolves column tokens (FOnVerifyField); nullptr leaves columns untyped.
  TTARNEXExprFieldAccess* FOnVerifyField = nullptr;

  // Types the tree in place. The root may be replaced (boolean transformation).
  void VerifyExpression(TTARNEXExprTokenPtr& tree, bool transformBooleans, bool inferParameters,
                        bool allowUnknownTypes);

  // Errors, raised as ETARNEXExprError with FErrorCode and the names.
  [[noreturn]] void TypeError(const TTARNEXExprToken* token, uint32_t acceptedTypes);
  [[noreturn]] void KindError(const TTARNEXExprToken* token, uint32_t acceptedKinds);
  [[noreturn]] void GeneralError(const std::string& message, const TTARNEXExprToken* token);

 private:
  bool FTransformBooleans = false;
  bool FInferParameters = false;
  bool FAllowUnknown = true;

  void VerifyNextToken(TTARNEXExprToken* token, TTARNEXExprToken* parent);
  void VerifyUnary(TTARNEXExprToken* token);
  void VerifyBinary(TTARNEXExprToken* token);
  void VerifyExtBinary(TTARNEXExprToken* token);
  void VerifyFunction(TTARNEXExprToken* token);
  void VerifyCast(TTARNEXExprToken* token);
  void VerifyMultipleExpressions(TTARNEXExprToken* token, const char* name, TTARNEXExprToken* const* candidates,
                                 size_t count);
  void TransformBoolean(TTARNEXExprToken* token);

  // Shared steps.
  bool Untyped(const TTARNEXExprToken* t) const;
  void RequireTypes(TTARNEXExprToken* t, uint32_t mask);
  void TypeParameter(TTARNEXExprToken* t, uint8_t dataType, int32_t size);
  void ConvertDateConstants(TTARNEXExprToken* a, TTARNEXExprToken* b);
  void InferParameters(TTARNEXExprToken* a, TTARNEXExprToken* b);
  // Type check of a binary operator (left first, then right given left).
  void CheckBinaryTypes(uint8_t op, TTARNEXExprToken* left, TTARNEXExprToken* right);
  void CheckArgumentTypes(uint8_t targetType, uint8_t targetSubType, TTARNEXExprToken* argument);
  // Comparable as for "=", with date constants and parameter inference.
  void CheckComparable(TTARNEXExprToken* value, TTARNEXExprToken* element);
};

}  // namespace tarnex
