/*
 * Maps errno values to engine codes and keeps two per-thread pending numbers, one for
 * operating-system errors and one for socket errors, that the next raised engine error takes over.
 * OSError maps and records in one call, so callers report a failure through it rather than through
 * MapOSError.
 */
#include "engine/tarnexlb/os_error.h"

#include <cerrno>

#include "engine/tarnexcn/error_codes.h"

namespace tarnex {

namespace {
// Zero means nothing is pending; both are thread_local, so each thread starts at zero.
thread_local int32_t tPendingOSError = 0;
thread_local int32_t tPendingSocketError = 0;
}  // namespace

uint16_t MapOSError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return TARNEX_OSENOENT;
    case EMFILE:
    case ENFILE:
      return TARNEX_OSEMFILE;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
    case EROFS:
    case ELOOP:
      return TARNEX_OSEACCES;
    case EBADF:
      return TARNEX_OSEBADF;
    case ENOMEM:
      return TARNEX_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return TARNEX_OSENODEV;
    case EXDEV:
      return TARNEX_OSENOTSAM;
    default:
      return TARNEX_OSUNKNOWN;
  }
}

// The pending socket number is left as it is.
uint16_t OSError(int err) {
  uint16_t code = MapOSError(err);
  tPendingOSError = code;
  return code;
}

int32_t GetPendingOSError() { return tPendingOSError; }
void SetPendingOSError(int32_t code) { tPendingOSError = code; }
int32_t GetPendingSocketError() { return tPendingSocketError; }
void SetSocketErrorNumber(int32_t number) { tPendingSocketError = number; }
void ResetPendingErrors() {
  tPendingOSError = 0;
  tPendingSocketError = 0;
}

}  // namespace tarnex
