/*
 * Decodes the jump at an address and moves to its destination, repeating until the bytes are no
 * recognised jump or the destination is unusable.
 */
#include "platform/minhook/export_find.h"

#include <cstring>

#include "platform/minhook/code_read.h"

namespace qv::platform {

uintptr_t FollowJumpThunks(uintptr_t address) {
  // The cap also ends cycles through several jumps, which the self-jump test below does not catch.
  for (int hop = 0; hop < 8; ++hop) {
    uint8_t b[6];
    const size_t got = ReadCodeBytes(address, b, sizeof b);
    uintptr_t next = 0;
    if (got >= 6 && b[0] == 0xFF && b[1] == 0x25) {
      int32_t disp;
      std::memcpy(&disp, b + 2, 4);
#if UINTPTR_MAX > 0xFFFFFFFFu
      const uintptr_t slot = address + 6 + static_cast<intptr_t>(disp);  // rip-relative on x86-64
#else
      const uintptr_t slot = static_cast<uint32_t>(disp);
#endif
      uintptr_t ptr = 0;
      if (ReadCodeBytes(slot, reinterpret_cast<uint8_t*>(&ptr), sizeof ptr) != sizeof ptr) break;
      next = ptr;
    } else if (got >= 5 && b[0] == 0xE9) {
      int32_t rel;
      std::memcpy(&rel, b + 1, 4);
      next = address + 5 + static_cast<intptr_t>(rel);
    } else if (got >= 2 && b[0] == 0xEB) {
      // Displacements count from the next instruction: EB FE at 0x1000 gives 0x1002 - 2 = 0x1000,
      // a self-jump that ends the walk.
      next = address + 2 + static_cast<int8_t>(b[1]);
    } else {
      break;
    }
    if (next == 0 || next == address || !IsExecutableAddress(next)) break;
    address = next;
  }
  return address;
}

}  // namespace qv::platform
