/*
 * Follows the local ped to its vehicle, if any, and reduces that object's velocity to one finite
 * number, keeping nothing between calls.
 */
#include "overlay/hud/hud_speedometer.h"

#include <cmath>
#include <cstdint>

#include "game/entity.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/game_types.h"
#include "platform/game_memory.h"

namespace qv::overlay {

float ReadLocalMoveSpeed() {
  uint32_t ped = 0;
  if (!gta::routines::kFindPlayerPed.CallGuarded(&ped, -1) || !gta::IsValidEntity(ped)) return 0.0f;
  // Stays the ped when the vehicle read or check fails.
  uint32_t body = ped;
  uint32_t vehicle = 0;
  // A stale or foreign pointer in the vehicle field is not followed.
  if (platform::Mem().ReadValue(ped + gta::layout::kPedVehicle, vehicle) && vehicle != 0 &&
      gta::IsValidEntity(vehicle))
    body = vehicle;
  gta::GameVector v;
  if (!platform::Mem().ReadValue(body + gta::layout::kPhysicalMoveSpeed, v)) return 0.0f;
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A NaN component or overflowing squares give 0; (3, 4, 0) gives 5.
  return std::isfinite(length) ? length : 0.0f;
}

}  // namespace qv::overlay
