#include "platform/region_scope.h"

namespace qv::platform {
namespace {

thread_local ReadableRegionCache* tScopeCache = nullptr;
thread_local uint64_t tScopeSerial = 0;
thread_local uint64_t tLastSerial = 0;

constexpr uint32_t kScanWindow = 36;  // the bytes of a vehicle the scans look at

}  // namespace

bool RegionAllowsRead(const MemRegion& region, uint32_t address, uint32_t width) {
  return RegionPasses(region, kReadableProtections) && region.end >= uint64_t{address} + width;
}

bool IsReadableRange(uint32_t address, uint32_t width) {
  if (address == 0 || width == 0) return false;
  if (tScopeCache != nullptr) return tScopeCache->IsReadableRange(address, width);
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

RegionScope::RegionScope() : previous_(tScopeCache) {
  if (previous_ == nullptr) {
    tScopeCache = &cache_.emplace();
    tScopeSerial = ++tLastSerial;
  }
}

RegionScope::~RegionScope() {
  if (previous_ == nullptr) {
    tScopeCache = nullptr;
    tScopeSerial = 0;
  }
}

ReadableRegionCache& RegionScope::Cache() { return tScopeCache != nullptr ? *tScopeCache : *cache_; }

uint64_t ActiveRegionScopeSerial() { return tScopeSerial; }

}  // namespace qv::platform
