// The hit-sphere repair asks its model questions through this layer.
#include "assets/rw/rw_layer.h"
#include "world/hitspheres/model_queries.h"

namespace qv::assets::rw {

namespace {
bool Calibrate() { return RwLayer::Instance().CalibrateModelTypes(); }
int32_t ModelType(uint32_t modelInfo) { return RwLayer::Instance().GetModelType(modelInfo); }
int32_t EntityModel(uint32_t entity) { return RwLayer::GetEntityModelIndex(entity); }
constexpr qv::gta::ModelQueries kRow{&Calibrate, &ModelType, &EntityModel};
}  // namespace

void BindRenderWareModelQueries() { qv::gta::BindModelQueries(&kRow); }

}  // namespace qv::assets::rw
