/*
 * Carries out an actor's vehicle orders frame by frame: getting in and out, driving to a point,
 * standing still, and reporting damage and wrecks. The order handlers set pending flags; the enter
 * and exit steps consume them, try the game's animation first and fall back to direct seating or
 * ejection. The driver block then seats, holds or drives the vehicle bound in the record, and
 * keeps out of the way while an entry runs. Progress lives in ActorState, which stores vehicle
 * ids, so the pointer is looked up again in each step.
 */
#include "world/actors/actor_vehicles.h"

#include <algorithm>
#include <cmath>

#include "world/actors/actor_combat.h"
#include "world/actors/actor_game.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_position.h"
#include "world/actors/drive_path_step.h"
#include "world/actors/entity_copies.h"
#include "game/ped_accessors.h"
#include "world/actors/ped_blips.h"
#include "world/actors/ped_routines.h"
#include "world/actors/ped_text.h"
#include "world/actors/plugin_ped_list.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/script_command.h"
#include "game/task_pool.h"
#include "game/vehicle_orders.h"
#include "game/walk_orders.h"
#include "game/world_queries.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

constexpr uint16_t kOpLeaveCar = 0x05CD;
constexpr uint16_t kOpEjectClean = 0x09C9;
constexpr uint32_t kExitProbeAfterMs = 300;
constexpr int32_t kEnterWalkMove = 6;
constexpr float kEnterWalkRadius = 0.5f;
constexpr int32_t kVehicleAtRestRepeats = 4;
constexpr uint32_t kDriveDebugEveryFrames = 50;
constexpr uint32_t kHeldLogEveryFrames = 120;
constexpr int32_t kCarDriveSlot = 2;
constexpr uint8_t kHeldFlag = 0x10;

// The pointer is meant for the current step; the record keeps the id, because the entity can be
// gone by the next frame.
uint32_t LiveVehicle(uint16_t id) {
  if (id == kNoId) return 0;
  const uint32_t v = Links().vehiclePtr(id);
  return IsValidEntity(v) ? v : 0;
}

// A failed read gives -1, which does not count as animationless, so the animation is still tried.
int32_t VehicleClass(uint32_t vehicle) { return Mem().ReadOrInline<int32_t>(vehicle + L::kVehicleClass, -1); }

GameVector VehiclePositionOf(uint32_t entity) {
  GameVector p;
  EntityPosition(entity, &p);
  return p;
}

// Callers take 0 as "no handle"; ref starts there so that a call yielding nothing reads the same
// way.
int32_t PedRef(uint32_t ped) {
  int32_t ref = 0;
  routines::kGetPedRef.CallGuarded(&ref, ped);
  return ref;
}

int32_t VehicleRef(uint32_t vehicle) {
  int32_t ref = 0;
  routines::kGetVehicleRef.CallGuarded(&ref, vehicle);
  return ref;
}

// The get-out animation through the game's script; false when it cannot run.
bool ApplyLeaveCarTask(uint32_t ped, uint32_t vehicle) {
  const int32_t pedRef = PedRef(ped), vehRef = VehicleRef(vehicle);
  if (pedRef == 0 || vehRef == 0) {
    ActorLog(kLogWrn, "GTA: ApplyLeaveCarTask - no script handle (ped=%p ref=%d, veh=%p ref=%d)", AsPtr(ped), pedRef,
             AsPtr(vehicle), vehRef);
    return false;
  }
  const int32_t values[2] = {pedRef, vehRef};
  if (!RunScriptCommand(kOpLeaveCar, values, 2, nullptr, "LeaveCar")) return false;
  ActorLog(kLogInf, "GTA: LeaveCar via opcode 05CD ped=%p(ref %d) veh=%p(ref %d)", AsPtr(ped), pedRef, AsPtr(vehicle),
           vehRef);
  return true;
}

bool EnterCar(uint32_t ped, uint32_t vehicle, uint8_t seat) {
  bool ok = false;
  RunGuarded([&] { ok = ApplyEnterCarTask(ped, vehicle, seat); });
  return ok;
}

// Gives the ped the vehicle's orientation, so it turns and tilts along with it. The position row
// is left alone, and nothing is written when either entity has no matrix.
void CopyVehicleRows(uint32_t vehicle, uint32_t ped) {
  RunGuarded([&] {
    const uint32_t vm = ReadGameInline<uint32_t>(vehicle + L::kEntityMatrix);
    const uint32_t pm = ReadGameInline<uint32_t>(ped + L::kEntityMatrix);
    if (vm == 0 || pm == 0) return;
    for (uint32_t row : {L::kMatrixRight, L::kMatrixForward, L::kMatrixUp})
      WriteGame(pm + row, ReadGameInline<GameVector>(vm + row));
  });
}

// The send command is set just for this message and put back to -1 afterwards. The same id also
// leads the payload, which the callers write.
void SendVehicleEvent(RakNet::BitStream& message, uint8_t command) {
  ActorLinks& links = Links();
  links.setSendCommand(command);
  links.sendRpc(kClientEventRpcId, &message);
  links.setSendCommand(-1);
}

void SendVehicleWrecked(uint16_t actor) {
  RakNet::BitStream bs;
  bs.Write(kEventVehicleWrecked);
  bs.Write(actor);
  bs.Write(uint8_t{1});
  SendVehicleEvent(bs, kEventVehicleWrecked);
}

// The field order is the wire format: event id, actor, health left, health lost since the
// baseline.
void SendVehicleDamaged(uint16_t actor, float health, float lost) {
  RakNet::BitStream bs;
  bs.Write(kEventVehicleDamaged);
  bs.Write(actor);
  bs.Write(health);
  bs.Write(lost);
  SendVehicleEvent(bs, kEventVehicleDamaged);
}

// Seats the ped at once; the entry ends here.
bool DirectSeat(ActorState& r, uint32_t vehicle, float d2, int32_t vehicleClass) {
  SeatPedDirect(r.ped, vehicle, r.seat);
  r.enterWalkLogTick = 0;
  r.enterWalkLogDistance = 0.f;
  ActorLog(kLogInf, "ActorManager: SetPedInCarDirect actor=%u veh=%u seat=%u CVeh=%p (no animation, dist=%.0f class=%d)",
           r.id, r.vehicleId, r.seat, AsPtr(vehicle), std::sqrt(d2), vehicleClass);
  r.entering = 0;
  r.enterTick = 0;  // a later order must not inherit this entry's clock
  return false;
}

// Works off a pending entry. A distant ped is sent walking and the order stays pending, so this
// runs again next frame; a near one starts the get-in animation; whatever cannot be animated goes
// to DirectSeat. Returns true while the entry is still under way.
bool StartEnter(ActorState& r, uint32_t vehicle, uint32_t now) {
  r.enterPending = 0;
  if (IsPedInThisVehicle(r.ped, vehicle)) {
    r.enterTick = 0;
    return false;
  }
  const GameVector pedPos = VehiclePositionOf(r.ped), vehPos = VehiclePositionOf(vehicle);
  const float d2 = Dist2(pedPos, vehPos);
  const int32_t cls = VehicleClass(vehicle);
  // At 1 health or less the vehicle counts as a wreck, and the ped is seated without walking or
  // animation.
  const bool animated = !IsAnimationlessVehicleClass(cls) && ReadVehicleHealth(vehicle) > 1.0f;
  if (d2 > kEnterWalkFrom2 && animated) {
    // The clock starts on the first distant frame and repeated walk orders do not restart it. A
    // ped that cannot find its way is therefore seated directly once kEnterGiveUpMs has passed in
    // total.
    if (r.enterTick == 0) r.enterTick = now;
    if (now - r.enterTick >= kEnterGiveUpMs) return DirectSeat(r, vehicle, d2, cls);
    const float distance = std::sqrt(d2);
    bool order = false;
    if (r.enterWalkLogTick == 0) {
      order = true;
    } else if (now - r.enterWalkLogTick > kEnterWalkRecheckMs) {
      // Repeats the walk order when too little ground was gained since the last check. If the
      // required progress were 1 m, going from 20 m to 17 m would keep the order, while 20 m to
      // 19.5 m would repeat it. The negated comparison also repeats it when a distance is NaN.
      order = !(r.enterWalkLogDistance - distance >= kEnterWalkProgress);
      r.enterWalkLogTick = now;
      r.enterWalkLogDistance = distance;
    }
    if (order) {
      r.enterWalkLogTick = now;
      r.enterWalkLogDistance = distance;
      RunGuarded([&] { ApplyActorWalkTo(r.ped, kEnterWalkMove, vehPos.x, vehPos.y, vehPos.z, kEnterWalkRadius); });
      ActorLog(kLogInf, "ActorManager: EnterVehicle actor=%u %.0f m from veh=%u - walking there first", r.id, distance,
               r.vehicleId);
    }
    // The flag was cleared at the top; setting it again brings the next frame back here.
    r.enterPending = 1;
    return true;
  }
  // EnterCar comes last because it has an effect: it runs just when the other conditions hold, and
  // if it fails the ped is seated directly below.
  if (d2 <= kEnterWalkFrom2 && animated && EnterCar(r.ped, vehicle, r.seat)) {
    r.entering = 1;
    // Restarts the clock, so time spent walking is not taken from the animation's allowance.
    r.enterTick = now;
    ActorLog(kLogInf, "ActorManager: EnterVehicle actor=%u veh=%u seat=%u class=%d get-in animation started", r.id,
             r.vehicleId, r.seat, cls);
    return true;
  }
  return DirectSeat(r, vehicle, d2, cls);
}

// Keeps a vehicle standing by clearing the autopilot and pressing the brake again on each held
// frame. DriverBlock has to release the brake before a drive.
void HoldVehicle(ActorState& r, uint32_t vehicle, const ActorFrame& f) {
  ClearAutopilot(vehicle);
  SetPedals(vehicle, 0.f, 1.0f);
  HeldAtRestRepeats(r, vehicle, f);
}

// One frame of a drive this client simulates. On the way it keeps the autopilot and the driver's
// task going and reports at the interval; on arrival it stops the vehicle and ends the order.
void SelfDriveTo(ActorState& r, uint32_t vehicle, bool pedValid, ActorFrame& f) {
  const GameVector p = VehiclePositionOf(vehicle);
  const float dx = r.driveTarget[0] - p.x, dy = r.driveTarget[1] - p.y;
  // Squared distance in x and y, so a difference in height does not prevent arrival: a target 3
  // and 4 units off gives 25 to compare with kDriveArrived2.
  if (dx * dx + dy * dy >= kDriveArrived2) {
    routines::kVehicleDriveReset.CallGuarded<void>(nullptr, vehicle);
    // The order is given again just when the mission reads 0, so a running drive is not restarted
    // each frame. A failed read gives 1 and leaves the autopilot alone.
    if (Mem().ReadOrInline<uint8_t>(vehicle + L::kVehicleAutopilotMission, 1) == 0) {
      const GameVector target = Vec(r.driveTarget);
      routines::kDriveToCoors.CallGuarded<uint8_t>(nullptr, vehicle, target, DriveStyleFor(r.driveMode), 0);
      // The game field is one byte, so 300 is limited to 255, 12.7 is cut to 12, and a negative or
      // non-finite speed becomes 0.
      const float speed = IsFiniteF(r.driveSpeed) ? std::clamp(r.driveSpeed, 0.f, 255.f) : 0.f;
      Mem().WriteValue<uint8_t>(vehicle + L::kVehicleCruiseSpeed, static_cast<uint8_t>(speed));
    }
    if (pedValid) {
      const uint32_t manager = PedTaskManager(r.ped);
      // A missing manager or a failed read counts as an occupied slot (1), so the task is given
      // just when the slot is known to be empty.
      const uint32_t slot2 = manager ? Mem().ReadOrInline<uint32_t>(manager + L::kTaskManagerPrimary + 4 * kCarDriveSlot, 1) : 1;
      if (slot2 == 0) RunGuarded([&] { ApplyCarDriveTask(r.ped, vehicle); });
    }
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 it gives 32.
    if (f.now - r.lastReportTick >= f.reportInterval) {
      r.lastReportTick = f.now;
      SendVehiclePositionReport(r.id, vehicle, false);
    }
    return;
  }
  // Clearing this sends the next frame to HoldVehicle. The at-rest report goes out now instead of
  // waiting for the interval, and atRestRepeats arms the further ones sent while the vehicle is
  // held.
  r.driving = 0;
  ClearAutopilot(vehicle);
  WriteMoveSpeed(vehicle, GameVector{});
  SetPedals(vehicle, 0.f, 1.0f);
  r.lastReportTick = f.now;
  SendVehiclePositionReport(r.id, vehicle, true);
  r.atRestRepeats = kArrivedAtRestRepeats;
  ActorLog(kLogInf, "GTA: VehicleActor arrived dest=(%.1f,%.1f) pos=(%.1f,%.1f)", r.driveTarget[0], r.driveTarget[1],
           p.x, p.y);
}

}  // namespace

// Entry and exit both ask this: for these classes the ped is seated or ejected directly.
bool IsAnimationlessVehicleClass(int32_t c) { return c == 3 || c == 4 || c == 6 || c == 7 || c == 8 || c == 11; }

// Mode 1 gives style 3 and mode 2 gives 4; any other value, 0 included, gives 2, so an unknown
// mode from the wire still yields a style.
int32_t DriveStyleFor(uint8_t driveMode) { return driveMode == 1 ? 3 : driveMode == 2 ? 4 : 2; }

// Puts the ped in the seat without animation. The last argument sets the driver apart: 1 for seat
// 0, otherwise 0.
void SeatPedDirect(uint32_t ped, uint32_t vehicle, uint8_t seat) {
  routines::kSetPedInCar.CallGuarded<void>(nullptr, ped, vehicle, static_cast<int32_t>(seat), seat == 0 ? 1 : 0);
}

// Makes the actor's ped match its record: blip, seat, weapon and drive order. A half-done entry or
// exit is dropped, and a ped on foot with a live bound vehicle is seated directly instead.
void ApplyActorState(ActorState& r) {
  if (r.ped == 0) return;
  PluginPedList::Instance().Add(r.ped);
  if (r.hasMarker) {
    // The old blip has to go before its id is overwritten, since the record holds the id needed to
    // remove it.
    RemoveBlip(r.blip);
    r.blip = CreateActorBlip(r.ped, r.markerColour, static_cast<int32_t>(r.markerSprite),
                             static_cast<int32_t>(r.markerDisplay));
    if (r.blip == kNoBlip)
      ActorLog(kLogWrn, "ActorManager: radar blip for actor=%u failed (blip slots full?)", r.id);
  }
  GameVector p;
  if (EntityPosition(r.ped, &p)) Store(r.lastReportedPos, p);
  r.enterPending = r.entering = 0;
  r.exitPending = r.exiting = 0;
  r.exitTask = 0;
  r.exitVehicleId = kNoId;
  const uint32_t vehicle = LiveVehicle(r.vehicleId);
  // A failed read gives 1 and counts as already in a vehicle, so the ped is seated just when it is
  // known to be on foot.
  if (vehicle && ReadVehicleHealth(vehicle) > 1.0f && Mem().ReadOrInline<uint32_t>(r.ped + L::kPedVehicle, 1) == 0) {
    SeatPedDirect(r.ped, vehicle, r.seat);
    ActorLog(kLogInf, "ActorManager: ApplyState SetPedInCar actor=%u veh=%u CVeh=%p", r.id, r.vehicleId,
             AsPtr(vehicle));
  }
  if (r.weapon != 0) ApplyActorWeapon(r);
  if (r.driving && r.authority == ActorAuthority::kSelf)
    RunGuarded([&] {
      ApplyDriveToPoint(r.ped, DriveStyleFor(r.driveMode), r.driveTarget[0], r.driveTarget[1], r.driveTarget[2],
                        r.driveSpeed);
    });
  // The shooting and patrol orders themselves stay; clearing the progress marks lets them start
  // over on this ped.
  if (r.shooting) r.shootTaskTarget = 0;
  if (r.patrolActive && r.authority == ActorAuthority::kSelf) r.patrolWalking = 0;
}

// Out of line so the usual answer, no exit or entry, costs no frame set-up.
[[gnu::noinline]] static bool StepExitVehicle(ActorState& r, uint32_t now);
[[gnu::noinline]] static bool StepEnterVehicle(ActorState& r, uint32_t now);

bool UpdateExitVehicle(ActorState& r, uint32_t now) { return (r.exitPending || r.exiting) && StepExitVehicle(r, now); }

bool UpdateEnterVehicle(ActorState& r, uint32_t now) {
  return (r.enterPending || r.entering) && StepEnterVehicle(r, now);
}

// Runs an exit in two phases: a pending order starts the get-out animation or ejects the ped at
// once, and later frames wait until the ped is out or kExitAnimMs has passed. Returns true while
// the animation runs. The vehicle comes from exitVehicleId, as the exit order has already cleared
// vehicleId.
static bool StepExitVehicle(ActorState& r, uint32_t now) {
  if (!IsValidEntity(r.ped)) {
    r.exitPending = r.exiting = 0;
    r.exitTask = 0;
    r.exitVehicleId = kNoId;
    return false;
  }
  const uint32_t vehicle = LiveVehicle(r.exitVehicleId);
  if (r.exitPending) {
    r.exitPending = 0;
    const bool seated = vehicle && IsPedInThisVehicle(r.ped, vehicle);
    const float hp = vehicle ? ReadVehicleHealth(vehicle) : -1.f;
    const int32_t cls = vehicle ? VehicleClass(vehicle) : -1;
    // ApplyLeaveCarTask is tested last because it starts the animation; if it or an earlier
    // condition fails, the ped is ejected below.
    if (vehicle && !IsAnimationlessVehicleClass(cls) && seated && hp > 1.0f && ApplyLeaveCarTask(r.ped, vehicle)) {
      // The time limit counts from the start of the animation, not from the arrival of the order.
      r.exitStartTick = now;
      r.exiting = 1;
      r.exitProbeLogged = 0;
      r.exitTask = 0;
      ActorLog(kLogInf, "ActorManager: ExitVehicle actor=%u get-out animation started", r.id);
      return true;
    }
    ActorLog(kLogInf, "ActorManager: ExitVehicle actor=%u ejected (no animation) veh=%p seated=%d hp=%.0f class=%d",
             r.id, AsPtr(vehicle), vehicle ? (seated ? 1 : 0) : -1, hp, cls);
    Rows().ejectPedFromVehicleClean(r, vehicle);
    r.exiting = 0;
    r.exitTask = 0;
    r.exitVehicleId = kNoId;
    return false;
  }
  const bool seated = IsPedInThisVehicle(r.ped, vehicle);
  if (ActorManager::Instance().IsActorDebugEnabled() && !r.exitProbeLogged && now - r.exitStartTick > kExitProbeAfterMs) {
    r.exitProbeLogged = 1;
    char slots[176];
    FormatTaskSlots(r.ped, slots, sizeof slots);
    ActorLog(kLogInf, "ActorManager: ExitVehicle probe actor=%u seated=%d task=%p sub=%p %s", r.id, seated ? 1 : 0,
             AsPtr(r.exitTask), AsPtr(0), slots);
  }
  // A ped still seated past the limit is ejected and then goes through the same clean-up as one
  // that climbed out by itself.
  if (seated) {
    if (now - r.exitStartTick <= kExitAnimMs) return true;
    Rows().ejectPedFromVehicleClean(r, vehicle);
    ActorLog(kLogWrn, "ActorManager: ExitVehicle actor=%u anim timed out - hard eject", r.id);
  }
  if (IsValidEntity(r.ped)) RestorePedOnFoot(r.ped, GetPedMoveState(r.ped));
  r.exiting = 0;
  r.exitVehicleId = kNoId;
  r.exitTask = 0;
  GameVector p;
  if (EntityPosition(r.ped, &p)) {
    Store(r.lastReportedPos, p);
    Store(r.pos, p);
  }
  // Reports come from the simulating client, so just SELF arms the at-rest repeats that announce
  // where the ped now stands.
  if (r.authority == ActorAuthority::kSelf) {
    r.atRestPending = 1;
    r.atRestRepeats = kVehicleAtRestRepeats;
  }
  return false;
}

// Takes the ped out without animation, by one of three ways: clearing stale seat data when no
// vehicle can be found, the game's own eject command, or, if that cannot run, a manual detach
// beside the vehicle. A vehicle of 0 means the one the ped itself points to.
void EjectPedFromVehicleClean(ActorState& r, uint32_t vehicle) {
  const uint32_t ped = r.ped;
  if (!IsValidEntity(ped)) return;
  if (vehicle == 0) {
    const uint32_t own = Mem().ReadOrInline<uint32_t>(ped + L::kPedVehicle, 0);
    if (!IsValidEntity(own)) {
      RunGuarded([&] {
        // Clears bit 0 and keeps the other seven, so 0x83 becomes 0x82. The vehicle pointer is
        // zeroed with it, so the ped no longer refers to an entity that failed the validity check.
        WriteGame<uint8_t>(ped + L::kPedInVehicleByte, ReadGameInline<uint8_t>(ped + L::kPedInVehicleByte) & ~uint8_t{1});
        WriteGame<uint32_t>(ped + L::kPedVehicle, 0);
      });
      FlushPedTasks(ped);
      PedRestoreOnFootState(ped);
      return;
    }
    vehicle = own;
  }
  const int32_t pedRef = PedRef(ped), vehRef = VehicleRef(vehicle);
  if (pedRef == 0 || vehRef == 0) {
    ActorLog(kLogWrn, "GTA: EjectPedFromVehicleClean - no script handle (ped=%p ref=%d, veh=%p ref=%d)", AsPtr(ped),
             pedRef, AsPtr(vehicle), vehRef);
  } else {
    const int32_t values[2] = {pedRef, vehRef};
    if (RunScriptCommand(kOpEjectClean, values, 2, nullptr, "EjectClean")) {
      ActorLog(kLogInf, "GTA: clean eject via opcode 09C9 ped=%p(ref %d) veh=%p(ref %d)", AsPtr(ped), pedRef,
               AsPtr(vehicle), vehRef);
      GameVector p;
      if (EntityPosition(ped, &p)) Store(r.pos, p);
      return;
    }
  }
  RunGuarded([&] { DetachPedFromVehicle(ped, vehicle); });
  PedRestoreOnFootState(ped);
  GameVector v = VehiclePositionOf(vehicle);
  // Stands in as the sideways direction when the vehicle has no matrix or cannot be read.
  GameVector right{1.f, 0.f, 0.f};
  RunGuarded([&] {
    const uint32_t m = ReadGameInline<uint32_t>(vehicle + L::kEntityMatrix);
    if (m) right = ReadGameInline<GameVector>(m + L::kMatrixRight);
  });
  // Subtracting the right row puts the ped on the vehicle's left. If the offset were 2, a vehicle
  // at x = 10 with right (1,0,0) would give x = 8. The lift raises it above the vehicle's own
  // height.
  const GameVector at{v.x - kEjectSideOffset * right.x, v.y - kEjectSideOffset * right.y, v.z + kEjectLift};
  WriteEntityPosition(ped, at);
  WriteMoveSpeed(ped, GameVector{});
  Store(r.pos, at);
}

// Drops the entry when the ped or the vehicle is gone, passes a pending order to StartEnter, and
// otherwise watches the get-in animation until the ped is seated or kEnterGiveUpMs has passed.
// True means the entry is still running.
static bool StepEnterVehicle(ActorState& r, uint32_t now) {
  const uint32_t vehicle = LiveVehicle(r.vehicleId);
  if (!IsValidEntity(r.ped) || vehicle == 0) {
    r.enterPending = r.entering = 0;
    r.enterTick = 0;
    return false;
  }
  if (r.enterPending) return StartEnter(r, vehicle, now);
  if (IsPedInThisVehicle(r.ped, vehicle)) {
    r.entering = 0;
    r.enterTick = 0;
    return false;
  }
  if (now - r.enterTick <= kEnterGiveUpMs) return true;
  const float d2 = Dist2(VehiclePositionOf(r.ped), VehiclePositionOf(vehicle));
  // From this far a direct seat would be a visible jump, so the entry task is given again with a
  // fresh clock. This can recur at each time-out until the ped is close enough.
  if (d2 > kEnterReissueFrom2) {
    ActorLog(kLogWrn,
             "ActorManager: EnterVehicle actor=%u still %.1f m away - re-issuing instead of teleporting into the seat",
             r.id, std::sqrt(d2));
    EnterCar(r.ped, vehicle, r.seat);
    r.enterTick = now;
    return true;
  }
  SeatPedDirect(r.ped, vehicle, r.seat);
  r.entering = 0;
  r.enterTick = 0;
  ActorLog(kLogWrn, "ActorManager: EnterVehicle actor=%u anim timed out - direct seat", r.id);
  return false;
}

// Measures losses against a baseline that follows the health up, absorbs drops of up to 0.5, and
// otherwise moves just when a report is sent. If the reporting threshold were 50, a fall from 1000
// to 990 would send nothing, and a further fall to 940 would report 60 lost and make 940 the new
// baseline.
void ReportBoundVehicleDamage(ActorState& r, uint32_t vehicle, uint32_t now) {
  if (vehicle == 0) {
    r.vehicleHpKnown = 0;
    return;
  }
  float hp = 0.f;
  if (!Mem().ReadValueInline(vehicle + L::kVehicleHealth, hp) || !IsFiniteF(hp)) return;
  if (!r.vehicleHpKnown) {
    r.vehicleHpKnown = 1;
    r.vehicleHpBaseline = hp;
    return;
  }
  if (hp < r.vehicleHpBaseline - 0.5f) {
    const float lost = r.vehicleHpBaseline - hp;
    // A wreck needs no minimum loss but still keeps to the time gap. When the test fails the
    // baseline stays, so the loss is carried into a later report.
    if ((lost >= kDamageReportLoss || hp <= 1.0f) && now - r.lastDamageReportTick >= kDamageReportGapMs) {
      r.lastDamageReportTick = now;
      r.vehicleHpBaseline = hp;
      SendVehicleDamaged(r.id, hp, lost);
      ActorLog(kLogInf, "ActorManager: bound vehicle damaged actor=%u hp=%.0f lost=%.0f", r.id, hp, lost);
    }
    return;
  }
  r.vehicleHpBaseline = hp;
}

// One frame for an actor bound as driver, in a fixed order: route step, wreck and damage reports,
// seating, then holding or driving. The reports have to come before the early return for wrecks,
// or the final loss would not be sent.
void DriverBlock(ActorState& r, ActorFrame& f) {
  const uint32_t vehicle = LiveVehicle(r.vehicleId);
  const EntityCopies copies(vehicle, kVehicleStepSize, kVehicleStepGap);  // the block's many vehicle fields, one read
  const float hp = vehicle ? ReadVehicleHealth(vehicle) : -1.f;
  if (r.driving && f.frame % kDriveDebugEveryFrames == 0 && ActorManager::Instance().IsActorDebugEnabled()) {
    const GameVector p = vehicle ? VehiclePositionOf(vehicle) : GameVector{};
    const uint8_t status = vehicle ? Mem().ReadOrInline<uint8_t>(vehicle + L::kVehicleStatusByte, 0) >> 3 : 0;
    const uint8_t mission = vehicle ? Mem().ReadOrInline<uint8_t>(vehicle + L::kVehicleAutopilotMission, 0) : 0;
    ActorLog(kLogInf,
             "DriveDbg actor=%u veh=%s ped=%s auth=%d status=%u mission=%u hp=%.0f base=%.0f pos=(%.1f,%.1f) "
             "dest=(%.1f,%.1f)",
             r.id, vehicle ? "Y" : "N", IsValidEntity(r.ped) ? "Y" : "N", static_cast<int>(r.authority), status,
             mission, hp, r.vehicleHpKnown ? r.vehicleHpBaseline : -1.f, p.x, p.y, r.driveTarget[0], r.driveTarget[1]);
  }
  // The vehicle test is needed because hp is -1 without a vehicle and would otherwise pass as a
  // wreck.
  const bool wrecked = vehicle != 0 && hp <= 1.0f;
  if (r.routeSlot >= 0) StepDrivePath(r, f.now);

  if (vehicle && r.authority == ActorAuthority::kSelf) {
    // Sent once per wreck: the health has to climb past kWreckRearmHealth before another can be
    // reported.
    if (wrecked && !r.wreckReported) {
      r.wreckReported = 1;
      SendVehicleWrecked(r.id);
      ActorLog(kLogInf, "ActorManager: bound vehicle WRECKED - reported (actor=%u)", r.id);
    } else if (!wrecked && hp > kWreckRearmHealth && r.wreckReported) {
      r.wreckReported = 0;
    }
  }
  ReportBoundVehicleDamage(r, vehicle, f.now);

  const bool pedValid = IsValidEntity(r.ped);
  const bool entryRunning = r.entering || r.enterPending;
  // While an entry runs, the enter step is in charge of seating; doing it here would cut the walk
  // or the animation short.
  if (vehicle && !wrecked && !entryRunning && pedValid && !IsPedInThisVehicle(r.ped, vehicle))
    SeatPedDirect(r.ped, vehicle, r.seat);
  // Asked again rather than assumed, since the direct seating above may not have taken effect.
  const bool seated = pedValid && vehicle && IsPedInThisVehicle(r.ped, vehicle);
  const bool needsSeat = r.authority == ActorAuthority::kSelf && pedValid && vehicle && !seated;

  if (vehicle == 0 || wrecked) return;
  // Adds one bit and keeps the rest of the byte: 0x01 becomes 0x11.
  Mem().WriteValue<uint8_t>(vehicle + L::kVehicleFlagsWord,
                            Mem().ReadOrInline<uint8_t>(vehicle + L::kVehicleFlagsWord, 0) | kHeldFlag);
  if (seated) CopyVehicleRows(vehicle, r.ped);
  // A route, this actor's own or one driving the same vehicle, does the moving; holding or
  // steering here would work against it.
  if (r.routeSlot >= 0 || RouteSlotDriving(r.vehicleId) >= 0) return;
  if (!r.driving) return HoldVehicle(r, vehicle, f);
  // The order stays set while the vehicle is held, so the drive begins in the first frame that
  // finds the ped seated.
  if (needsSeat) {
    if (f.frame % kHeldLogEveryFrames == 0)
      ActorLog(kLogInf, "ActorManager: actor=%u drive order held - its driver ped is not in veh=%u yet (entering=%d)",
               r.id, r.vehicleId, r.entering);
    return HoldVehicle(r, vehicle, f);
  }
  // HoldVehicle leaves the brake at 1.0, so it is released before either kind of drive.
  Mem().WriteValue(vehicle + L::kVehicleBrakePedal, 0.f);
  if (r.authority == ActorAuthority::kRemote) return RemoteVehicleFollow(r, vehicle, f);
  SelfDriveTo(r, vehicle, pedValid, f);
}

// Goes by the vehicle the ped actually sits in, not by r.vehicleId, so a passenger still on the
// way in is skipped.
void PassengerBlock(ActorState& r, ActorFrame& f) {
  if (!IsValidEntity(r.ped)) return;
  const uint32_t vehicle = Mem().ReadOrInline<uint32_t>(r.ped + L::kPedVehicle, 0);
  if (!IsValidEntity(vehicle) || !IsPedInThisVehicle(r.ped, vehicle)) return;
  CopyVehicleRows(vehicle, r.ped);
  ReportBoundVehicleDamage(r, vehicle, f.now);
}

}  // namespace qv::gta
