#include "samp/pools/readable_memory.h"

namespace qv::network {
namespace {

using qv::platform::MemRegion;
using qv::platform::Mem;

thread_local ReadableRegionCache* tScopeCache = nullptr;
thread_local uint64_t tScopeSerial = 0;
thread_local uint64_t tLastSerial = 0;

constexpr uint32_t kScanWindow = 36;  // the bytes of a vehicle the scans look at

}  // namespace

bool RegionAllowsRead(const MemRegion& region, uint32_t address, uint32_t width) {
  return qv::platform::RegionPasses(region, kReadableProtections) && region.end >= uint64_t{address} + width;
}

bool IsReadableRange(uint32_t address, uint32_t width) {
  if (address == 0 || width == 0) return false;
  if (tScopeCache != nullptr) return tScopeCache->IsReadableRange(address, width);
  return qv::platform::RangePasses(address, width, kReadableProtections);
}

uint32_t ReadPtrSafe(uint32_t address) {
  if (address == 0 || !IsReadableRange(address, 4)) return 0;
  return Mem().ReadOr<uint32_t>(address, 0);
}

bool ReadWordSafe(uint32_t address, uint32_t* out) {
  return IsReadableRange(address, 4) && Mem().ReadValue(address, *out);
}

bool IsBadReadRange(uint32_t address, uint32_t length) { return !IsReadableRange(address, length); }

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
  return qv::platform::RangePasses(address, width, kReadableProtections,
                                   [this](uint32_t a, MemRegion* out) { return Query(a, out); });
}

bool ReadableRegionCache::IsReadable(uint32_t p) {
  if (p < 0x10000 || (p & 3) != 0) return false;
  return IsReadableRange(p, kScanWindow);
}

RegionScope::RegionScope() : previous_(tScopeCache) {
  // A nested scope keeps answering from the outer one.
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

uint64_t ActiveRegionScopeSerial() { return tScopeSerial; }

}  // namespace qv::network
