#pragma once
// The actor step's ped reads, fetched ahead in groups. Each step copies its
// ped, the ped's matrix and its intelligence once; here those blocks of the
// next few actors are read in two guarded batches (the peds, then what they
// point at), and each step's copies are then taken from the batch. A game
// call or a write to a block sends its reads back to the game, and the next
// step that finds its ped no longer held fetches a new group from itself on.
// Game thread only.
#include <cstdint>

#include "game/game_layout.h"
#include "platform/block_prefetch.h"
#include "platform/object_copy.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_state.h"

namespace qv::gta {

// The part of a ped a step copies: the fields it reads on its usual path lie
// in the entity's head (vtable, placement, matrix, type) and from the ped's
// flags and intelligence through its state, health and vehicle. The stretch
// between those two (about 1 KiB) and the rest of the ped after its vehicle
// are left out: a read there is answered by the game.
inline constexpr uint32_t kPedStepSize = layout::kPedVehicle + 4;
inline constexpr qv::platform::BlockGap kPedStepGap{layout::kEntityType + 1, layout::kPedFlags};

class PedPrefetch {
 public:
  static PedPrefetch& Instance();

  // Starts a frame's steps; false when the prefetch could not be installed
  // (the steps then read the game as before).
  bool Begin();
  // Before actor `index` of `table` steps; a group covers the next records
  // of `inUse` in id order.
  void Before(const ActorState* table, const ActorManager::InUseIds& inUse, uint32_t index) {
    // Inside a group no game call has cut short, the group stays: its ped is
    // held, or was lost to a fault or to a write and its copy reads it on its own.
    if (index < groupEnd_ && qv::platform::GameObjectsEpoch() == groupEpoch_) return;
    Refill(table, inUse, index);
  }
  void End();

  // How many actors the next group covers; each frame starts at kFirstGroup,
  // a group cut short by a game call halves the next, one used to its end
  // doubles it.
  uint32_t groupSize() const { return group_; }
  const qv::platform::BlockPrefetch& blocks() const { return blocks_; }

  // 16 peds with their matrices and intelligences take about 25 KiB of the
  // batch's space (a ped's gap included): a batch that size is still in the
  // cache when the steps take it over.
  static constexpr uint32_t kMinGroup = 1, kMaxGroup = 16, kFirstGroup = 8;

 private:
  // A new group from `index` on, unless the batch still holds its ped.
  void Refill(const ActorState* table, const ActorManager::InUseIds& inUse, uint32_t index);
  void FetchGroup(const ActorState* table, const ActorManager::InUseIds& inUse, uint32_t index);

  qv::platform::BlockPrefetch blocks_;
  uint32_t group_ = kFirstGroup;
  uint32_t groupEnd_ = 0;    // one past the last actor index the group covers
  uint32_t groupEpoch_ = 0;  // the game-object epoch the group was read in
};

}  // namespace qv::gta
