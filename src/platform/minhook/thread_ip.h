#pragma once
// Where a thread stopped inside code that is about to be rewritten must resume:
// the same instruction in the code's other copy (target <-> trampoline).
#include <cstddef>
#include <cstdint>

namespace qv::platform {

struct IpMove {
  uintptr_t fromBase = 0;
  size_t fromSize = 0;               // bytes of [fromBase, fromBase + fromSize) being replaced
  uintptr_t toBase = 0;
  const uint8_t* fromOffsets = nullptr;  // instruction starts in the old copy
  const uint8_t* toOffsets = nullptr;    // the same instructions in the new copy
  size_t count = 0;
};

// Returns the address the thread should continue at; `ip` itself when it lies
// outside the range or not on an instruction start (then it is not ours to move).
uintptr_t MoveThreadIp(uintptr_t ip, const IpMove& move);

}  // namespace qv::platform
