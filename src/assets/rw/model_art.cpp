/*
 * Swaps a model's clump or atomic and its textures for art from disk, and remembers which files a
 * model was given. Peds go through ReplacePedModel, which wraps ReplaceClumpModel with hit-sphere
 * bookkeeping; plain objects take their own path because they hold a single atomic. The file work
 * itself is done by the RwLayer in rw_. The replace methods do not touch keys_: a caller records
 * the art with RememberModelArt, and HasSameModelArt compares against that record later.
 */
#include "assets/rw/model_art.h"

#include "assets/rw/game_addresses.h"
#include "core/log/log.h"
#include "world/hitspheres/ped_hit_col.h"
#include "platform/os_env.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;

namespace {

bool Given(const char* path) { return path != nullptr && *path != '\0'; }

// Null and empty paths give the same key, so a.dff with no texture file becomes "a.dff|" either
// way. The separator keeps a lone model path distinct from a lone texture path.
std::string KeyOf(const char* dff, const char* txd) {
  return std::string(dff ? dff : "") + "|" + (txd ? txd : "");
}

void CaptureStock(int32_t modelId) { qv::gta::PedHitCol::Instance().CaptureStockReference(modelId); }
void NoteReplaced(int32_t modelId, const char* dff) { qv::gta::PedHitCol::Instance().NoteModelReplaced(modelId, dff); }

}  // namespace

const ModelArtDeps& ProductionModelArtDeps() {
  static const ModelArtDeps deps{&CaptureStock, &NoteReplaced};
  return deps;
}

ModelArt& ModelArt::Instance() {
  static ModelArt art(RwLayer::Instance());
  return art;
}

// The model must be streamed in first, since its existing clump is what gets replaced. Empty paths
// are passed on as null, and the label only serves the log lines.
bool ModelArt::ReplaceClumpModel(const char* dffPath, uint32_t modelId, const char* txdPath, uint32_t setClump,
                                 const char* label) {
  const int32_t id = static_cast<int32_t>(modelId);
  if (!rw_.EnsureModelLoaded(modelId)) {
    LogF(kLogWrn, "RenderWare: %s model %d failed to stream in (replace aborted)", label, id);
    return false;
  }
  const bool dff = Given(dffPath), txd = Given(txdPath);
  const int status = rw_.ReplaceClumpArt(id, dff ? dffPath : nullptr, txd ? txdPath : nullptr, setClump);
  if (status != kArtOk) {
    LogF(kLogWrn, "RenderWare: replace %s model %d FAILED (status %d)", label, id, status);
    return false;
  }
  LogF(kLogInf, "RenderWare: replaced %s model %d (dff=%d txd=%d)", label, id, dff ? 1 : 0, txd ? 1 : 0);
  return true;
}

// The hit-sphere steps run only when a model file is given; a texture-only change leaves the clump
// they depend on in place.
bool ModelArt::ReplacePedModel(const char* dffPath, uint32_t modelId, const char* txdPath) {
  const int32_t id = static_cast<int32_t>(modelId);
  const bool dff = Given(dffPath);
  // The stock hit spheres are sampled before the skin replaces the clump they come from.
  if (dff && rw_.EnsureModelLoaded(modelId)) deps_.captureStockReference(id);
  const bool ok = ReplaceClumpModel(dffPath, modelId, txdPath, routines::kPedSetClump.Address(), "ped");
  // Noted only after success, so a failed replace is not reported as a new skin.
  if (ok && dff) deps_.noteModelReplaced(id, dffPath);
  return ok;
}

bool ModelArt::ReplaceObjectModel(const char* dffPath, uint32_t modelId, const char* txdPath) {
  const int32_t id = static_cast<int32_t>(modelId);
  // Stays -1 when the type numbering cannot be calibrated; that value matches no model type and
  // also appears in the success line.
  int32_t type = -1;
  if (rw_.CalibrateModelTypes()) type = rw_.GetModelType(RwLayer::ModelInfo(modelId));
  if (type == A::kTypeClump) {
    LogF(kLogWrn,
         "RenderWare: object model %d is a CLUMP model info - custom art for animated objects is not supported, "
         "ignored",
         id);
    return false;
  }
  if (!rw_.EnsureModelLoaded(modelId)) {
    LogF(kLogWrn, "RenderWare: object model %d failed to stream in (replace aborted)", id);
    return false;
  }
  const uint32_t info = RwLayer::ModelInfo(modelId);
  if (info == 0) return false;
  const bool dff = Given(dffPath), txd = Given(txdPath);
  // Clears the step times first, so a step that is skipped does not keep the time of an earlier
  // replace.
  rw_.ZeroStepTimes();
  int status = kArtOk;
  if (txd) {
    const int64_t t0 = qv::platform::Os().PerfCounter();
    status = rw_.ReplaceModelTxd(info, txdPath);
    rw_.TimeTxdStep(t0);
  }
  // The model file is read only if the texture step succeeded or was not asked for.
  if (status == kArtOk && dff) {
    const int64_t t0 = qv::platform::Os().PerfCounter();
    status = rw_.ReplaceAtomicDff(id, info, dffPath);
    rw_.TimeDffStep(t0);
  }
  if (status != kArtOk) {
    LogF(kLogWrn, "RenderWare: replace object model %d FAILED (status %d)", id, status);
    return false;
  }
  LogF(kLogInf, "RenderWare: replaced object model %d (dff=%d txd=%d, type %d)", id, dff ? 1 : 0, txd ? 1 : 0, type);
  return true;
}

void ModelArt::RememberModelArt(uint32_t modelId, const char* dffPath, const char* txdPath) {
  // Overwrites an earlier record, so only the latest pair of paths counts for a model.
  keys_[modelId] = KeyOf(dffPath, txdPath);
}

// Matching paths are not enough: the game may have loaded its own model again since then, so the
// current clump must also still be one this layer installed.
bool ModelArt::HasSameModelArt(uint32_t modelId, const char* dffPath, const char* txdPath) {
  const auto it = keys_.find(modelId);
  if (it == keys_.end() || it->second != KeyOf(dffPath, txdPath)) return false;
  const uint32_t info = RwLayer::ModelInfo(modelId);
  return info != 0 && rw_.IsOurClump(static_cast<int32_t>(modelId), info);
}

}  // namespace qv::assets::rw
