/*
 * Raises the framework's database errors and the silent abort, and builds messages by filling "%s"
 * placeholders. It also keeps the single application-wide exception handler that datasets report
 * non-fatal errors to. The handler is read under a mutex but called outside it.
 */
#include "platform/dataset/db_errors.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/dataset/db_consts.h"

namespace tarnex {

namespace {

// The mutex only guards installing and copying gHandler. Since the handler is called after the
// lock is released, it may itself call SetApplicationExceptionHandler without a deadlock.
std::mutex gHandlerMutex;
TExceptionHandler gHandler;

}  // namespace

EAbort::EAbort() : std::runtime_error(SOperationAborted) {}

// Example: FormatMsg("Field '%s' not found", {"Name"}) gives "Field 'Name' not found". If there
// are fewer arguments than placeholders, the extra "%s" stay literal; surplus arguments are
// ignored. Any other '%' is copied unchanged.
std::string FormatMsg(const char* pattern, std::initializer_list<std::string> args) {
  std::string result;
  auto arg = args.begin();
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      result += *arg++;
      ++p;
    } else {
      result += *p;
    }
  }
  return result;
}

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void DatabaseErrorFmt(const char* pattern, std::initializer_list<std::string> args) {
  throw EDatabaseError(FormatMsg(pattern, args));
}

void Abort() { throw EAbort(); }

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  std::lock_guard<std::mutex> lock(gHandlerMutex);
  gHandler = std::move(handler);
}

void HandleApplicationException(std::exception_ptr error) {
  TExceptionHandler handler;
  {
    std::lock_guard<std::mutex> lock(gHandlerMutex);
    handler = gHandler;
  }
  // The exception is rethrown only to classify it. EAbort returns before any output. Otherwise the
  // message goes to stderr when no handler is set, or the handler receives the original
  // exception_ptr.
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    // An aborted operation is silent by definition.
    return;
  } catch (const std::exception& e) {
    if (!handler) std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (...) {
    if (!handler) std::fprintf(stderr, "Error: an unknown error occurred.\n");
  }
  if (handler) handler(error);
}

}  // namespace tarnex
