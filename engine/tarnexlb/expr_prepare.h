// Preparation of a verified tree for repeated evaluation: constant subtrees
// are folded once, constants are converted to the type of the column they
// meet, and string equalities and LIKE patterns with trailing wildcards
// become prefix comparisons.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/tarnexlb/expr_evaluate.h"
#include "engine/tarnexlb/expr_token.h"

namespace tarnex {

// Returns a new prepared tree; the verified tree is left unchanged.
// Folded constants that depended on parameters keep the original subtree in
// FParamExpToken, so that a later parameter change can refresh them.
TTARNEXExprTokenPtr BuildNextFilterExpression(const TTARNEXExprToken* tree, int32_t localeId, bool caseInsensitive,
                                              bool noPartialMatch, TTARNEXExprFieldAccess* fields,
                                              TTARNEXExprFunctionHost* functions = nullptr);

// Evaluates a subtree without columns once into a constant of its own type.
TTARNEXExprTokenPtr EvaluateConstant(const TTARNEXExprToken* token, const TTARNEXExprEvalContext& context);

// True when value is not empty and either consists only of the wildcard or
// its first unescaped wildcard starts a run of wildcards reaching the end.
bool EndsWithWildCard(std::string_view value, char wildcard, std::string_view escape = {});

// True when the subtree holds a "?" parameter.
bool ContainsParameters(const TTARNEXExprToken* token);

}  // namespace tarnex
