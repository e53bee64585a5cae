/*
 * Wraps the POSIX clock, sleep, scheduler and process calls, a shared pseudo-random generator,
 * GUID strings and the per-user private folder. RandomSeed, RandomInt and RandomFloat all lock
 * gRandomMutex around the one generator, so threads draw from a single sequence that RandomSeed
 * restarts. NewGUIDString draws its bits from SecureRandom64, and DefaultPrivateDirectory accepts
 * a candidate folder only after EnsurePrivateDirectory has checked it.
 */
#include "engine/tarnexlb/os_system.h"

#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

namespace tarnex {

namespace {

std::mutex gRandomMutex;
// Fixed seed: until RandomSeed runs, every process draws the same sequence.
std::mt19937_64 gRandom{0x7A524E4558ULL};

}  // namespace

int64_t GetTickCountMS() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // E.g. 5 s and 1999999 ns give 5001 ms; the sub-millisecond part is truncated.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMS(int64_t milliseconds) {
  if (milliseconds <= 0) {
    sched_yield();
    return;
  }
  // 1500 ms becomes {1 s, 500000000 ns}.
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
  // nanosleep writes the unslept remainder back into ts, so after a signal only the rest of the
  // wait is slept.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void ProcessorYield(int spinCount) {
  // spinCount 0 to 7 only yield; from 8 on, each call sleeps 0.2 ms.
  if (spinCount < 8) {
    sched_yield();
  } else {
    timespec ts{0, 200000};  // 0.2 ms
    nanosleep(&ts, nullptr);
  }
}

int64_t GetCurrentThreadID() { return static_cast<int64_t>(::syscall(SYS_gettid)); }
int64_t GetCurrentProcessID() { return static_cast<int64_t>(::getpid()); }

void RandomSeed(uint64_t seed) {
  std::lock_guard<std::mutex> lock(gRandomMutex);
  gRandom.seed(seed);
}

int64_t RandomInt(int64_t range) {
  // Returning early also keeps the inclusive upper bound range - 1 from falling below 0; range 6
  // yields 0 to 5.
  if (range <= 0) return 0;
  std::lock_guard<std::mutex> lock(gRandomMutex);
  return std::uniform_int_distribution<int64_t>(0, range - 1)(gRandom);
}

double RandomFloat() {
  std::lock_guard<std::mutex> lock(gRandomMutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gRandom);
}

uint64_t SecureRandom64() {
  uint64_t value = 0;
  // A failed call (-1) and a short read both take the fallback.
  ssize_t got = getrandom(&value, sizeof value, 0);
  if (got != static_cast<ssize_t>(sizeof value)) {
    // No entropy source: mix the clock, pid and an address.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    value = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
            (static_cast<uint64_t>(getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&value);
  }
  return value;
}

std::string NewGUIDString() {
  uint8_t b[16];
  uint64_t a = SecureRandom64(), c = SecureRandom64();
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<uint8_t>(a >> (8 * i));
    b[8 + i] = static_cast<uint8_t>(c >> (8 * i));
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char buf[40];
  // Prints the 16 bytes in array order as 8-4-4-4-12 hex digits in braces: 38 characters plus the
  // terminator fit in buf.
  std::snprintf(buf, sizeof buf,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

bool EnsurePrivateDirectory(const std::string& dir) {
  if (dir.empty()) return false;
  // EEXIST lets an existing entry of that name through to the checks below, which decide whether
  // it is usable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat, not stat: a symbolic link at dir is seen as a link and fails S_ISDIR instead of being
  // followed.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 0077) != 0) return false;
  return true;
}

std::string DefaultPrivateDirectory() {
  // Only an absolute path is tried; anything else falls through to /tmp.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    std::string dir = std::string(runtime) + "/tarnex";
    if (EnsurePrivateDirectory(dir)) return dir + "/";
  }
  // E.g. uid 1000 gives /tmp/tarnex-1000.
  std::string dir = "/tmp/tarnex-" + std::to_string(::geteuid());
  if (EnsurePrivateDirectory(dir)) return dir + "/";
  return std::string();
}

}  // namespace tarnex
