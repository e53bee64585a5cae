// The error context that accompanies an engine error, the formatting of error
// messages and the engine's exception classes.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/tarnexcn/error_codes.h"

namespace tarnex {

// Context values of the last error; the placeholders of a message are taken
// from here.
struct TTARNEXErrorContext {
  uint16_t LastErrorNumber = 0;
  int32_t LastOSErrorNumber = 0;
  int32_t LastSocketErrorNumber = 0;
  std::string LastErrorRemoteName;
  std::string LastErrorUserName;
  std::string LastErrorDatabaseName;
  std::string LastErrorTableName;
  std::string LastErrorFieldName;
  std::string LastErrorIndexName;
  std::string LastErrorMessage;
  std::string LastErrorProcedureName;
  std::string LastErrorEventName;
  int32_t LastErrorLine = 0;
  int32_t LastErrorColumn = 0;
  int32_t LastErrorSessionID = 0;
};

// Message of a code filled from the context, cut to MAX_ERRORMSGLEN bytes
// (never inside a UTF-8 sequence). Unknown codes and codes without a message
// give "An unknown error occurred".
std::string FormatErrorMessage(uint16_t code, const TTARNEXErrorContext& context);

// The constant's name ("TARNEX_KEYVIOL"), empty for unknown codes.
std::string TranslateErrorConstant(uint16_t code);

// Cuts text to at most maxBytes bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// General database error of the component layer; the engine's exception
// derives from it so that callers can catch either.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// Conversion error of text to a typed value (dates, times, numbers, booleans).
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

class ETARNEXEngineError : public EDatabaseError {
 public:
  // Builds the exception from a code and the context of the error; the message
  // is "TARNEX Engine Error # <code> <message of the code>".
  ETARNEXEngineError(uint16_t code, const TTARNEXErrorContext& context);

  uint16_t ErrorCode = 0;
  int32_t OSErrorCode = 0;
  int32_t SocketErrorCode = 0;
  std::string ErrorRemoteName;
  std::string ErrorUserName;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;
  std::string ErrorFieldName;
  std::string ErrorIndexName;
  std::string ErrorMessage;
  std::string ErrorProcedureName;
  std::string ErrorEventName;
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
};

// ErrorCode of an engine exception, TARNEX_OSUNKNOWN for any other.
uint16_t ConvertExceptionToCode(const std::exception& e);

}  // namespace tarnex
