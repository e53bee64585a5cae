// Evaluation of expression trees with the engine's NULL, comparison and type
// rules. Every node leaves its result in its own value buffer; evaluation
// never raises for data (NULL operands, division by zero, failed conversions
// give NULL), only for a column evaluated without a field handler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/tarnexlb/expr_token.h"

namespace tarnex {

class TTARNEXExprFunctionHost;

// Column access for one kind of record (a cursor's table, an SQL source
// table or a result). Cursors and the SQL executor implement it.
class TTARNEXExprFieldAccess {
 public:
  virtual ~TTARNEXExprFieldAccess() = default;
  // Resolves a column token by its FFieldName (and FSourceAlias): fills
  // FFieldNumber, FDataType, FSubType, FDataSize and FDataDecimals (and may
  // set FDataSource). False when the column is unknown. Used by the verifier.
  virtual bool LocateField(TTARNEXExprToken& fieldToken) = 0;
  // Fills the column token's value, type, size and NULL flag from the record.
  // A NULL value must leave a zero-filled buffer (SetNull does that).
  virtual void GetFieldData(const uint8_t* recordBuffer, TTARNEXExprToken& fieldToken) = 0;
  // Full-text search through the column's source (TEXTSEARCH, TEXTOCCURS);
  // false when the column has no source.
  virtual bool TextSearch(const uint8_t* /*recordBuffer*/, const TTARNEXExprToken& /*column*/,
                          std::string_view /*words*/, bool& /*found*/) {
    return false;
  }
  virtual bool TextOccurs(const uint8_t* /*recordBuffer*/, const TTARNEXExprToken& /*column*/,
                          std::string_view /*words*/, int32_t& /*count*/) {
    return false;
  }
  // Table name of a column's source, used to name custom function
  // parameters; the column's table qualifier by default.
  virtual std::string SourceTableName(const TTARNEXExprToken& column) { return column.FSourceAlias; }
  // Last auto-increment value of a named table (LASTAUTOINC, IDENT_CURRENT);
  // false when no source table is open for it.
  virtual bool LastAutoInc(std::string_view /*tableName*/, int32_t& /*value*/) { return false; }
};

// The sub-query behind an IN (SELECT ...) placeholder (the placeholder's
// FSourceObject). The SQL layer implements it.
class TTARNEXExprSubQuery : public TTARNEXExprObject {
 public:
  // Restricts the sub-query's result to rows whose single column equals
  // value; true when at least one row remains.
  virtual bool SubSelectContains(const TTARNEXExprToken& value) = 0;
};

struct TTARNEXExprEvalContext {
  int32_t LocaleID = 0;
  TTARNEXExprFieldAccess* Fields = nullptr;
  TTARNEXExprFunctionHost* Functions = nullptr;
};

// Evaluates the subtree in place.
void EvaluateExpressionToken(TTARNEXExprToken* token, const uint8_t* recordBuffer, const TTARNEXExprEvalContext& context);

void EvaluateUnary(uint8_t op, const TTARNEXExprToken& operand, TTARNEXExprToken& result);
void EvaluateBinary(uint8_t op, const TTARNEXExprToken& left, const TTARNEXExprToken& right, int32_t localeId,
                    TTARNEXExprToken& result);
void EvaluateCompare(uint8_t op, int32_t partialLength, bool caseInsensitive, int32_t localeId,
                     TTARNEXExprToken& result, const TTARNEXExprToken& right, const TTARNEXExprToken& left);
void EvaluateExtract(uint8_t op, const TTARNEXExprToken& operand, TTARNEXExprToken& result);

// Three-way comparison of two non-NULL values by the engine's rules;
// EXPR_INCOMPARABLE when the types do not compare.
constexpr int EXPR_INCOMPARABLE = 2;
int CompareExpressionValues(const TTARNEXExprToken& a, const TTARNEXExprToken& b, int32_t localeId);
// Equality with the NULL rules (both NULL equal, one NULL unequal).
bool ExpressionValuesEqual(const TTARNEXExprToken& a, const TTARNEXExprToken& b, int32_t localeId);
// Truth of a value: NULL and zero are false.
bool ExpressionTruth(const TTARNEXExprToken& token);

// Adds value into an aggregate accumulator of the accumulator's type
// (integers wrap in two's complement, FLOAT and TIMESTAMP add as doubles, BCD
// exactly). NULL values are skipped; a NULL accumulator takes the value.
void AddAggregateValue(TTARNEXExprToken& accumulator, const TTARNEXExprToken& value);

}  // namespace tarnex
