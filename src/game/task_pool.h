#pragma once
// Game tasks: allocation checked against the game's task pool, and the one
// guarded way of putting a task on a ped.
#include <cstdint>

#include "game/game_layout.h"
#include "platform/game_memory.h"

#include "platform/rate_limit.h"

namespace qv::gta {

// The task pool as the game's globals describe it now.
struct TaskPoolView {
  uint32_t base = 0;
  int32_t count = 0;
  // Base non-null and count 1..99999; otherwise nothing can be checked.
  bool Trusted() const;
  bool Contains(uint32_t p) const;
};
TaskPoolView ReadTaskPool();

// A pointer the game could hold in a task slot: inside the trusted pool,
// 4-byte aligned, with a task vtable. Reads its first word.
bool IsPlausibleTaskPointer(uint32_t task, const TaskPoolView& pool);

// Process-wide counters of the task routines (never reset by the plug-in).
struct TaskCounters {
  static TaskCounters& Instance();
  qv::platform::RateLimiter outOfPool{5, 0};       // AllocGameTask refusals, first 5 logged
  qv::platform::RateLimiter invalidSlots{8, 0};    // slots cleared by SetTaskGuarded, first 8 logged
  qv::platform::RateLimiter canaryOverwrites{10, 0};  // SetTask stack overruns, first 10 logged
};

// A task object from the game's allocator; null when the allocator gave one
// outside the task pool (counted, not freed).
uint32_t AllocGameTask(uint32_t size);

// Puts `task` in primary slot `slot` of the ped's task manager after clearing
// slots that hold no plausible task. False when refused, and when the game's
// SetTask overwrote the stack canaries.
bool SetTaskGuarded(uint32_t ped, uint32_t task, int32_t slot, const char* label);

// The ped's task manager (intelligence + 4), 0 when it has no intelligence or
// it cannot be read.
uint32_t PedTaskManager(uint32_t ped);
// The same through the layer the caller took (Mem()), inline for the frame.
[[gnu::always_inline]] inline uint32_t PedTaskManagerIn(qv::platform::GameMemory& mem, uint32_t ped) {
  if (ped == 0) return 0;
  const uint32_t intelligence = mem.ReadOrInline<uint32_t>(ped + layout::kPedIntelligence, 0);
  return intelligence ? intelligence + layout::kIntelligenceTaskManager : 0;
}

// The move value the hand-built tasks take: 1 -> 1; 2, 3, 4 -> 2; 5, 6 -> 3; 7 -> 4; else 2.
int32_t MapTaskMove(int32_t move);

}  // namespace qv::gta
