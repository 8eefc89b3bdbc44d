#pragma once
// A copy of a game field: almost always 1, 2, 4, 8 or 12 bytes. Those sizes
// become plain moves; on i686 a memcpy call costs tens of instructions, and
// the frame's reads from copied objects make thousands of them.
#include <cstddef>
#include <cstring>

namespace qv::platform {

inline void CopyField(void* out, const void* in, size_t n) {
  switch (n) {
    case 4: std::memcpy(out, in, 4); return;
    case 1: std::memcpy(out, in, 1); return;
    case 2: std::memcpy(out, in, 2); return;
    case 8: std::memcpy(out, in, 8); return;
    case 12: std::memcpy(out, in, 12); return;
    default: std::memcpy(out, in, n); return;
  }
}

}  // namespace qv::platform
