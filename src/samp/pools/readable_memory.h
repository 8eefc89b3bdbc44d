#pragma once
// The safe reads every SampPool lookup makes: the strict readable test first
// (platform/region_scope.h; the frame's region scope answers it), then the read.
#include <cstdint>

#include "platform/game_memory.h"
#include "platform/region_scope.h"

namespace qv::network {

using qv::platform::ActiveRegionCache;
using qv::platform::ActiveRegionScopeSerial;
using qv::platform::IsReadableRange;
using qv::platform::kReadableProtections;
using qv::platform::kRefusedProtections;
using qv::platform::ReadableRegionCache;
using qv::platform::RegionAllowsRead;
using qv::platform::RegionScope;

// The pointer stored at `address`, or 0 when it cannot be read (or address is 0).
uint32_t ReadPtrSafe(uint32_t address);
// The word at `address` when the strict test passes and the read succeeds;
// unlike ReadPtrSafe, a stored 0 is told apart from a failed read.
bool ReadWordSafe(uint32_t address, uint32_t* out);
// True (not safely readable) unless the strict test passes for `length`.
bool IsBadReadRange(uint32_t address, uint32_t length);

// A plausible heap pointer: 0x100000..0x7FFF0000.
inline bool IsPlausiblePointer(uint32_t p) { return p >= 0x100000 && p < 0x7FFF0000; }

}  // namespace qv::network
