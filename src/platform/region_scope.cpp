#include "platform/region_scope.h"

namespace qv::platform {
namespace {

thread_local ReadableRegionCache* tScopeCache = nullptr;
thread_local uint64_t tScopeSerial = 0;
thread_local uint64_t tLastSerial = 0;

constexpr uint32_t kScanWindow = 36;  // the bytes of a vehicle the scans look at

bool QueryAllows(uint32_t address, uint32_t width) {
  MemRegion region;
  return Mem().QueryRegion(address, &region) && RegionAllowsRead(region, address, width);
}

}  // namespace

bool RegionAllowsRead(const MemRegion& region, uint32_t address, uint32_t width) {
  return region.state == kMemCommit && (region.protect & kRefusedProtections) == 0 &&
         (region.protect & kReadableProtections) != 0 && region.end >= uint64_t{address} + width;
}

bool IsReadableRange(uint32_t address, uint32_t width) {
  if (address == 0 || width == 0) return false;
  if (tScopeCache != nullptr) return tScopeCache->IsReadableRange(address, width);
  return QueryAllows(address, width);
}

bool ReadableRegionCache::IsReadableRange(uint32_t address, uint32_t width) {
  if (address == 0 || width == 0) return false;
  for (const Entry& e : entries_) {
    if (e.used && address >= e.region.base && address < e.region.end) return RegionAllowsRead(e.region, address, width);
  }
  MemRegion region;
  ++queries_;
  if (!Mem().QueryRegion(address, &region)) return false;
  if (region.end > region.base) {  // a query that moves on can be kept
    entries_[next_] = Entry{region, true};
    next_ = (next_ + 1) % kEntries;
  }
  return RegionAllowsRead(region, address, width);
}

bool ReadableRegionCache::IsReadable(uint32_t p) {
  if (p < 0x10000 || (p & 3) != 0) return false;
  return IsReadableRange(p, kScanWindow);
}

RegionScope::RegionScope() : previous_(tScopeCache) {
  if (previous_ == nullptr) {
    tScopeCache = &cache_;
    tScopeSerial = ++tLastSerial;
  }
}

RegionScope::~RegionScope() {
  if (previous_ == nullptr) {
    tScopeCache = nullptr;
    tScopeSerial = 0;
  }
}

ReadableRegionCache& RegionScope::Cache() { return tScopeCache != nullptr ? *tScopeCache : cache_; }

uint64_t ActiveRegionScopeSerial() { return tScopeSerial; }

}  // namespace qv::platform
