#pragma once
// A game entity and its matrix, each read with one guarded block copy for the
// scope of a step (see ObjectCopy): every field the step reads or writes of
// them costs no guard of its own. Nothing is held for entity 0.
#include <cstdint>
#include <optional>

#include "game/game_layout.h"
#include "platform/game_memory.h"
#include "platform/object_copy.h"

namespace qv::gta {

class EntityCopies {
 public:
  EntityCopies(uint32_t entity, uint32_t size) {
    if (entity == 0) return;
    entity_.emplace(entity, size);
    matrix_.emplace(qv::platform::Mem().ReadOr<uint32_t>(entity + layout::kEntityMatrix, 0), layout::kMatrixSize);
  }

 private:
  std::optional<qv::platform::ObjectCopy> entity_, matrix_;  // closed in reverse, as they nest
};

}  // namespace qv::gta
