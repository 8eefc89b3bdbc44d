/*
 * Measures free address space and answers whether an allocation of a given size is likely to fit.
 * The static calls go to one instance, where Take returns a recent snapshot or walks the regions
 * again, and Allows judges by the result.
 */
#include "core/memwatch/mem_watch.h"

#include <atomic>

#include "core/log/log.h"
#include "platform/os_env.h"

namespace qv::core {
namespace {
std::atomic<bool> gWalkFailedWarned{false};
}

MemWatch& MemWatch::Instance() {
  static MemWatch instance(RealMemWatchOs());
  return instance;
}

MemSnapshot MemWatch::Snapshot() { return Instance().Take(); }
bool MemWatch::CanAllocate(uint64_t bytes) { return Instance().Allows(bytes); }
bool MemWatch::IsLargeAddressAware() { return Instance().os_->largeAddressAware(); }
void MemWatch::Invalidate() { Instance().Drop(); }

void MemWatch::WarnWalkFailedOnce() {
  // exchange lets only the first caller through, even when several threads fail together.
  if (gWalkFailedWarned.exchange(true)) return;
  LogF(kLogWrn, "MemWatch: address-space walk failed - headroom guard is inactive (applies proceed unchecked)");
}

MemSnapshot MemWatch::Walk() {
  MemSnapshot s;
  uint64_t addr = 0;
  uint64_t maxAddr = 0;
  os_->addressRange(&addr, &maxAddr);
  while (addr < maxAddr) {
    MemRegion r;
    if (!os_->query(addr, &r)) break;
    if (r.free) {
      s.totalFree += r.size;
      if (r.size > s.largestFreeBlock) s.largestFreeBlock = r.size;
    }
    const uint64_t next = r.base + r.size;
    // A region that does not move the address forward, through zero size or wrap-around, would
    // loop forever.
    if (next <= addr) break;
    // One region passed is enough; a query that fails later keeps the totals gathered so far.
    s.walkOk = true;
    addr = next;
  }
  if (!os_->processCounters(&s.privateBytes, &s.workingSet)) {
    s.privateBytes = 0;
    s.workingSet = 0;
  }
  s.largeAddressAware = os_->largeAddressAware();
  return s;
}

MemSnapshot MemWatch::Take() {
  const uint32_t now = platform::Os().TickCount();
  {
    std::lock_guard<std::mutex> g(lock_);
    if (have_ && now - tick_ < kMemSnapshotMaxAgeMs) return snap_;
  }
  // The walk runs outside the lock, so a caller never waits for another's walk.
  MemSnapshot fresh = Walk();
  std::lock_guard<std::mutex> g(lock_);
  snap_ = fresh;
  // The time from before the walk, so the walk's own duration counts towards the snapshot's age.
  tick_ = now;
  have_ = true;
  return snap_;
}

bool MemWatch::Allows(uint64_t bytes) {
  const MemSnapshot s = Take();
  // Compares the largest single block, not the total, because an allocation needs contiguous
  // addresses.
  if (s.walkOk) return s.largestFreeBlock >= bytes + kMemHeadroom;
  WarnWalkFailedOnce();
  return true;
}

void MemWatch::Drop() {
  std::lock_guard<std::mutex> g(lock_);
  have_ = false;
}

}  // namespace qv::core
