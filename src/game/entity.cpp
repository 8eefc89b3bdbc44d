#include "game/entity.h"

#include <array>
#include <cmath>

#include "game/game_access.h"
#include "game/game_layout.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;

// The tests below read through ReadValue, which answers false on a failed
// read: they run once or more a step for every actor, and a guarded body
// around each single read cost as much again as the read.
bool HasGameVtable(uint32_t object) {
  uint32_t vtable = 0;
  return qv::platform::Mem().ReadValue(object + L::kEntityVtable, vtable) && vtable >= L::kImageBegin &&
         vtable < L::kImageEnd;
}

namespace {

// The driver's seat and the passengers' lie side by side: one read, not nine.
static_assert(L::kVehiclePassengers == L::kVehicleDriver + 4);
using Seats = std::array<uint32_t, 1 + L::kVehiclePassengerCount>;

bool SeatsHold(const Seats& seats, uint32_t ped) {
  for (const uint32_t seat : seats)
    if (seat == ped) return true;
  return false;
}

}  // namespace

bool VehicleHoldsPed(uint32_t vehicle, uint32_t ped) { return SeatsHold(ReadGame<Seats>(vehicle + L::kVehicleDriver), ped); }

bool IsPedInVehicleSeat(uint32_t ped) {
  qv::platform::GameMemory& mem = qv::platform::Mem();
  uint32_t vehicle = 0;
  Seats seats{};
  return ped != 0 && mem.ReadValue(ped + L::kPedVehicle, vehicle) && IsValidEntity(vehicle) &&
         mem.ReadValue(vehicle + L::kVehicleDriver, seats) && SeatsHold(seats, ped);
}

bool TryReadEntityPosition(uint32_t entity, GameVector* out) {
  // One layer for both reads: nothing opens or closes a copy between them.
  qv::platform::GameMemory& mem = qv::platform::Mem();
  uint32_t matrix = 0;
  return mem.ReadValue(entity + L::kEntityMatrix, matrix) &&
         mem.ReadValue(matrix != 0 ? matrix + L::kMatrixPos : entity + L::kEntityPlacement, *out);
}

GameVector ReadEntityPosition(uint32_t entity) {
  GameVector p;
  if (!TryReadEntityPosition(entity, &p)) throw GameAccessFault{};
  return p;
}

float ReadEntityHeading(uint32_t entity) {
  const uint32_t matrix = ReadGame<uint32_t>(entity + L::kEntityMatrix);
  if (!matrix) return 0.f;
  const float fx = ReadGame<float>(matrix + L::kMatrixForward);
  const float fy = ReadGame<float>(matrix + L::kMatrixForward + 4);
  return std::atan2(fy, fx);
}

}  // namespace qv::gta
