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
  // The last region that answered is asked first, in 32-bit arithmetic: a
  // null address or a zero width never passes it (lastBase_ is never 0).
  bool IsReadableRange(uint32_t address, uint32_t width) {
    const uint32_t offset = address - lastBase_;
    if (offset < lastSpan_ && width - 1 < lastSpan_ - offset) return true;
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
  // Entry i answered: it is asked first from now on.
  void Remember(int i);

  static constexpr int kEntries = 8;
  Entry entries_[kEntries];
  int next_ = 0;
  // The entry that answered last, as its first page and the bytes from there
  // it lets be read (0 when it lets none, or starts at 0).
  uint32_t lastBase_ = 0;
  uint32_t lastSpan_ = 0;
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

// The cache routing this thread's tests now, nullptr when none: a loop making
// many tests finds it once.
inline ReadableRegionCache* ActiveRegionCache() { return detail::ScopeCacheHere(); }
// The strict test through `cache` (ActiveRegionCache's answer), uncached without one.
inline bool IsReadableRange(ReadableRegionCache* cache, uint32_t address, uint32_t width) {
  return cache != nullptr ? cache->IsReadableRange(address, width) : detail::IsReadableRangeUncached(address, width);
}

// A number for the outermost scope routing this thread (never reused), 0 when
// none is: lets a reader keep values it derived for exactly that scope's life.
inline uint64_t ActiveRegionScopeSerial() { return detail::ScopeCacheHere() != nullptr ? detail::g_scopeSerial : 0; }

}  // namespace qv::platform
