#pragma once
// The one lock every path that suspends other threads of the process holds
// while they are suspended. Two suspenders at once suspend each other and the
// process hangs, so each takes it before suspending anything and never waits
// for it while holding a thread suspended.
#include <chrono>
#include <mutex>

namespace qv::platform {

std::timed_mutex& ThreadSuspendMutex();

// Held for the length of a scope.
class SuspendLock {
 public:
  SuspendLock() : hold_(ThreadSuspendMutex()) {}
  SuspendLock(const SuspendLock&) = delete;
  SuspendLock& operator=(const SuspendLock&) = delete;

 private:
  std::lock_guard<std::timed_mutex> hold_;
};

}  // namespace qv::platform
