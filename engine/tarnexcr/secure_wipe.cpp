/*
 * Zeroes memory with explicit_bzero, skipping null pointers and zero sizes.
 */
#include "engine/tarnexcr/secure_wipe.h"

#include <string.h>

namespace tarnex {

void SecureWipe(void* data, size_t size) {
  if (data && size) explicit_bzero(data, size);
}

}  // namespace tarnex
