// A reader-writer lock for lines written by many threads at once: shared
// holders run together, an exclusive holder runs alone. Meets the standard
// SharedMutex requirements, so std::shared_lock and std::unique_lock work
// with it.
//
// POSIX: std::shared_mutex. Windows: the system's slim reader-writer lock.
// The Windows toolchain's std::shared_mutex rests on its pthread emulation,
// whose read-write lock was seen letting an exclusive holder in beside
// others (a log file closed under a thread that was writing to it).
#pragma once

#ifndef _WIN32
#include <shared_mutex>
#endif

namespace Calvorex::Platform {

#ifdef _WIN32
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* state_ = nullptr;  // an SRWLOCK: one pointer, all zero when free
};
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace Calvorex::Platform
