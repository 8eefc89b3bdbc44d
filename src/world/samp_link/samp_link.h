#pragma once
// What the vehicle and ped code of this layer needs from SA:MP's pools, as a
// small table of functions: tests hand in fakes, production binds the pool
// reader (samp_link_instance.cpp).
#include <cstdint>

namespace qv::gta {

inline constexpr uint32_t kSampVehicleSlots = 2000;
inline constexpr uint16_t kSampPlayerSlots = 1004;

struct SampLink {
  // The game vehicle of a SA:MP vehicle id, 0 when none.
  uint32_t (*getVehiclePtr)(uint16_t vehicleId);
  // Fills all 2000 slots (0 where no vehicle) and returns how many are set.
  uint32_t (*snapshotVehicles)(uint32_t* out2000);
  // The game ped of a remote SA:MP player id (listed slot, entry read
  // guarded), 0 when none.
  uint32_t (*remotePlayerPed)(uint16_t playerId);
};

const SampLink& ProductionSampLink();

}  // namespace qv::gta
