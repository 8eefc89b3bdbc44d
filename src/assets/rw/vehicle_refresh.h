#pragma once
// Live vehicles rebuilt in place on a new model id (the game's own per-class
// routines in a fixed order, occupants lifted out and put back), the check
// that a vehicle wears the expected art, and the reclaim of replaced clumps
// once nothing draws them. Game thread only.
#include <cstdint>
#include <functional>
#include <optional>

#include "assets/rw/clone_models.h"
#include "assets/rw/rw_layer.h"
#include "assets/rw/suspension_lines.h"

namespace qv::assets::rw {

enum class RefreshResult : uint8_t {
  kRefreshed = 0,
  kOccupied = 1,
  kModelNotLoaded = 2,
  kUnsupportedClass = 3,
  kInvalidEntity = 4,
  kCrashed = 5,
};
const char* RefreshResultName(RefreshResult r);

namespace VehicleLayout {
inline constexpr uint32_t kDriver = 0x460;
inline constexpr uint32_t kPassengers = 0x464;  // eight slots
inline constexpr uint32_t kPassengerSlots = 8;
inline constexpr uint32_t kGettingInOut = 0x485;  // three bytes
inline constexpr uint32_t kClass = 0x590;
inline constexpr uint32_t kBikeNodes = 0x5A0;  // node n at +4n, n = 1..9
inline constexpr uint32_t kPlaneSpecialType = 0x513;
inline constexpr uint32_t kPlaneSpecialValue = 0x86C;
inline constexpr uint32_t kPedVehicle = 0x58C;
inline constexpr uint32_t kPlaneSpecialSetting = 0x8D33C4;  // u16
inline constexpr uint32_t kVtableLow = 0x400000, kVtableHigh = 0xCFFFFF;
}  // namespace VehicleLayout

// Game routines of one vehicle class; 0: that step is skipped.
struct VehicleClassRoutines {
  uint32_t fix;
  uint32_t setupSuspension;
  uint32_t setModelWithNodes;
};
// Classes without a verified rebuild (trains and the unknown ones): nothing.
std::optional<VehicleClassRoutines> ClassRoutines(uint32_t vehicleClass);

// The plane special type a parent model gives its clones: {type, value}; type 0 none.
struct PlaneSpecial {
  uint8_t type = 0;
  uint16_t value = 0;
};
PlaneSpecial PlaneSpecialOf(int32_t parentModel, uint16_t setting);

// Reclaim tries before old art is leaked instead.
int ReclaimTryLimit(int32_t modelId);

using ModelInUseProbe = std::function<bool(int32_t modelId)>;

class VehicleRefresh {
 public:
  static VehicleRefresh& Instance();
  VehicleRefresh(RwLayer& rw, CloneModels& clones, SuspensionLines& lines) : rw_(rw), clones_(clones), lines_(lines) {}
  VehicleRefresh(const VehicleRefresh&) = delete;
  VehicleRefresh& operator=(const VehicleRefresh&) = delete;

  RefreshResult RefreshVehicleInPlace(uint32_t vehicle, int32_t newModelId);
  void VerifyVehicleArt(uint32_t vehicle, int32_t expectedModelId);
  void VehicleDebugDump(uint32_t vehicle, int32_t modelId);
  bool ReclaimPass(const ModelInUseProbe& probe);
  // Writes the parent's plane special type into a vehicle whose byte is still 0.
  void ApplyPlaneSpecial(uint32_t vehicle, int32_t parentModel);

  // Test seam: the debug-dump setting, otherwise read once from the settings.
  void SetDebugDump(bool on) { debug_ = on ? 1 : 0; }

 private:
  RwLayer& rw_;
  CloneModels& clones_;
  SuspensionLines& lines_;
  int debug_ = -1;  // -1: not read yet
};

}  // namespace qv::assets::rw
