// Filter expressions end to end: parse with the filter options, verify
// against a record's columns, require a boolean, turn comparisons round so
// that columns stand on the left, and prepare for evaluation. Cursor filters
// call PrepareFilter and evaluate the result per record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/tarnexlb/expr_custom.h"
#include "engine/tarnexlb/expr_parser.h"
#include "engine/tarnexlb/expr_verify.h"

namespace tarnex {

struct TTARNEXFilterSettings {
  std::string DatabaseName;
  std::string TableName;
  int32_t LocaleID = 0;
  bool CaseInsensitive = false;
  bool NoPartialMatch = false;
};

// A parser owner that resolves custom functions through the engine's host.
class TTARNEXFunctionHostParserOwner : public TTARNEXExprParserOwner {
 public:
  explicit TTARNEXFunctionHostParserOwner(TTARNEXExprFunctionHost* host) : FHost(host) {}
  const TTARNEXFunctionDefinition* FindCustomFunction(std::string_view name) override {
    return FHost ? FHost->GetFunctionDefinitionByName(name) : nullptr;
  }

 private:
  TTARNEXExprFunctionHost* FHost;
};

// Parses filter text (error code 10051, context "filter expression",
// extended predicates allowed). Text after the first complete expression is
// an error ("Expected end of expression but instead found ...").
TTARNEXExprTokenPtr ParseFilter(std::string_view text, const TTARNEXFilterSettings& settings,
                                TTARNEXExprParserOwner* owner = nullptr);

// Verifies a parsed filter: booleans transformed, no parameter inference,
// unknown types allowed; a non-boolean root raises 10051 "filter expression
// must be a boolean expression". Comparisons whose column stands only on the
// right are turned round.
void VerifyFilter(TTARNEXExprTokenPtr& tree, const TTARNEXFilterSettings& settings, TTARNEXExprFieldAccess* fields);

// Parse, verify and prepare in one step.
TTARNEXExprTokenPtr PrepareFilter(std::string_view text, const TTARNEXFilterSettings& settings,
                                  TTARNEXExprFieldAccess* fields, TTARNEXExprFunctionHost* functions = nullptr);

}  // namespace tarnex
