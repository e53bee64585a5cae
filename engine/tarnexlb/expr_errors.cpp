/*
 * Exception carrying an engine error code, message and position, convertible to the engine's error
 * context or exception.
 */
#include "engine/tarnexlb/expr_errors.h"

namespace tarnex {

// The base runtime_error is built before the members, so it copies message before ErrorMessage
// moves it.
ETARNEXExprError::ETARNEXExprError(uint16_t code, std::string message, int32_t line, int32_t column,
                                   std::string databaseName, std::string tableName)
    : std::runtime_error(message),
      ErrorCode(code),
      ErrorMessage(std::move(message)),
      ErrorLine(line),
      ErrorColumn(column),
      ErrorDatabaseName(std::move(databaseName)),
      ErrorTableName(std::move(tableName)) {}

// Copies each carried field into the matching context entry.
TTARNEXErrorContext ETARNEXExprError::ToErrorContext() const {
  TTARNEXErrorContext ctx;
  ctx.LastErrorNumber = ErrorCode;
  ctx.LastErrorDatabaseName = ErrorDatabaseName;
  ctx.LastErrorTableName = ErrorTableName;
  ctx.LastErrorMessage = ErrorMessage;
  ctx.LastErrorLine = ErrorLine;
  ctx.LastErrorColumn = ErrorColumn;
  return ctx;
}

ETARNEXEngineError ETARNEXExprError::ToEngineError() const { return ETARNEXEngineError(ErrorCode, ToErrorContext()); }

}  // namespace tarnex
