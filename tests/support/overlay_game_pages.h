#pragma once
// The game pages the overlay reads while it draws (settings and pad state,
// the input-freeze sites as code), mapped into a simulated game.
#include "support/sim_memory.h"

namespace qv::test {

inline void MapOverlayGamePages(SimMemory& mem) {
  mem.Map(0xBA6000, 0x1000);
  mem.Map(0xB7C000, 0x1000);
  mem.Map(0xB73000, 0x1000);
  mem.Map(0x541000, 0x1000, SimMemory::kReadCode);
  mem.Map(0x53F000, 0x1000, SimMemory::kReadCode);
  mem.Map(0x619000, 0x1000, SimMemory::kReadCode);
}

}  // namespace qv::test
