/*
 * The first reader takes the write semaphore for all readers and the last reader to leave releases
 * it, while the read semaphore serializes changes to the reader count.
 */
#include "engine/tarnexen/read_write_lock.h"

#include <chrono>

namespace tarnex {

bool TTARNEXReadWriteLock::Acquire(std::binary_semaphore& s, int64_t timeoutMS) {
  if (timeoutMS < 0) {
    s.acquire();
    return true;
  }
  return s.try_acquire_for(std::chrono::milliseconds(timeoutMS));
}

bool TTARNEXReadWriteLock::BeginRead(int64_t timeoutMS) {
  if (!Acquire(FReadSemaphore, timeoutMS)) return false;
  // A first reader that times out waiting for a writer takes back its count, so the group does not
  // seem to hold the lock.
  if (++FReaders == 1 && !Acquire(FWriteSemaphore, timeoutMS)) {
    --FReaders;
    FReadSemaphore.release();
    return false;
  }
  FReadSemaphore.release();
  return true;
}

void TTARNEXReadWriteLock::EndRead() {
  FReadSemaphore.acquire();
  if (--FReaders == 0) FWriteSemaphore.release();
  FReadSemaphore.release();
}

bool TTARNEXReadWriteLock::BeginWrite(int64_t timeoutMS) { return Acquire(FWriteSemaphore, timeoutMS); }

void TTARNEXReadWriteLock::EndWrite() { FWriteSemaphore.release(); }

}  // namespace tarnex
