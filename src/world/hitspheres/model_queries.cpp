/*
 * Routes model questions through one atomically swapped pointer to a row of functions, with a
 * built-in row used while that pointer is null.
 */
#include "world/hitspheres/model_queries.h"

#include <atomic>

#include "game/entity.h"
#include "game/game_layout.h"
#include "platform/game_memory.h"

namespace qv::gta {
namespace {

bool NotCalibrated() { return false; }
int32_t NoModelType(uint32_t) { return -1; }
int32_t EntityModelIndex(uint32_t entity) {
  if (!IsValidEntity(entity)) return -1;
  uint16_t model = 0;
  if (!qv::platform::Mem().ReadValue(entity + layout::kEntityModel, model)) return -1;
  return model;
}

constexpr ModelQueries kDefaults{&NotCalibrated, &NoModelType, &EntityModelIndex};
std::atomic<const ModelQueries*> g_boundModelQueries{nullptr};

}  // namespace

const ModelQueries& CurrentModelQueries() {
  const ModelQueries* q = g_boundModelQueries.load(std::memory_order_acquire);
  return q ? *q : kDefaults;
}

// The row is held by pointer, so it must outlive its binding; a null return means the defaults
// were in use.
const ModelQueries* BindModelQueries(const ModelQueries* queries) {
  return g_boundModelQueries.exchange(queries, std::memory_order_acq_rel);
}

}  // namespace qv::gta
