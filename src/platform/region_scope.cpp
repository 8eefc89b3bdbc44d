#include "platform/region_scope.h"

#include <atomic>

#include "platform/thread_key.h"

namespace qv::platform {
namespace {

// The outermost scope is held by one thread at a time (the game thread's
// frame), named by its owner rather than kept in thread_local state: on i686
// mingw every thread_local access is a call chain.
std::atomic<uint32_t> g_scopeOwner{0};
ReadableRegionCache* g_scopeCache = nullptr;  // the owner's only
uint64_t g_scopeSerial = 0;
uint64_t g_lastSerial = 0;

// The owner's cache, nullptr on any other thread.
ReadableRegionCache* ScopeCacheHere() {
  return g_scopeOwner.load(std::memory_order_relaxed) == CurrentThreadKey() ? g_scopeCache : nullptr;
}

constexpr uint32_t kScanWindow = 36;  // the bytes of a vehicle the scans look at

}  // namespace

bool RegionAllowsRead(const MemRegion& region, uint32_t address, uint32_t width) {
  return RegionPasses(region, kReadableProtections) && region.end >= uint64_t{address} + width;
}

bool IsReadableRange(uint32_t address, uint32_t width) {
  if (address == 0 || width == 0) return false;
  if (ReadableRegionCache* cache = ScopeCacheHere()) return cache->IsReadableRange(address, width);
  return RangePasses(address, width, kReadableProtections);
}

bool ReadableRegionCache::Query(uint32_t address, MemRegion* out) {
  for (const Entry& e : entries_) {
    if (e.used && address >= e.region.base && address < e.region.end) {
      *out = e.region;
      return true;
    }
  }
  ++queries_;
  if (!Mem().QueryRegion(address, out)) return false;
  if (out->end > out->base) {  // a query that moves on can be kept
    entries_[next_] = Entry{*out, true};
    next_ = (next_ + 1) % kEntries;
  }
  return true;
}

bool ReadableRegionCache::IsReadableRange(uint32_t address, uint32_t width) {
  if (address == 0 || width == 0) return false;
  // Most tests fall inside the region that holds their first byte: answered
  // as the walk would answer, without walking.
  for (const Entry& e : entries_) {
    if (e.used && address >= e.region.base && address < e.region.end) {
      if (uint64_t{address} + width <= e.region.end && RegionPasses(e.region, kReadableProtections)) return true;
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
  g_scopeCache = nullptr;
  g_scopeSerial = 0;
  g_scopeOwner.store(0, std::memory_order_release);
}

ReadableRegionCache& RegionScope::Cache() {
  if (cache_) return *cache_;
  ReadableRegionCache* outer = ScopeCacheHere();
  return outer != nullptr ? *outer : cache_.emplace();
}

uint64_t ActiveRegionScopeSerial() { return ScopeCacheHere() != nullptr ? g_scopeSerial : 0; }

}  // namespace qv::platform
