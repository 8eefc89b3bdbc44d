#pragma once
// Holds every other thread of the process still while code they may be running
// is rewritten, and moves their instruction pointers out of the rewritten bytes.
// Windows only; on the POSIX test tiers it holds nothing (tests write from one thread).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/minhook/thread_ip.h"

namespace qv::platform {

class ThreadFreezer {
 public:
  // Suspends the other threads and waits until each has stopped. When that
  // cannot be confirmed in time every thread is let go again and Held() is
  // false: the caller tries again later or gives up.
  ThreadFreezer();
  ~ThreadFreezer();  // resumes them
  ThreadFreezer(const ThreadFreezer&) = delete;
  ThreadFreezer& operator=(const ThreadFreezer&) = delete;

  // Applies MoveThreadIp to each frozen thread. Allocates nothing: a frozen
  // thread may hold the heap lock.
  void MoveIps(const IpMove& move);

  bool Held() const { return held_; }
  size_t FrozenCount() const { return threads_.size(); }

  // Where each frozen thread stands now (threads whose context cannot be read
  // are left out). Allocates nothing: the room was taken before suspending.
  std::span<const uint64_t> ReadIps();

 private:
  void ResumeAll();

  std::vector<unsigned long> ids_;
  std::vector<void*> threads_;
  std::vector<uint64_t> ips_;
  bool held_ = true;
};

}  // namespace qv::platform
