/*
 * Walks page regions from an address, querying the region at each position and jumping to its end,
 * until the limit is reached or a region fails. The range checks compare the resulting byte count
 * with the full length.
 */
#include "platform/memory_region_walk.h"

namespace qv::platform {

bool RegionPasses(const MemRegion& region, uint32_t mask) {
  // A read-write page with the guard bit fails here even though its protection shares a bit with
  // the mask.
  return region.state == kMemCommit && (region.protect & kRefusedProtections) == 0 && (region.protect & mask) != 0;
}

uint32_t PassingBytes(uint32_t address, uint32_t max, uint32_t mask, RegionQuery query) {
  if (max == 0) return 0;
  const uint64_t end = uint64_t{address} + max;
  // With address 0xFFFFF000 and max 0x2000 the 64-bit end is 0x100001000, cut to 0x100000000, so
  // at most 0x1000 bytes count.
  const uint64_t top = end <= (uint64_t{1} << 32) ? end : (uint64_t{1} << 32);
  uint64_t at = address;
  while (at < top) {
    MemRegion region;
    if (!query(static_cast<uint32_t>(at), &region)) break;
    // A region that does not hold `at` (or does not move on) ends the walk.
    if (region.base > at || region.end <= at || !RegionPasses(region, mask)) break;
    at = region.end;
  }
  // The last region may reach past the range, so the position is clamped to top before
  // subtracting.
  return static_cast<uint32_t>((at < top ? at : top) - address);
}

uint32_t PassingBytes(uint32_t address, uint32_t max, uint32_t mask) {
  GameMemory& mem = Mem();
  return PassingBytes(address, max, mask, [&mem](uint32_t a, MemRegion* out) { return mem.QueryRegion(a, out); });
}

bool RangePasses(uint32_t address, uint32_t length, uint32_t mask, RegionQuery query) {
  if (length == 0 || uint64_t{address} + length > (uint64_t{1} << 32)) return false;
  return PassingBytes(address, length, mask, query) == length;
}

bool RangePasses(uint32_t address, uint32_t length, uint32_t mask) {
  GameMemory& mem = Mem();
  return RangePasses(address, length, mask, [&mem](uint32_t a, MemRegion* out) { return mem.QueryRegion(a, out); });
}

}  // namespace qv::platform
