#include "platform/memory_probe.h"

#include <atomic>

#include "platform/guarded_copy.h"

namespace qv::platform {
namespace {

constexpr uintptr_t kLowestProbeAddress = 0x10000;

std::atomic<uint32_t> g_probesInProgress{0};

// Marks the thread as probing for as long as it lives.
struct ProbeMark {
  ProbeMark() {
    detail::SetProbeDepth(detail::ProbeDepth() + 1);
    g_probesInProgress.fetch_add(1, std::memory_order_acq_rel);
  }
  ~ProbeMark() {
    g_probesInProgress.fetch_sub(1, std::memory_order_acq_rel);
    const int depth = detail::ProbeDepth();
    if (depth > 0) detail::SetProbeDepth(depth - 1);
  }
};

}  // namespace

bool ProbeRange(uintptr_t address, size_t length) {
  if (address == 0 || length == 0 || address < kLowestProbeAddress) return false;
  if (length - 1 > UINTPTR_MAX - address) return false;
  ProbeMark mark;
  uint8_t first = 0, last = 0;
  return GuardedCopy(&first, reinterpret_cast<const void*>(address), 1) &&
         GuardedCopy(&last, reinterpret_cast<const void*>(address + (length - 1)), 1);
}

bool InsideGuardedProbe() {
  // The global count first: a crash handler on a thread that never probed then
  // does not touch thread-local storage at all.
  return g_probesInProgress.load(std::memory_order_acquire) > 0 && detail::ProbeDepth() > 0;
}

int ProbeDepthThisThread() { return detail::ProbeDepth(); }

uint32_t ProbesInProgress() { return g_probesInProgress.load(std::memory_order_acquire); }

}  // namespace qv::platform
