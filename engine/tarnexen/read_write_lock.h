// Reader/writer lock built from two binary semaphores and a reader count, so
// that one thread may take it and another release it.
#pragma once

#include <cstdint>
#include <semaphore>

namespace tarnex {

class TTARNEXReadWriteLock {
 public:
  static constexpr int64_t INFINITE_WAIT = -1;

  // Each entry waits at most timeoutMS (INFINITE_WAIT: no limit) and reports
  // whether it got the lock.
  bool BeginRead(int64_t timeoutMS = INFINITE_WAIT);
  void EndRead();
  bool BeginWrite(int64_t timeoutMS = INFINITE_WAIT);
  void EndWrite();

 private:
  static bool Acquire(std::binary_semaphore& s, int64_t timeoutMS);
  std::binary_semaphore FReadSemaphore{1};   // guards FReaders
  std::binary_semaphore FWriteSemaphore{1};  // held by a writer or by the readers as a group
  int32_t FReaders = 0;
};

// Scoped holders.
class TTARNEXReadLocker {
 public:
  explicit TTARNEXReadLocker(TTARNEXReadWriteLock& lock) : FLock(lock) { FLock.BeginRead(); }
  ~TTARNEXReadLocker() { FLock.EndRead(); }
  TTARNEXReadLocker(const TTARNEXReadLocker&) = delete;
  TTARNEXReadLocker& operator=(const TTARNEXReadLocker&) = delete;

 private:
  TTARNEXReadWriteLock& FLock;
};

class TTARNEXWriteLocker {
 public:
  explicit TTARNEXWriteLocker(TTARNEXReadWriteLock& lock) : FLock(lock) { FLock.BeginWrite(); }
  ~TTARNEXWriteLocker() { FLock.EndWrite(); }
  TTARNEXWriteLocker(const TTARNEXWriteLocker&) = delete;
  TTARNEXWriteLocker& operator=(const TTARNEXWriteLocker&) = delete;

 private:
  TTARNEXReadWriteLock& FLock;
};

}  // namespace tarnex
