// Evaluation of the built-in functions (etFUNC tokens); custom functions are
// handed on to expr_custom.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tarnexlb/expr_evaluate.h"

namespace tarnex {

void EvaluateFunctionToken(TTARNEXExprToken* token, const uint8_t* recordBuffer, const TTARNEXExprEvalContext& context);

// ISO 8601 week number and weekday (Monday 1 .. Sunday 7) of a day number.
int IsoWeekOfDay(int32_t dayNumber);
int IsoDayOfWeek(int32_t dayNumber);

// A new random version-4 GUID, 38 characters, braced, upper case.
std::string NewGuidString();

constexpr int64_t MSECS_PER_YEAR = 31536000000LL;

}  // namespace tarnex
