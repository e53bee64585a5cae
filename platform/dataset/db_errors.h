// Raising the framework's errors, the silent abort and the application's
// error display that datasets hand exceptions to.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "engine/tarnexcn/errors.h"

namespace tarnex {

// The silent exception: unwinds an operation without an error display.
class EAbort : public std::runtime_error {
 public:
  EAbort();
};

// Fills each "%s" of pattern with the next argument, in order.
std::string FormatMsg(const char* pattern, std::initializer_list<std::string> args);

[[noreturn]] void DatabaseError(const std::string& message);
[[noreturn]] void DatabaseErrorFmt(const char* pattern, std::initializer_list<std::string> args);
[[noreturn]] void Abort();

// The application's general error display. Datasets and controls call it for
// exceptions that must not stop the operation in progress (a failing filter
// handler, a post on focus loss). EAbort is silent. Programs install their
// display at start; unset, the message goes to stderr, so that no error
// vanishes.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
void HandleApplicationException(std::exception_ptr error);

}  // namespace tarnex
