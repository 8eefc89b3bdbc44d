#pragma once
// The actor table: one ActorState per actor id 0..1000, owned by ActorManager.
#include <cstdint>

#include "world/actors/actor_manager.h"
#include "world/actors/actor_state.h"

namespace qv::gta {

// The table, allocated and default-filled on first use (by whichever caller
// comes first, the overlay included). It lives until the process ends.
ActorState* GetActorTable();
// The record of `id` (the caller guarantees id <= 1000); a record not in use
// is reset, takes the id and is marked in use.
ActorState& GetOrCreateActor(uint16_t id);

}  // namespace qv::gta
