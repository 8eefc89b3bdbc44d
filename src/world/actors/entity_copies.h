#pragma once
// A game entity and its matrix, each read with one guarded block copy for the
// scope of a step (see ObjectCopy): every field the step reads or writes of
// them costs no guard of its own. Nothing is held for entity 0.
//
// The part of a vehicle a driver's or a drive-by step copies: its head (matrix,
// type and status, flags, move speed) and from its autopilot through its
// driver, seats, pedals and health. The physics and handling stretch between
// them (about 0.9 KiB), and what follows the health, are left to the game.
#include <cstdint>
#include <optional>

#include "game/game_layout.h"
#include "platform/game_memory.h"
#include "platform/object_copy.h"

namespace qv::gta {

inline constexpr uint32_t kVehicleStepSize = layout::kVehicleHealth + 4;
inline constexpr qv::platform::BlockGap kVehicleStepGap{layout::kPhysicalMoveSpeed + 12,
                                                        layout::kVehicleAutopilotMission};

class EntityCopies {
 public:
  EntityCopies(uint32_t entity, uint32_t size, qv::platform::BlockGap gap = {}) {
    if (entity == 0) return;
    entity_.emplace(entity, size, gap);
    matrix_.emplace(qv::platform::Mem().ReadOrInline<uint32_t>(entity + layout::kEntityMatrix, 0), layout::kMatrixSize);
  }

 private:
  std::optional<qv::platform::ObjectCopy> entity_, matrix_;  // closed in reverse, as they nest
};

}  // namespace qv::gta
