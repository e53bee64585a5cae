// Wiping key material before its memory is given back, so that keys and
// password digests do not linger in freed heap blocks.
#pragma once

#include <cstddef>

namespace tarnex {

// Zeroes size bytes in a way the compiler may not drop as a dead store.
void SecureWipe(void* data, size_t size);

}  // namespace tarnex
