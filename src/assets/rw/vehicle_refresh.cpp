/*
 * Swaps the model of a live vehicle without respawning it, and later frees the art that the swap
 * replaced. RefreshVehicleInPlace refuses unsuitable vehicles first, then unlinks the occupants,
 * deletes the old render object, sets the new model, rebuilds the suspension and links the
 * occupants again. ClassRoutines supplies the game routines for that sequence, chosen by vehicle
 * class. The sequence runs under the fault guard and records its current step, so a fault can be
 * reported by name and the occupants restored. ReclaimPass works separately on the layer's reclaim
 * list, driven by a probe that tells whether a model is still in use.
 */
#include "assets/rw/vehicle_refresh.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "assets/asset_manager.h"
#include "assets/rw/game_addresses.h"
#include "assets/rw/model_id_brackets.h"
#include "assets/rw/rw_routines.h"
#include "core/log/log.h"
#include "core/settings/config.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
namespace V = VehicleLayout;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::gta::WriteGame;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

// Ids above this get their suspension lines marked for re-derivation during a refresh, while stock
// ids do not.
constexpr int32_t kLastStockVehicle = 611;
constexpr uint32_t kCloneLinesWindowMs = 3000;
constexpr uint32_t kMaxLinesCompared = 4;
constexpr float kBodyLowerThreshold = -0.08f;

// Enough to undo one detachment: slot is an offset from the vehicle's address, not an address
// itself.
struct Occupant {
  uint32_t slot;  // the vehicle field
  uint32_t ped;
};

// Clears the link in both directions, vehicle to ped and ped to vehicle, and returns what is
// needed to restore it. Index 0 is the driver and the passengers follow, so index 3 is the
// passenger field at offset 8. Empty seats are left out, so an empty result means nobody was
// seated.
std::vector<Occupant> DetachOccupants(uint32_t vehicle) {
  std::vector<Occupant> out;
  for (uint32_t i = 0; i <= V::kPassengerSlots; ++i) {
    const uint32_t slot = i == 0 ? V::kDriver : V::kPassengers + 4 * (i - 1);
    const uint32_t ped = ReadGame<uint32_t>(vehicle + slot);
    if (ped == 0) continue;
    out.push_back({slot, ped});
    WriteGame<uint32_t>(vehicle + slot, 0);
    WriteGame<uint32_t>(ped + V::kPedVehicle, 0);
  }
  return out;
}

void ReattachOccupants(uint32_t vehicle, const std::vector<Occupant>& occupants) {
  for (const Occupant& o : occupants) {
    WriteGame<uint32_t>(vehicle + o.slot, o.ped);
    WriteGame<uint32_t>(o.ped + V::kPedVehicle, vehicle);
  }
}

// Collects the start heights of up to four suspension lines. The result is empty without line data
// and shorter if a read fails, so callers must not assume a fixed length.
std::vector<float> StartZs(int32_t model) {
  std::vector<float> z;
  ModelLines l;
  if (!ReadModelLines(static_cast<uint32_t>(model), &l) || l.array == 0) return z;
  const uint32_t n = std::min<uint32_t>(l.count, kMaxLinesCompared);
  for (uint32_t i = 0; i < n; ++i) {
    float v = 0;
    if (!Mem().ReadValue(l.array + i * A::kLineSize + A::kLineStartZ, v)) break;
    z.push_back(v);
  }
  return z;
}

// Compares line by line over the shorter list. A stock z of -0.20 against a custom -0.35 gives
// -0.15, which is below the -0.08 threshold and is logged as a warning. Because lowest starts at
// 0, a model whose lines all sit higher reports +0.00.
void LogRideHeight(const std::vector<float>& stock, const std::vector<float>& custom) {
  char line[416];
  int used = std::snprintf(line, sizeof line, "RenderWare: reskin ride height - suspension line start.z stock -> custom:");
  float lowest = 0;
  const size_t n = std::min(stock.size(), custom.size());
  for (size_t i = 0; i < n; ++i) {
    const float d = custom[i] - stock[i];
    lowest = std::min(lowest, d);
    // snprintf returns the length it wanted, which can pass the end of the buffer. Checking used
    // before each append keeps the remaining size from going negative.
    if (used < static_cast<int>(sizeof line) - 40)
      used += std::snprintf(line + used, sizeof line - used, " %.2f->%.2f(%+.2f)", stock[i], custom[i], d);
  }
  const bool lower = lowest < kBodyLowerThreshold;
  if (used < static_cast<int>(sizeof line))
    std::snprintf(line + used, sizeof line - used, "  | lowest wheel hang %+.2f m%s", lowest,
                  lower ? " - the CUSTOM CLUMP sits the body lower" : "");
  LogF(lower ? kLogWrn : kLogInf, "%s", line);
}

}  // namespace

const char* RefreshResultName(RefreshResult r) {
  switch (r) {
    case RefreshResult::kRefreshed: return "Refreshed";
    case RefreshResult::kOccupied: return "Occupied (someone is sitting in it, or getting in/out)";
    case RefreshResult::kModelNotLoaded: return "ModelNotLoaded";
    case RefreshResult::kUnsupportedClass: return "UnsupportedClass (not a car or bike)";
    case RefreshResult::kInvalidEntity: return "InvalidEntity";
    case RefreshResult::kCrashed: return "Crashed";
  }
  return "?";
}

// A zero address means the class has no such step and the caller skips it. A zero
// setModelWithNodes selects the plain model change followed by a separate node setup. Classes not
// listed give nullopt, which becomes kUnsupportedClass.
std::optional<VehicleClassRoutines> ClassRoutines(uint32_t vehicleClass) {
  switch (vehicleClass) {
    case 0: return VehicleClassRoutines{R::kAutomobileFix.Address(), R::kAutomobileSuspension.Address(), 0};
    case 1: return VehicleClassRoutines{R::kAutomobileFix.Address(), R::kMonsterSuspension.Address(), 0};
    case 2: return VehicleClassRoutines{R::kQuadFix.Address(), R::kQuadSuspension.Address(), 0};
    case 3: return VehicleClassRoutines{R::kHeliFix.Address(), R::kAutomobileSuspension.Address(), 0};
    case 4: return VehicleClassRoutines{R::kPlaneFix.Address(), R::kAutomobileSuspension.Address(), 0};
    case 5: return VehicleClassRoutines{0, 0, R::kBoatSetModel.Address()};
    case 9: case 10:
      return VehicleClassRoutines{R::kBikeFix.Address(), R::kBikeSuspension.Address(), R::kBikeSetModel.Address()};
    case 11: return VehicleClassRoutines{R::kAutomobileFix.Address(), R::kTrailerSuspension.Address(), 0};
    default: return std::nullopt;
  }
}

// Type 0 means there is nothing to apply. For model 520 a setting of 0 or 25000 is replaced by
// 5000, while 12000 is kept.
PlaneSpecial PlaneSpecialOf(int32_t parentModel, uint16_t setting) {
  switch (parentModel) {
    case 476: case 513: return {1, 0};
    case 511: return {2, 0};
    case 520: return {3, static_cast<uint16_t>(setting == 0 || setting > 20000 ? 5000 : setting)};
    default: return {};
  }
}

// The limit counts passes of ReclaimPass in which the model was still in use, so the time it
// allows depends on how often that is called.
int ReclaimTryLimit(int32_t modelId) {
  if (modelId >= 400 && modelId <= kLastStockVehicle) return 2;
  if (modelId >= 0 && modelId <= 311) return 600;
  return 6;
}

VehicleRefresh& VehicleRefresh::Instance() {
  static VehicleRefresh refresh(RwLayer::Instance(), CloneModels::Instance(), SuspensionLines::Instance());
  return refresh;
}

void VehicleRefresh::ApplyPlaneSpecial(uint32_t vehicle, int32_t parentModel) {
  const PlaneSpecial s = PlaneSpecialOf(parentModel, Mem().ReadOr<uint16_t>(V::kPlaneSpecialSetting, 0));
  // A failed read of the type falls back to 1, which looks like an already set type, so nothing is
  // written to a vehicle that cannot be read. An existing type is kept as well.
  if (s.type == 0 || Mem().ReadOr<uint8_t>(vehicle + V::kPlaneSpecialType, 1) != 0) return;
  Mem().WriteValue<uint8_t>(vehicle + V::kPlaneSpecialType, s.type);
  if (s.value != 0) Mem().WriteValue<uint16_t>(vehicle + V::kPlaneSpecialValue, s.value);
}

RefreshResult VehicleRefresh::RefreshVehicleInPlace(uint32_t vehicle, int32_t newModel) {
  if (vehicle == 0 || newModel < 1 || newModel > static_cast<int32_t>(kCloneIdHigh)) return RefreshResult::kInvalidEntity;
  // The range check matters beyond spotting a bad pointer, because the delete routine's address is
  // later read from this table and called.
  const uint32_t vtable = Mem().ReadOr<uint32_t>(vehicle, 0);
  if (vtable < V::kVtableLow || vtable > V::kVtableHigh) return RefreshResult::kInvalidEntity;

  // These variables live outside the guarded lambda so that the code after a fault can still see
  // the step reached and the occupants to restore.
  const char* step = "enter";
  std::vector<Occupant> occupants;
  bool seated = false;
  RefreshResult result = RefreshResult::kRefreshed;
  bool someone = false;
  uint32_t vehicleClass = 0;
  std::optional<VehicleClassRoutines> routines;
  std::vector<float> oldZ;
  const bool ok = RunGuarded([&] {
    someone = ReadGame<uint32_t>(vehicle + V::kDriver) != 0;
    for (uint32_t i = 0; i < V::kPassengerSlots && !someone; ++i)
      someone = ReadGame<uint32_t>(vehicle + V::kPassengers + 4 * i) != 0;
    bool moving = false;
    for (uint32_t i = 0; i < 3; ++i) moving = moving || ReadGame<uint8_t>(vehicle + V::kGettingInOut + i) != 0;
    // ReskinOccupied() permits seated occupants, but someone getting in or out blocks the refresh
    // regardless of it.
    if ((someone && !ReskinOccupied()) || moving) {
      result = RefreshResult::kOccupied;
      return;
    }
    vehicleClass = ReadGame<uint32_t>(vehicle + V::kClass);
    routines = ClassRoutines(vehicleClass);
    if (!routines) {
      result = RefreshResult::kUnsupportedClass;
      return;
    }
    // The last of the refusals. They all come before the first write to the vehicle, so a refused
    // one keeps its old model and occupants.
    if (!rw_.EnsureModelLoaded(static_cast<uint32_t>(newModel)) ||
        !clones_.CloneModelUsable(static_cast<uint32_t>(newModel))) {
      result = RefreshResult::kModelNotLoaded;
      return;
    }
    // Must be read before the model changes, since the heights are looked up through the vehicle's
    // current model id.
    oldZ = StartZs(ReadGame<uint16_t>(vehicle + A::kEntityModel));

    step = "DetachOccupants";
    occupants = DetachOccupants(vehicle);
    // Remembered separately because the list is cleared after a successful reattachment, while the
    // log lines still need the answer.
    seated = !occupants.empty();
    step = "Fix";
    if (routines->fix != 0) R::VehicleStep(routines->fix, step)(vehicle);
    step = "DeleteRwObject";
    // Takes the routine from the vehicle's own virtual table, four bytes per entry, so a class
    // with its own override gets the right one.
    const uint32_t deleteRw = ReadGame<uint32_t>(vtable + 4 * R::kVirtualDeleteRwObject);
    R::VehicleStep(deleteRw, step)(vehicle);
    if (routines->setModelWithNodes != 0) {
      step = "SetModelIndex(+nodes)";
      R::VehicleSetModel(routines->setModelWithNodes, step)(vehicle, newModel);
    } else {
      step = "SetModelIndex";
      R::kVehicleSetModel(vehicle, newModel);
      step = "SetupModelNodes";
      R::kSetupModelNodes(vehicle);
    }
    if (routines->setupSuspension != 0) {
      if (newModel > kLastStockVehicle) {
        step = "MarkSuspensionForRederivation";
        // Marking has to precede the two steps below, because the setup routine works from the
        // lines as they stand when it runs.
        lines_.MarkSuspensionForRederivation(static_cast<uint32_t>(newModel), kCloneLinesWindowMs);
      }
      step = "EnsureSuspensionLines";
      lines_.EnsureSuspensionLines(vehicle);
      step = "SetupSuspensionLines";
      R::VehicleStep(routines->setupSuspension, step)(vehicle);
    }
    step = "ReattachOccupants";
    ReattachOccupants(vehicle, occupants);
    occupants.clear();
  });
  if (!ok) {
    // Relinking runs under its own guard, since the vehicle that just faulted may fault again. The
    // result is kCrashed either way.
    if (seated) RunGuarded([&] { ReattachOccupants(vehicle, occupants); });
    LogF(kLogWrn, "RenderWare: RefreshVehicleInPlace crashed (SEH) at step '%s' - giving up%s", step,
         seated ? " (occupants re-linked)" : "");
    return RefreshResult::kCrashed;
  }
  if (result != RefreshResult::kRefreshed) return result;

  const auto bracket = BracketMap().find(newModel);
  // The bracket map gives the parent model of a clone id, and the special type is chosen by that
  // parent. Ids without an entry are skipped.
  if (bracket != BracketMap().end()) ApplyPlaneSpecial(vehicle, bracket->second);
  LogF(kLogInf, "RenderWare: refreshed live vehicle %p (class %d) in place -> model %d%s", qv::gta::AsPtr(vehicle),
       static_cast<int>(vehicleClass), newModel, seated ? " (occupants kept seated)" : "");
  if (!oldZ.empty()) {
    const std::vector<float> newZ = StartZs(newModel);
    if (!newZ.empty()) LogRideHeight(oldZ, newZ);
  }
  // Boats also have a combined model routine, so class 5 is excluded to leave the bike classes 9
  // and 10.
  if (routines->setModelWithNodes != 0 && vehicleClass != 5) VehicleDebugDump(vehicle, newModel);
  return RefreshResult::kRefreshed;
}

// Logs a comparison and changes nothing. The clump counts as ours when the model has one and it is
// the same clump recorded for that id, so art replaced since then shows as NO.
void VehicleRefresh::VerifyVehicleArt(uint32_t vehicle, int32_t expected) {
  const bool ok = RunGuarded([&] {
    const int32_t model = ReadGame<uint16_t>(vehicle + A::kEntityModel);
    const uint32_t object = ReadGame<uint32_t>(vehicle + 0x18);
    uint32_t clump = 0;
    rw_.GetModelArt(static_cast<uint32_t>(expected), &clump, nullptr);
    const auto it = rw_.OurClumps().find(expected);
    const bool ours = it != rw_.OurClumps().end() && clump != 0 && it->second == clump;
    LogF(kLogInf, "RenderWare: VERIFY veh model=%d (expected %d, %s) vehRwObject=%p modelClump=%p ourClump=%s", model,
         expected, model == expected ? "MATCH" : "*** MISMATCH ***", qv::gta::AsPtr(object), qv::gta::AsPtr(clump),
         ours ? "yes" : "*** NO ***");
  });
  if (!ok) LogF(kLogWrn, "RenderWare: VERIFY faulted reading the live vehicle");
}

// Returns true when an entry left the list, whether its art was destroyed or given up on. Entries
// still in use stay for a later pass.
bool VehicleRefresh::ReclaimPass(const ModelInUseProbe& probe) {
  bool removed = false;
  std::vector<ReclaimEntry>& list = rw_.ReclaimList();
  // The index advances only when an entry is kept. After an erase the next entry has moved into
  // the same position.
  for (size_t i = 0; i < list.size();) {
    ReclaimEntry& e = list[i];
    bool inUse = true;
    try {
      inUse = probe(e.modelId);
    } catch (...) {
      LogF(kLogWrn, "RenderWare: live-instance probe threw - assuming the model IS in use and refusing the apply");
      // Wrongly assuming use costs another try, whereas wrongly assuming the model is free would
      // destroy art that a live instance still draws.
      inUse = true;
    }
    if (inUse) {
      ++e.tries;
      // With a limit of 2 and a count starting at zero, the first busy pass keeps the entry and
      // the second drops it without destroying its art.
      if (e.tries < ReclaimTryLimit(e.modelId)) {
        ++i;
        continue;
      }
      LogF(kLogWrn, "RenderWare: reclaim of model %d gave up after %d tries - leaking old clump", e.modelId, e.tries);
    } else {
      const int rc = rw_.DestroyOldArt(e.rwObject, e.vehicleStructure);
      LogF(kLogInf, "RenderWare: reclaimed old clump/structure of model %d (rc=%d)", e.modelId, rc);
    }
    // The reference e no longer names this entry after the erase, so its fields must be used
    // before this point.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    removed = true;
  }
  return removed;
}

}  // namespace qv::assets::rw
