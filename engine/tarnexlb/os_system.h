// Clock, scheduling, thread identity, the engine's random generator, GUIDs
// and the per-user private folder.
#pragma once

#include <cstdint>
#include <string>

namespace tarnex {

// Milliseconds of a monotonic clock.
int64_t GetTickCountMS();
void SleepMS(int64_t milliseconds);
// Gives up the processor; after a few consecutive yields sleeps briefly so a
// polling loop does not spin. spinCount is the caller's loop counter.
void ProcessorYield(int spinCount = 0);
int64_t GetCurrentThreadID();
int64_t GetCurrentProcessID();

// The engine's seeded pseudo-random generator (lock slots, RAND); thread-safe.
void RandomSeed(uint64_t seed);
// Uniform in [0, range); 0 when range <= 0.
int64_t RandomInt(int64_t range);
// Uniform in [0, 1).
double RandomFloat();
// Bits from the system's entropy source, for names that must not be guessed.
uint64_t SecureRandom64();

// A random version-4 GUID in the 38-character braced upper-case form.
std::string NewGUIDString();

// A per-user folder of mode 0700 for private files (temporary tables):
// $XDG_RUNTIME_DIR/tarnex when that is usable, else /tmp/tarnex-<uid>.
// Created when missing; a folder not owned by the user, not a directory, or
// open to others is refused (empty result).
std::string DefaultPrivateDirectory();
// Creates dir (mode 0700) if missing and checks that it is a real directory
// owned by the user with no access for group or others.
bool EnsurePrivateDirectory(const std::string& dir);

}  // namespace tarnex
