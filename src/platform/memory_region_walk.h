#pragma once
// The one readable walk over page regions: every byte of a range must lie in
// committed pages whose protection has a bit of the caller's mask and is
// neither PAGE_GUARD nor PAGE_NOACCESS, checked region by region, so a range
// may run across region boundaries. The masks callers pass:
//   0x66 read access without the copy-on-write forms (the SA:MP layer),
//   0xEE every protection with read access (pools, hook sites),
//   0xCC every protection with write access.
#include <cstdint>

#include "platform/function_ref.h"
#include "platform/game_memory.h"

namespace qv::platform {

inline constexpr uint32_t kRefusedProtections = kPageGuard | kPageNoAccess;  // 0x101
inline constexpr uint32_t kReadMaskPlain = 0x66;
inline constexpr uint32_t kReadMaskAny = 0xEE;
inline constexpr uint32_t kWriteMaskAny = 0xCC;

// A region query: Mem().QueryRegion, or a cache in front of it.
using RegionQuery = FunctionRef<bool(uint32_t address, MemRegion* out)>;

// Whether one region's state and protection pass under `mask`.
bool RegionPasses(const MemRegion& region, uint32_t mask);

// How many bytes from `address` on, at most `max`, pass region by region.
// 0 for a zero length; a range past 4 GiB counts only its part below.
uint32_t PassingBytes(uint32_t address, uint32_t max, uint32_t mask, RegionQuery query);
uint32_t PassingBytes(uint32_t address, uint32_t max, uint32_t mask);  // through Mem()

// Every byte of [address, address + length) passes; false for a zero length
// or a range that wraps past 4 GiB.
bool RangePasses(uint32_t address, uint32_t length, uint32_t mask, RegionQuery query);
bool RangePasses(uint32_t address, uint32_t length, uint32_t mask);  // through Mem()

}  // namespace qv::platform
