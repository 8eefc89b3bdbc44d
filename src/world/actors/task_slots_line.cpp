/*
 * Writes a one-line summary of a ped's task manager into the caller's buffer: five primary slots,
 * the first secondary one and the index of the first primary in use. The slots are read inside a
 * fault guard, so a bad pointer ends in a fixed text instead of a crash.
 */
#include <cstdio>

#include "world/actors/ped_text.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace L = layout;

void FormatTaskSlots(uint32_t ped, char* out, size_t size) {
  if (!out || size == 0) return;
  const uint32_t intelligence = ped ? qv::platform::Mem().ReadOr<uint32_t>(ped + L::kPedIntelligence, 0) : 0;
  if (intelligence == 0) {
    std::snprintf(out, size, "no-taskmgr");
    return;
  }
  const uint32_t manager = intelligence + L::kIntelligenceTaskManager;
  const bool ran = qv::platform::RunGuarded([&] {
    uint32_t slot[6];
    // Stays -1 when all five primary slots are null.
    int active = -1;
    for (uint32_t i = 0; i < 6; ++i) slot[i] = ReadGame<uint32_t>(manager + 4 * i);
    for (int i = 0; i < 5 && active < 0; ++i)
      if (slot[i] != 0) active = i;
    std::snprintf(out, size, "pri=[%p %p %p %p %p] sec0=%p active=%d", AsPtr(slot[0]), AsPtr(slot[1]), AsPtr(slot[2]),
                  AsPtr(slot[3]), AsPtr(slot[4]), AsPtr(slot[5]), active);
  });
  // Overwrites whatever the guarded block had managed to write before it faulted.
  if (!ran) std::snprintf(out, size, "taskmgr-read-faulted");
}

}  // namespace qv::gta
