#pragma once
// Guarded task-slot queries and repairs of a game ped for the actor code.
// Every routine except DetachPedFromVehicle turns a fault into its fallback.
#include <cstdint>

#include "game/game_layout.h"
#include "platform/game_memory.h"

namespace qv::gta {

bool HasEarlyPrimaryTask(uint32_t ped);
uint32_t GetPrimaryTask(uint32_t ped);
void ClearPrimarySlot0(uint32_t ped);
uint32_t ReadTaskWord8(uint32_t task);
bool IsPedDying(uint32_t ped);
// The same through the layer the caller took (Mem()), inline: the frame asks
// it of every actor on foot, with the other tests of its step (forced: a call
// each cost as much as the read).
[[gnu::always_inline]] inline bool IsPedDyingIn(qv::platform::GameMemory& mem, uint32_t ped) {
  if (ped == 0) return false;
  const uint32_t state = mem.ReadOrInline<uint32_t>(ped + layout::kPedState, 0);
  return state == layout::kPedStateDying1 || state == layout::kPedStateDying2 || state == layout::kPedStateDying3;
}
uint8_t GetPedCreatedBy(uint32_t ped);
bool IsOnSteepSurface(uint32_t ped);

// Repairs: true when something was changed (RestorePedOnFoot: when it ran).
bool RestorePedOnFoot(uint32_t ped, int32_t move);
bool ClaimAsMissionPed(uint32_t ped);
bool ClearSteepSlopeLock(uint32_t ped);
bool UnfreezePed(uint32_t ped);
bool RepairRootMotion(uint32_t ped);

// Not guarded: takes the ped out of the vehicle's seats and flushes its tasks.
void DetachPedFromVehicle(uint32_t ped, uint32_t vehicle);

// The clump's animation data of a ped, 0 without one (throws on a failed read).
uint32_t ReadPedAnimData(uint32_t ped);

}  // namespace qv::gta
