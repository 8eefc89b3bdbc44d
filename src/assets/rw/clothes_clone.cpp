/*
 * Turns a fresh copy of model 0 into a model that can be dressed on its own. The copy's
 * hit-collision pointer is cleared before the model is loaded, and the new dictionary slot is
 * written into its info last. The id is handed out only when all of that worked; otherwise the
 * clone goes back through ReleaseCloneModel.
 */
#include "assets/rw/clothes_clone.h"

#include <cstdio>

#include "assets/rw/clone_models.h"
#include "assets/rw/rw_layer.h"
#include "core/log/log.h"
#include "world/clothes/clothes_layout.h"
#include "platform/game_memory.h"

namespace qv::gta {

using namespace clothes_layout;

int32_t CreateClothesClone(assets::rw::CloneModels& clones, assets::rw::RwLayer& rw) {
  const int32_t id = clones.AllocateCloneModel(0);
  if (id <= 0) return -1;
  const uint32_t info = assets::rw::RwLayer::ModelInfo(static_cast<uint32_t>(id));
  // The copied info still points at model 0's hit-collision model; the clone must not share it.
  if (info != 0) platform::Mem().WriteValue<uint32_t>(info + kPedInfoHitCol, 0);
  int32_t slot = -1;
  if (rw.EnsureModelLoaded(static_cast<uint32_t>(id))) {
    char name[24];
    // The id keeps names distinct between clones: clone 19999 becomes qv_cl19999, well inside the
    // 24 bytes.
    std::snprintf(name, sizeof name, "qv_cl%d", id);
    slot = clones.CreatePrivateTxdSlot(name);
    if (slot < 0)
      core::LogF(core::kLogWrn,
                 "RenderWare: clothes clone got no private TXD slot - refusing it rather than letting it wipe model "
                 "0's dictionary");
  }
  // A failed load leaves slot at -1, so this one test covers it too. Short-circuiting keeps the
  // write from running with a bad slot or a null info.
  if (slot < 0 || info == 0 ||
      !platform::Mem().WriteValue<int16_t>(info + kModelInfoTxdSlot, static_cast<int16_t>(slot))) {
    clones.ReleaseCloneModel(static_cast<uint32_t>(id));
    return -1;
  }
  core::LogF(core::kLogInf, "RenderWare: clothes clone %d given its own TXD slot %d - model 0's textures are untouched",
             id, slot);
  return id;
}

}  // namespace qv::gta
