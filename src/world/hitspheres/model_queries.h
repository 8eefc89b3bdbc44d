#pragma once
// Model questions the RenderWare model layer answers: whether the game's
// model-type query can be trusted, a model's type and an entity's model
// index. Until that layer binds its own row, the defaults answer "not
// calibrated", -1, and the +0x22 model index of a valid entity.
#include <cstdint>

namespace qv::gta {

struct ModelQueries {
  bool (*calibrateModelTypes)();
  int32_t (*getModelType)(uint32_t modelInfo);  // -1 for none or a fault
  int32_t (*getEntityModelIndex)(uint32_t entity);  // -1 when not a game object
};

const ModelQueries& CurrentModelQueries();
// Binds a row (nullptr: back to the defaults); returns the previous one.
const ModelQueries* BindModelQueries(const ModelQueries* queries);

}  // namespace qv::gta
