#pragma once
// The queued form of an APPLY and the vehicle bookkeeping records of the
// apply pipeline.
#include <cstdint>
#include <string>

namespace qv::assets {

struct ApplyRequest {
  uint8_t mode = 0;        // 0 GLOBAL, 1 INSTANCE
  uint8_t entityKind = 0;  // 0 vehicle, 1 object, 2 player skin, 3 weapon of player
  uint32_t target = 0;
  int32_t modelHint = 0;
  std::string dffPath, txdPath, colPath;
  uint32_t attempts = 0;
  uint32_t notBeforeTick = 0;
  bool parked = false;
};

struct SettleEntry {
  uint16_t vehicleId;
  int32_t clone;
};
struct DeferredReskin {
  uint16_t vehicleId;
  int32_t model;
  int32_t attempts;
};
struct RecentRebuild {
  int32_t clone;
  uint32_t tick;
};

// Vehicle models whose special behaviour keys on the model id.
inline constexpr int32_t kSpecialVehicleModels[] = {403, 406, 407, 416, 420, 427, 432, 433, 438, 443,
                                                    476, 486, 490, 511, 513, 514, 515, 520, 524, 525,
                                                    528, 530, 531, 564, 592, 596, 597, 598, 599, 601};
constexpr bool IsSpecialVehicleModel(int32_t model) {
  for (int32_t m : kSpecialVehicleModels)
    if (m == model) return true;
  return false;
}

inline constexpr uint32_t kApplyRetryMs = 500;
inline constexpr uint32_t kApplyMaxAttempts = 120;
inline constexpr uint32_t kRepeatRebuildMs = 1500;
inline constexpr int32_t kDeferredOccupiedLimit = 1200;
inline constexpr int32_t kDeferredNotLoadedLimit = 40;
inline constexpr int kDeferredEveryFrames = 30;
inline constexpr uint32_t kReclaimSoonMs = 200, kReclaimIdleMs = 3000;
inline constexpr uint64_t kApplyReserveBytes = 100663296;  // 96 MB kept free
inline constexpr uint16_t kMaxVehicleId = 1999;          // SA:MP's vehicle ids
inline constexpr uint16_t kMaxObservedVehicleId = 2000;  // the WorldVehicleAdd observer's bound

}  // namespace qv::assets
