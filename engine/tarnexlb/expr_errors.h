// Errors of the expression parser, verifier and evaluator. This layer sits
// below the engine managers, so it cannot raise engine errors itself: it
// throws ETARNEXExprError carrying the engine code the owner chose (10051 for
// filters, 11949 for SQL), the message text and the position, and the layer
// above raises the engine error from it in one call.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/tarnexcn/errors.h"

namespace tarnex {

class ETARNEXExprError : public std::runtime_error {
 public:
  ETARNEXExprError(uint16_t code, std::string message, int32_t line, int32_t column, std::string databaseName = {},
                   std::string tableName = {});

  uint16_t ErrorCode;
  std::string ErrorMessage;  // the text without the engine's wrapper
  int32_t ErrorLine;
  int32_t ErrorColumn;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;

  // The error context for RaiseError / ETARNEXEngineError: code, names,
  // message, line and column. The engine's message for the code then reads
  // e.g. "Filter error for the table 'T' - <message> at line 1, column 5".
  TTARNEXErrorContext ToErrorContext() const;
  // The engine exception itself, for layers that raise without a manager.
  ETARNEXEngineError ToEngineError() const;
};

// Damaged packed expression buffers.
class ETARNEXExprPackError : public std::runtime_error {
 public:
  explicit ETARNEXExprPackError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarnex
