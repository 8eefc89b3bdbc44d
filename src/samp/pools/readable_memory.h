#pragma once
// The strict readable test every SampPool read passes first: the platform's
// readable walk with mask 0xEE (committed; none of PAGE_GUARD |
// PAGE_NOACCESS; one of the readable protections), region by region up to the
// read's last byte. A region query is a
// system call on Windows, so an accessor opens a RegionScope: within it,
// answers come from the regions already queried; nothing outlives the scope.
#include <cstdint>

#include "platform/game_memory.h"
#include "platform/memory_region_walk.h"

namespace qv::network {

inline constexpr uint32_t kRefusedProtections = qv::platform::kRefusedProtections;
inline constexpr uint32_t kReadableProtections = qv::platform::kReadMaskAny;  // the six protections with read access

// Whether a queried region lets [address, address + width) be read.
bool RegionAllowsRead(const qv::platform::MemRegion& region, uint32_t address, uint32_t width);

// The strict test; false for a null address or a zero width.
bool IsReadableRange(uint32_t address, uint32_t width);

// The pointer stored at `address`, or 0 when it cannot be read (or address is 0).
uint32_t ReadPtrSafe(uint32_t address);
// The word at `address` when the strict test passes and the read succeeds;
// unlike ReadPtrSafe, a stored 0 is told apart from a failed read.
bool ReadWordSafe(uint32_t address, uint32_t* out);
// True (not safely readable) unless the strict test passes for `length`.
bool IsBadReadRange(uint32_t address, uint32_t length);

// A plausible heap pointer: 0x100000..0x7FFF0000.
inline bool IsPlausiblePointer(uint32_t p) { return p >= 0x100000 && p < 0x7FFF0000; }

// Up to 8 regions, replaced round robin.
class ReadableRegionCache {
 public:
  // A region query answered from the cache when it holds `address`.
  bool Query(uint32_t address, qv::platform::MemRegion* out);
  // The vehicle scans' test: false below 0x10000 or not 4-aligned; otherwise
  // whether [p, p + 36) is readable.
  bool IsReadable(uint32_t p);
  // The strict test for any width, answered from the cache when it can be.
  bool IsReadableRange(uint32_t address, uint32_t width);
  // Region queries made through this cache (for benchmarks and tests).
  uint32_t Queries() const { return queries_; }

 private:
  struct Entry {
    qv::platform::MemRegion region;
    bool used = false;
  };
  static constexpr int kEntries = 8;
  Entry entries_[kEntries];
  int next_ = 0;
  uint32_t queries_ = 0;
};

// Routes the strict test of this thread through one cache for its lifetime.
class RegionScope {
 public:
  RegionScope();
  ~RegionScope();
  RegionScope(const RegionScope&) = delete;
  RegionScope& operator=(const RegionScope&) = delete;
  ReadableRegionCache& Cache() { return cache_; }

 private:
  ReadableRegionCache cache_;
  ReadableRegionCache* previous_;
};

// A number for the outermost scope open on this thread (never reused), 0 when
// none is: lets a reader keep values it derived for exactly that scope's life.
uint64_t ActiveRegionScopeSerial();

}  // namespace qv::network
