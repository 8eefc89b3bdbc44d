#include "platform/frozen_write.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/game_memory.h"
#include "platform/minhook/thread_freeze.h"
#include "platform/suspend_lock.h"

namespace qv::platform {
namespace {

// The real threads. One per RunFrozen call, so no two writers share a freezer.
class ProcessThreadHold final : public ThreadHold {
 public:
  std::optional<std::span<const uint64_t>> Freeze() override {
    freezer_.emplace();
    if (!freezer_->Held()) return std::nullopt;
    return freezer_->ReadIps();
  }
  void Thaw() override { freezer_.reset(); }
  // A sleep, not a yield: the thread in the bytes may have a lower priority.
  void Pause() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

 private:
  std::optional<ThreadFreezer> freezer_;
};

// Stands for "the real threads" in Threads(); RunFrozen freezes through a hold of its own.
ProcessThreadHold g_processThreads;
std::atomic<ThreadHold*> g_boundThreads{nullptr};

}  // namespace

bool IpInside(uint64_t ip, std::span<const CodeRange> ranges) {
  for (const CodeRange& r : ranges) {
    if (ip >= r.address && ip - r.address < r.length) return true;
  }
  return false;
}

FreezeVerdict RetryOrGiveUp(int attempt) {
  return attempt + 1 < kFrozenWriteAttempts ? FreezeVerdict::kRetry : FreezeVerdict::kGiveUp;
}

FreezeVerdict DecideFrozenWrite(std::span<const uint64_t> ips, std::span<const CodeRange> ranges, int attempt) {
  for (uint64_t ip : ips) {
    if (IpInside(ip, ranges)) return RetryOrGiveUp(attempt);
  }
  return FreezeVerdict::kWrite;
}

ThreadHold& Threads() {
  ThreadHold* bound = g_boundThreads.load(std::memory_order_acquire);
  return bound ? *bound : g_processThreads;
}

ThreadHold* BindThreads(ThreadHold* hold) { return g_boundThreads.exchange(hold, std::memory_order_acq_rel); }

bool RunFrozen(std::span<const CodeRange> ranges, bool (*write)(void* ctx), void* ctx, bool* wrote,
               ThreadHold& bound) {
  ProcessThreadHold perCall;
  ThreadHold& hold = &bound == &g_processThreads ? perCall : bound;
  // Taken before the first freeze and kept through the pauses: a writer never
  // waits for it with a thread suspended.
  SuspendLock oneSuspender;
  for (int attempt = 0;; ++attempt) {
    const std::optional<std::span<const uint64_t>> ips = hold.Freeze();
    const FreezeVerdict verdict = ips ? DecideFrozenWrite(*ips, ranges, attempt) : RetryOrGiveUp(attempt);
    if (verdict == FreezeVerdict::kWrite) {
      const bool ok = write(ctx);
      hold.Thaw();
      if (wrote != nullptr) *wrote = ok;
      return true;
    }
    hold.Thaw();
    if (verdict == FreezeVerdict::kGiveUp) return false;
    hold.Pause();
  }
}

bool WriteCodeFrozen(uint32_t address, const void* bytes, size_t n) {
  struct Job {
    GameMemory* mem;
    uint32_t address;
    const void* bytes;
    size_t n;
  } job{&Mem(), address, bytes, n};
  const CodeRange range{address, n};
  bool wrote = false;
  const bool ran = RunFrozen(
      std::span<const CodeRange>(&range, 1),
      [](void* c) {
        auto* j = static_cast<Job*>(c);
        return j->mem->WriteCode(j->address, j->bytes, j->n);
      },
      &job, &wrote);
  return ran && wrote;
}

}  // namespace qv::platform
