// Channel #0 vehicle orders: enter, exit, drive to a point. The handlers
// record the order; the frame step carries it out.
#include "world/actors/actor_game.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_names.h"
#include "world/actors/actor_order_names.h"
#include "world/actors/actor_vehicles.h"
#include "world/actors/actor_wire.h"
#include "game/ped_accessors.h"
#include "world/actors/ped_routines.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/vehicle_orders.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogInf;
using qv::platform::Mem;

namespace {

constexpr uint8_t kMaxSeat = 8;  // driver 0, passengers 1..8: the game's seat slots

// Callers test the result for 0, which covers both kNoId and an entity that fails the validity
// check.
uint32_t CommandVehicle(uint16_t id) {
  if (id == kNoId) return 0;
  const uint32_t v = Links().vehiclePtr(id);
  return IsValidEntity(v) ? v : 0;
}

}  // namespace

// Binds the vehicle and seat in the record even when no ped or vehicle is there yet, so that
// ApplyActorState can seat the ped later. An entry is queued through enterPending just for a live
// ped that is not yet in that vehicle.
void ActorManager::OnQvActorEnterVehicle(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto vehicleId = w.Get<uint16_t>();
  const auto seat = w.Get<uint8_t>();
  // The reads are checked before any state changes, so a truncated message leaves the record as it
  // was.
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kEnterVehicle, actor, 3);
  if (!rp) return;
  if (seat > kMaxSeat) return LogDroppedOrder(names::kEnterVehicle, actor, names::kSeatOutOfRange);
  ActorState& r = *rp;
  // A baseline from another vehicle would pass for damage: 1000 in the old one and 700 in the new
  // would look like a loss of 300.
  if (vehicleId != r.vehicleId) r.vehicleHpKnown = 0;
  r.vehicleId = vehicleId;
  r.seat = seat;
  r.exitPending = r.exiting = 0;
  r.exitVehicleId = kNoId;
  r.exitTask = 0;
  r.enterTick = 0;  // a new order starts its own clock
  ActorLog(kLogInf, "ActorManager: EnterVehicle actor=%u vehicle=%u", actor, vehicleId);
  const uint32_t vehicle = CommandVehicle(vehicleId);
  if (!IsValidEntity(r.ped) || vehicle == 0) return;
  if (IsPedInThisVehicle(r.ped, vehicle)) {
    ActorLog(kLogInf, "ActorManager: EnterVehicle actor=%u already seated, skip", actor);
    return;
  }
  // A ped still sitting in another vehicle is detached first, without animation, because the entry
  // starts on foot.
  const uint32_t current = Mem().ReadOr<uint32_t>(r.ped + L::kPedVehicle, 0);
  if (current != vehicle && IsPedInThisVehicle(r.ped, current))
    qv::platform::RunGuarded([&] { DetachPedFromVehicle(r.ped, current); });
  r.enterPending = 1;
}

// Unbinds the vehicle at once and leaves the rest to the exit step. With vehicleId cleared,
// DriverBlock finds no vehicle and cannot put the ped back into the seat while it climbs out.
void ActorManager::OnQvActorExitVehicle(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kExitVehicle, actor, 3);
  if (!rp) return;
  ActorState& r = *rp;
  const uint16_t old = r.vehicleId;
  const uint32_t vehicle = CommandVehicle(old);
  r.vehicleId = kNoId;
  r.seat = 0;
  r.driving = 0;
  r.posSync = 0;
  r.vehicleHpKnown = 0;
  r.exiting = 0;
  r.exitTask = 0;
  r.enterPending = r.entering = 0;
  r.enterTick = 0;
  if (!IsValidEntity(r.ped)) {
    r.exitPending = 0;
    r.exitVehicleId = kNoId;
    return;
  }
  r.exitPending = 1;
  r.exitVehicleId = old;
  r.exitStartTick = qv::platform::Os().TickCount();
  ActorLog(kLogInf, "ActorManager: ExitVehicle actor=%u queued (veh=%u CVeh=%p)", actor, old, AsPtr(vehicle));
}

void ActorManager::OnQvActorDriveTo(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto vehicleId = w.Get<uint16_t>();
  float f[4];  // x, y, z, speed
  w.Floats(f, 4);
  const auto mode = w.Get<uint8_t>();
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kDriveTo, actor, 3);
  if (!rp) return;
  // Tested before the record is touched, so a refused order leaves an earlier drive running.
  if (!IsFiniteF(f[0]) || !IsFiniteF(f[1]) || !IsFiniteF(f[2]) || !InWorld(f[0], f[1], f[2]) || !IsFiniteF(f[3]))
    return LogDroppedOrder(names::kDriveTo, actor, names::kBadValue);
  ActorState& r = *rp;
  if (vehicleId != r.vehicleId) r.vehicleHpKnown = 0;
  r.vehicleId = vehicleId;
  r.driveTarget[0] = f[0];
  r.driveTarget[1] = f[1];
  r.driveTarget[2] = f[2];
  r.driveSpeed = f[3];
  r.driveMode = mode;
  r.driving = 1;
  // Ends the standing phase, including at-rest repeats left over from the last arrival.
  r.syncAtRest = 0;
  r.atRestRepeats = 0;
  // The order is already stored at this point. Starting it here needs a bound ped, SELF authority
  // and a vehicle above 1 health; otherwise the driver block picks it up from the record in a
  // later frame.
  if (r.ped == 0 || r.authority != ActorAuthority::kSelf) return;
  const uint32_t vehicle = CommandVehicle(vehicleId);
  if (vehicle == 0 || ReadVehicleHealth(vehicle) <= 1.0f) return;
  qv::platform::RunGuarded([&] { ApplyDriveToPoint(r.ped, DriveStyleFor(mode), f[0], f[1], f[2], f[3]); });
}

}  // namespace qv::gta
