#include "game/entity.h"

#include <array>
#include <cmath>
#include <cstring>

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
  return qv::platform::Mem().ReadValueInline(object + L::kEntityVtable, vtable) && vtable >= L::kImageBegin &&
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

bool VehicleHoldsPed(uint32_t vehicle, uint32_t ped) { return SeatsHold(ReadGameInline<Seats>(vehicle + L::kVehicleDriver), ped); }

// The seats no view holds, out of line: their copy is the only local array a
// seat test needs, and the stack protector checks every call of a function
// holding one.
namespace {
[[gnu::noinline]] bool SeatsBelowHold(qv::platform::GameMemory& mem, uint32_t vehicle, uint32_t ped) {
  Seats seats{};
  return mem.ReadValueInline(vehicle + L::kVehicleDriver, seats) && SeatsHold(seats, ped);
}
}  // namespace

bool IsPedInVehicleSeat(uint32_t ped) {
  qv::platform::GameMemory& mem = qv::platform::Mem();
  uint32_t vehicle = 0;
  if (ped == 0 || !mem.ReadValueInline(ped + L::kPedVehicle, vehicle) || !IsValidEntity(vehicle)) return false;
  // Read in place where a view holds them (most steps: the vehicle's copy).
  if (const uint8_t* held = mem.Held(vehicle + L::kVehicleDriver, sizeof(Seats))) {
    for (uint32_t k = 0; k < std::tuple_size_v<Seats>; ++k) {
      uint32_t seat;
      std::memcpy(&seat, held + 4 * k, 4);
      if (seat == ped) return true;
    }
    return false;
  }
  return SeatsBelowHold(mem, vehicle, ped);
}

bool TryReadEntityPosition(uint32_t entity, GameVector* out) {
  // One layer for both reads: nothing opens or closes a copy between them.
  qv::platform::GameMemory& mem = qv::platform::Mem();
  uint32_t matrix = 0;
  return mem.ReadValueInline(entity + L::kEntityMatrix, matrix) &&
         mem.ReadValueInline(matrix != 0 ? matrix + L::kMatrixPos : entity + L::kEntityPlacement, *out);
}

GameVector ReadEntityPosition(uint32_t entity) {
  GameVector p;
  if (!TryReadEntityPosition(entity, &p)) throw GameAccessFault{};
  return p;
}

float ReadEntityHeading(uint32_t entity) {
  const uint32_t matrix = ReadGameInline<uint32_t>(entity + L::kEntityMatrix);
  if (!matrix) return 0.f;
  const float fx = ReadGameInline<float>(matrix + L::kMatrixForward);
  const float fy = ReadGameInline<float>(matrix + L::kMatrixForward + 4);
  return std::atan2(fy, fx);
}

}  // namespace qv::gta
