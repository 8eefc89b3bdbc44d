// Model tables, the model-type calibration and the loaded checks.
#include <cstdint>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_layer.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::platform::Mem;
using qv::platform::RunGuarded;

// Looks up entries in the game's model, streaming and texture-dictionary tables and asks the game
// for a model's type and its loading. Reads with a fallback value and guarded calls turn a fault
// into 0, -1 or false, so callers must test for those. Classify needs a model info and then lets
// CalibrateModelTypes decide, once per layer, whether ClassifyModel goes by the game's type or by
// id ranges. Callers of Instance share one layer, and with it that decision.
RwLayer& RwLayer::Instance() {
  static RwLayer layer;
  return layer;
}

ModelCategory ClassifyModel(Calibration calibration, int32_t type, uint32_t modelId) {
  if (modelId >= A::kModelIdCount) return ModelCategory::kNone;
  if (calibration == Calibration::kTrusted) {
    switch (type) {
      case A::kTypeVehicle: return ModelCategory::kVehicle;
      case A::kTypePed: return ModelCategory::kPed;
      case A::kTypeWeapon: return ModelCategory::kWeapon;
      case A::kTypeAtomic: case A::kTypeTimed: case A::kTypeClump: case A::kTypeLod: return ModelCategory::kObject;
      default: break;  // unknown types fall back to the id ranges
    }
  }
  // Reached without a calibrated query or with an unlisted type. Id 411 is a vehicle, 346 a
  // weapon, and the gaps 312 to 320 and 373 to 399 end as objects.
  if (modelId >= 400 && modelId <= 611) return ModelCategory::kVehicle;
  if (modelId <= 311) return ModelCategory::kPed;
  if (modelId >= 321 && modelId <= 372) return ModelCategory::kWeapon;
  return ModelCategory::kObject;
}

uint32_t RwLayer::ModelInfo(uint32_t modelId) {
  if (modelId >= A::kModelIdCount) return 0;
  return Mem().ReadOr<uint32_t>(A::kModelInfoTable + 4 * modelId, 0);
}

uint32_t RwLayer::StreamingEntry(uint32_t streamingId) {
  // Texture-dictionary slots take the ids from kStreamingTxdBase on. Only an address is computed;
  // the entry itself is not read.
  if (streamingId >= A::kStreamingTxdBase + A::kTxdSlotLimit) return 0;
  return A::kStreamingTable + A::kStreamingEntrySize * streamingId;
}

uint32_t RwLayer::TxdEntry(int32_t slot) {
  if (slot < 0 || static_cast<uint32_t>(slot) >= A::kTxdSlotLimit) return 0;
  const uint32_t pool = Mem().ReadOr<uint32_t>(A::kTxdPoolPtr, 0);
  if (pool == 0) return 0;
  const uint32_t entries = Mem().ReadOr<uint32_t>(pool + A::kPoolObjects, 0);
  const int32_t size = Mem().ReadOr<int32_t>(pool + A::kPoolSize, 0);
  if (entries == 0 || slot >= size) return 0;
  return entries + A::kTxdEntrySize * static_cast<uint32_t>(slot);
}

bool RwLayer::SetTxdDictionary(int32_t slot, uint32_t dictionary) {
  const uint32_t entry = TxdEntry(slot);
  // Only overwrites the pointer; the dictionary held before is not released here.
  return entry != 0 && Mem().WriteValue<uint32_t>(entry + A::kTxdEntryDictionary, dictionary);
}

int32_t RwLayer::GetModelType(uint32_t modelInfo) {
  if (modelInfo == 0) return -1;
  int32_t type = -1;
  RunGuarded([&] {
    const uint32_t vtable = ReadGame<uint32_t>(modelInfo + A::kInfoVtable);
    if (vtable == 0) return;
    const uint32_t fn = ReadGame<uint32_t>(vtable + 4 * A::kVirtualGetModelType);
    type = R::GetModelTypeRoutine(fn, "GetModelType")(modelInfo);
  });
  return type;
}

bool RwLayer::CalibrateModelTypes() {
  // Runs once per layer and keeps the outcome. A first call before models 400 and 0 have infos
  // gets -1 for both and settles on kFailed for good.
  if (calibration_ == Calibration::kNotRun) {
    const int32_t vehicle = GetModelType(ModelInfo(400));
    const int32_t ped = GetModelType(ModelInfo(0));
    if (vehicle == A::kTypeVehicle && ped == A::kTypePed) {
      calibration_ = Calibration::kTrusted;
      LogF(qv::core::kLogInf, "RenderWare: GetModelType calibrated (vehicle=6, ped=7) - trusting model type");
    } else {
      calibration_ = Calibration::kFailed;
      LogF(qv::core::kLogWrn,
           "RenderWare: GetModelType calibration FAILED (veh=%d ped=%d, expected %d/%d) - falling back to hardcoded "
           "id ranges for the rest of this session; custom models outside the stock ranges may be classified wrongly",
           vehicle, ped, A::kTypeVehicle, A::kTypePed);
    }
  }
  return calibration_ == Calibration::kTrusted;
}

ModelCategory RwLayer::Classify(uint32_t modelId) {
  if (modelId >= A::kModelIdCount) return ModelCategory::kNone;
  const uint32_t info = ModelInfo(modelId);
  if (info == 0) return ModelCategory::kNone;
  const bool trusted = CalibrateModelTypes();
  return ClassifyModel(calibration_, trusted ? GetModelType(info) : -1, modelId);
}

bool RwLayer::IsModelLoaded(uint32_t modelId) {
  if (modelId < 1 || modelId >= A::kModelIdCount) return false;
  const uint32_t info = ModelInfo(modelId);
  return info != 0 && Mem().ReadOr<uint32_t>(info + A::kInfoRwObject, 0) != 0;
}

bool RwLayer::EnsureModelLoaded(uint32_t modelId) {
  if (IsModelLoaded(modelId)) return true;
  if (modelId < 1 || modelId >= A::kModelIdCount) return false;
  const bool ok = RunGuarded([&] {
    R::kRequestModel(static_cast<int32_t>(modelId), A::kRequestFlags);
    R::kLoadAllRequestedModels(0);
  });
  // No fault does not mean that the model arrived, so the object is looked for again.
  return ok && IsModelLoaded(modelId);
}

bool RwLayer::ReloadModel(uint32_t modelId) {
  if (modelId >= A::kModelIdCount) return false;
  return RunGuarded([&] {
    // Removal has to come first, or the request would find the model still loaded. True means only
    // that no call faulted; unlike EnsureModelLoaded, nothing checks the result.
    R::kRemoveModel(static_cast<int32_t>(modelId));
    R::kRequestModel(static_cast<int32_t>(modelId), A::kRequestFlags);
    R::kLoadAllRequestedModels(0);
  });
}

int32_t RwLayer::GetEntityModelIndex(uint32_t entity) {
  if (entity == 0) return -1;
  int32_t model = -1;
  RunGuarded([&] {
    const uint32_t vtable = ReadGame<uint32_t>(entity + A::kEntityVtable);
    // An object whose vtable lies outside the game's image is not taken for an entity, and its
    // model field is left unread.
    if (vtable < A::kImageBegin || vtable >= A::kImageEnd) return;
    model = ReadGame<uint16_t>(entity + A::kEntityModel);
  });
  return model;
}

bool RwLayer::GetModelArt(uint32_t modelId, uint32_t* rwObject, int32_t* txdSlot) {
  if (rwObject) *rwObject = 0;
  if (txdSlot) *txdSlot = 0;
  if (modelId < 1 || modelId >= A::kModelIdCount) return false;
  const uint32_t info = ModelInfo(modelId);
  if (info == 0) return false;
  uint32_t object = 0;
  int16_t slot = 0;
  // Both reads go to locals, so a fault on the second leaves the caller's outputs at 0 instead of
  // half filled. True with an object of 0 means a model info whose art is not loaded.
  if (!RunGuarded([&] {
        object = ReadGame<uint32_t>(info + A::kInfoRwObject);
        slot = ReadGame<int16_t>(info + A::kInfoTxdSlot);
      }))
    return false;
  if (rwObject) *rwObject = object;
  if (txdSlot) *txdSlot = slot;
  return true;
}

}  // namespace qv::assets::rw
