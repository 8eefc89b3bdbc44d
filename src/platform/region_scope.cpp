/*
 * Answers whether ranges of foreign memory can be read, reusing region queries while a scope is
 * open. The outermost RegionScope claims the owner slot for its thread and publishes its cache;
 * the strict test on that thread then goes to the cache, and on other threads to the uncached
 * walk. Cached answers are not refreshed, so a protection change made during a scope may go unseen
 * until it closes.
 */
#include "platform/region_scope.h"

#include <algorithm>

namespace qv::platform {
namespace detail {

std::atomic<uint32_t> g_scopeOwner{0};
ReadableRegionCache* g_scopeCache = nullptr;
uint64_t g_scopeSerial = 0;

}  // namespace detail

namespace {

using detail::g_scopeCache;
using detail::g_scopeOwner;
using detail::g_scopeSerial;
using detail::ScopeCacheHere;

// Touched only by the thread that holds g_scopeOwner, so it needs no atomic. It is kept apart from
// g_scopeSerial, which returns to 0 when a scope closes, so that numbers are not reused.
uint64_t g_lastSerial = 0;

constexpr uint32_t kScanWindow = 36;  // the bytes of a vehicle the scans look at

}  // namespace

bool RegionAllowsRead(const MemRegion& region, uint32_t address, uint32_t width) {
  // The region must already hold `address`, since its base is not compared. The sum is 64-bit:
  // 0xFFFFFFF0 + 0x20 gives 0x100000010 instead of wrapping to 0x10.
  return RegionPasses(region, kReadableProtections) && region.end >= uint64_t{address} + width;
}

bool detail::IsReadableRangeUncached(uint32_t address, uint32_t width) {
  if (address == 0 || width == 0) return false;
  return RangePasses(address, width, kReadableProtections);
}

void ReadableRegionCache::Remember(int i) {
  const Entry& e = entries_[i];
  const uint64_t span = e.region.end - e.region.base;
  // A region based at 0 is left out, because with lastBase_ 0 the inline test could pass a null
  // address. A span of 0 sends each test to the slow path.
  const bool usable = e.used && e.readable && e.region.base != 0;
  lastBase_ = usable ? e.region.base : 0;
  lastSpan_ = usable ? static_cast<uint32_t>(std::min<uint64_t>(span, UINT32_MAX)) : 0;
}

bool ReadableRegionCache::Query(uint32_t address, MemRegion* out) {
  for (int i = 0; i < kEntries; ++i) {
    const Entry& e = entries_[i];
    if (e.used && address >= e.region.base && address < e.region.end) {
      *out = e.region;
      Remember(i);
      return true;
    }
  }
  // Counted before the call, so failed queries are included.
  ++queries_;
  if (!Mem().QueryRegion(address, out)) return false;
  if (out->end > out->base) {  // a query that moves on can be kept
    entries_[next_] = Entry{*out, true, RegionPasses(*out, kReadableProtections)};
    // Must run before next_ moves on, while it still names the slot just filled.
    Remember(next_);
    next_ = (next_ + 1) % kEntries;
  }
  return true;
}

bool ReadableRegionCache::IsReadableRangeSlow(uint32_t address, uint32_t width) {
  if (address == 0 || width == 0) return false;
  // Most tests fall inside the region that holds their first byte: answered
  // as the walk would answer, without walking.
  for (int i = 0; i < kEntries; ++i) {
    const Entry& e = entries_[i];
    if (e.used && address >= e.region.base && address < e.region.end) {
      Remember(i);
      // A range that leaves the region is left to the walk: in [0x10000, 0x20000), 0x20 bytes at
      // 0x1FFF0 end at 0x20010, so the next region decides too.
      if (uint64_t{address} + width <= e.region.end && e.readable) return true;
      break;
    }
  }
  return RangePasses(address, width, kReadableProtections,
                     [this](uint32_t a, MemRegion* out) { return Query(a, out); });
}

bool ReadableRegionCache::IsReadable(uint32_t p) {
  if (p < 0x10000 || (p & 3) != 0) return false;
  return IsReadableRange(p, kScanWindow);
}

RegionScope::RegionScope() {
  const uint32_t me = CurrentThreadKey();
  // Relaxed is enough: only this thread stores its own key.
  if (g_scopeOwner.load(std::memory_order_relaxed) == me) return;  // nested: the outer scope answers
  cache_.emplace();
  uint32_t none = 0;
  // Another thread's scope is open: this one answers only through Cache().
  if (!g_scopeOwner.compare_exchange_strong(none, me, std::memory_order_acquire)) return;
  owner_ = true;
  g_scopeCache = &*cache_;
  g_scopeSerial = ++g_lastSerial;
}

RegionScope::~RegionScope() {
  if (!owner_) return;
  // Cleared before the release store; once the slot is free, another thread may publish its own
  // values here.
  g_scopeCache = nullptr;
  g_scopeSerial = 0;
  g_scopeOwner.store(0, std::memory_order_release);
}

ReadableRegionCache& RegionScope::Cache() {
  if (cache_) return *cache_;
  ReadableRegionCache* outer = ScopeCacheHere();
  // A nested scope has no cache, so it builds one only if no outer scope routes this thread any
  // more.
  return outer != nullptr ? *outer : cache_.emplace();
}


}  // namespace qv::platform
