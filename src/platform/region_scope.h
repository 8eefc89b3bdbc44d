#pragma once
// The strict readable test of foreign memory: the readable walk with mask 0xEE
// (committed; none of PAGE_GUARD | PAGE_NOACCESS; one of the readable
// protections), region by region up to the read's last byte. A region query is a system call on
// Windows, so the frame opens one RegionScope around all its steps: within it,
// answers come from the regions already queried; nothing outlives the scope.
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/game_memory.h"
#include "platform/memory_region_walk.h"
#include "platform/thread_key.h"

namespace qv::platform {

inline constexpr uint32_t kReadableProtections = kReadMaskAny;  // the six protections with read access

// Whether a queried region lets [address, address + width) be read.
bool RegionAllowsRead(const MemRegion& region, uint32_t address, uint32_t width);

class ReadableRegionCache;

namespace detail {
// The outermost scope is held by one thread at a time (the game thread's
// frame), named by its owner rather than kept in per-thread state.
extern std::atomic<uint32_t> g_scopeOwner;
extern ReadableRegionCache* g_scopeCache;  // the owner's only
extern uint64_t g_scopeSerial;
// The owner's cache, nullptr on any other thread.
inline ReadableRegionCache* ScopeCacheHere() {
  return g_scopeOwner.load(std::memory_order_relaxed) == CurrentThreadKey() ? g_scopeCache : nullptr;
}
bool IsReadableRangeUncached(uint32_t address, uint32_t width);
}  // namespace detail

// The strict test; false for a null address or a zero width.
inline bool IsReadableRange(uint32_t address, uint32_t width);

// Up to 8 regions, replaced round robin. The last region that answered is
// tried first: a frame's tests run in long streaks over one heap region.
class ReadableRegionCache {
 public:
  // The vehicle scans' test: false below 0x10000 or not 4-aligned; otherwise
  // whether [p, p + 36) is readable.
  bool IsReadable(uint32_t p);
  // A region query answered from the cache when it holds `address`.
  bool Query(uint32_t address, MemRegion* out);
  // The strict test for any width, answered from the cache when it can be.
  bool IsReadableRange(uint32_t address, uint32_t width) {
    const Entry& e = entries_[last_];
    if (e.readable && address >= e.region.base && uint64_t{address} + width <= e.region.end && address != 0 &&
        width != 0)
      return true;
    return IsReadableRangeSlow(address, width);
  }
  // Region queries made through this cache (for benchmarks and tests).
  uint32_t Queries() const { return queries_; }

 private:
  bool IsReadableRangeSlow(uint32_t address, uint32_t width);

  struct Entry {
    MemRegion region;
    bool used = false;
    bool readable = false;  // the region passes the strict test
  };
  static constexpr int kEntries = 8;
  Entry entries_[kEntries];
  int next_ = 0;
  int last_ = 0;  // the entry that answered last
  uint32_t queries_ = 0;
};

// Routes the strict test of this thread through one cache for its lifetime.
// A scope opened inside another one answers from the outer one (and builds no
// cache of its own: pool lookups open one each, many times a frame). One
// thread's scope routes at a time (the game thread's); a scope opened on
// another thread meanwhile answers only through its own Cache().
class RegionScope {
 public:
  RegionScope();
  ~RegionScope();
  RegionScope(const RegionScope&) = delete;
  RegionScope& operator=(const RegionScope&) = delete;
  // The cache answering on this thread now: the outermost scope's.
  ReadableRegionCache& Cache();

 private:
  std::optional<ReadableRegionCache> cache_;  // the outermost scope's only
  bool owner_ = false;  // this scope routes its thread's tests
};

inline bool IsReadableRange(uint32_t address, uint32_t width) {
  if (ReadableRegionCache* cache = detail::ScopeCacheHere()) return cache->IsReadableRange(address, width);
  return detail::IsReadableRangeUncached(address, width);
}

// A number for the outermost scope routing this thread (never reused), 0 when
// none is: lets a reader keep values it derived for exactly that scope's life.
inline uint64_t ActiveRegionScopeSerial() { return detail::ScopeCacheHere() != nullptr ? detail::g_scopeSerial : 0; }

}  // namespace qv::platform
