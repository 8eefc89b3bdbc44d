#include "game/entity.h"

#include <array>
#include <cmath>

#include "game/game_access.h"
#include "game/game_layout.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;

bool IsValidEntity(uint32_t object) {
  if (object == 0) return false;
  bool valid = false;
  AccessGame([&] {
    const uint32_t vtable = ReadGame<uint32_t>(object + L::kEntityVtable);
    valid = vtable >= L::kImageBegin && vtable < L::kImageEnd;
  });
  return valid;
}

bool VehicleHoldsPed(uint32_t vehicle, uint32_t ped) {
  // The driver's seat and the passengers' lie side by side: one read, not nine.
  static_assert(L::kVehiclePassengers == L::kVehicleDriver + 4);
  const auto seats = ReadGame<std::array<uint32_t, 1 + L::kVehiclePassengerCount>>(vehicle + L::kVehicleDriver);
  for (const uint32_t seat : seats)
    if (seat == ped) return true;
  return false;
}

bool IsPedInVehicleSeat(uint32_t ped) {
  if (ped == 0) return false;
  bool seated = false;
  AccessGame([&] {
    const uint32_t vehicle = ReadGame<uint32_t>(ped + L::kPedVehicle);
    seated = IsValidEntity(vehicle) && VehicleHoldsPed(vehicle, ped);
  });
  return seated;
}

GameVector ReadEntityPosition(uint32_t entity) {
  qv::platform::GameMemory& mem = qv::platform::Mem();
  const uint32_t matrix = ReadGameFrom<uint32_t>(mem, entity + L::kEntityMatrix);
  return ReadGameFrom<GameVector>(mem, matrix ? matrix + L::kMatrixPos : entity + L::kEntityPlacement);
}

float ReadEntityHeading(uint32_t entity) {
  const uint32_t matrix = ReadGame<uint32_t>(entity + L::kEntityMatrix);
  if (!matrix) return 0.f;
  const float fx = ReadGame<float>(matrix + L::kMatrixForward);
  const float fy = ReadGame<float>(matrix + L::kMatrixForward + 4);
  return std::atan2(fy, fx);
}

}  // namespace qv::gta
