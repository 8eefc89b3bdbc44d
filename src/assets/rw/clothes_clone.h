#pragma once
// A private clone of model 0 for an outfit build, with a texture dictionary
// of its own so the build never writes into model 0's.
#include <cstdint>

namespace qv::assets::rw {
class CloneModels;
class RwLayer;
}  // namespace qv::assets::rw

namespace qv::gta {

// The clone's id, loaded and given its own dictionary slot; -1 when any step
// fails (a clone already allocated is released again).
int32_t CreateClothesClone(assets::rw::CloneModels& clones, assets::rw::RwLayer& rw);

}  // namespace qv::gta
