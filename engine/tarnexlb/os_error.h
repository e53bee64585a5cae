// Mapping of operating-system errors to engine codes, and the pending error
// numbers that the next raised engine error takes over. The pending numbers
// are per thread so that two threads never mix them.
#pragma once

#include <cstdint>

namespace tarnex {

// Maps an errno value to an engine code (11010, 11012, 11013, 11014, 11016,
// 11023, 11025 or 11047).
uint16_t MapOSError(int err);

// Maps err, stores the code as this thread's pending operating-system error
// number and returns the code.
uint16_t OSError(int err);

int32_t GetPendingOSError();
void SetPendingOSError(int32_t code);
int32_t GetPendingSocketError();
void SetSocketErrorNumber(int32_t number);
// Clears both pending numbers.
void ResetPendingErrors();

}  // namespace tarnex
