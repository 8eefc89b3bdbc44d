#pragma once
// The actor table: one ActorState per actor id 0..1000, owned by ActorManager.
#include <cstdint>

#include "gta/actors/actor_state.h"

namespace qv::gta {

inline constexpr uint32_t kActorTableSize = 1001;
inline constexpr uint16_t kMaxActorId = 1000;

class ActorManager {
 public:
  static ActorManager& Instance();

  ActorState* table = nullptr;  // the actor table, null until first use
  uint32_t activeCount = 0;     // records in use
  uint8_t initialised = 0;
};

// The table, allocated and default-filled on first use (by whichever caller
// comes first, the overlay included). It lives until the process ends.
ActorState* GetActorTable();
// The record of `id` (the caller guarantees id <= 1000); a record not in use
// is reset, takes the id and is counted.
ActorState& GetOrCreateActor(uint16_t id);

}  // namespace qv::gta
