/*
 * Moves a vehicle along a route by placing it on the curve for the elapsed time, instead of
 * letting the game drive it. An actor takes a slot with AcquireDrivePathSlot, and StepDrivePath
 * then runs each frame: it checks slot and vehicle, sets position, orientation and speed, and
 * sends reports when the actor is under its own authority. Slot and actor point at each other
 * through actorId and routeSlot, and both must agree. Each way a route ends in the step goes
 * through ReleaseDrivePathSlot, which also gives the vehicle its status back, except when the slot
 * turns out not to be the actor's.
 */
#include "world/actors/drive_path_step.h"

#include <cmath>

#include "world/actors/actor_game.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_position.h"
#include "world/actors/drive_path_slot.h"
#include "game/ped_accessors.h"
#include "game/entity.h"
#include "game/game_layout.h"
#include "game/task_pool.h"
#include "game/vehicle_orders.h"
#include "game/world_queries.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;

namespace {

constexpr float kOffsetLow = 0.05f, kOffsetHigh = 2.5f;
constexpr float kGroundTrust = 6.0f;
constexpr float kSampleAhead = 2.0f, kSampleSide = 1.5f;
constexpr float kSpeedWindowMs = 25.f;
constexpr float kSteepestUp = 0.5f;  // up vectors flatter than this are not believed

bool SlotIndexOk(int8_t s) { return s >= 0 && s < kDrivePathSlotCount; }

uint32_t DurationOf(const DrivePathSlot& s) {
  // With two or more keyed times the last one is the length of the route: times 0, 4000 and 9000
  // give 9000 ms, whatever durationMs says.
  return s.timeCount >= 2 ? s.times[s.timeCount - 1] : s.durationMs;
}

float DistanceAt(const DrivePathSlot& s, float elapsed) {
  return RouteDistanceAt(s.curve, s.durationMs, (s.flags & kRouteEase) != 0, s.timeCount >= 2 ? s.times : nullptr,
                         s.timeCount, elapsed);
}

// Estimates the ground's normal from three heights: 2 m ahead, 2 m behind and 1.5 m to the right
// of the travel direction. Heading along +x with ground 1 m higher in front, 1 m lower behind and
// 0 at the side, the cross product is (-3, 0, 6), which normalises to about (-0.45, 0, 0.89), a
// vehicle pitched nose up.
GameVector GroundUp(float px, float py, float z, const RoutePoint& t) {
  const GameVector front{px + kSampleAhead * t.x, py + kSampleAhead * t.y, 0.f};
  const GameVector back{px - kSampleAhead * t.x, py - kSampleAhead * t.y, 0.f};
  const float len = std::sqrt(t.x * t.x + t.y * t.y);
  // A tangent with no horizontal part has no right-hand side, so +x is used and the division by
  // len is avoided.
  const float sx = len > 0.0001f ? t.y / len : 1.f, sy = len > 0.0001f ? -t.x / len : 0.f;
  const GameVector side{px + kSampleSide * sx, py + kSampleSide * sy, 0.f};
  const float fz = FindGroundZ(front.x, front.y, z), bz = FindGroundZ(back.x, back.y, z),
              sz = FindGroundZ(side.x, side.y, z);
  const GameVector a{back.x - front.x, back.y - front.y, bz - fz};
  const GameVector b{side.x - front.x, side.y - front.y, sz - fz};
  GameVector n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  if (n.z < 0.f) n = {-n.x, -n.y, -n.z};
  const float nl = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // Normals leaning more than 60 degrees, as from a wall or a ledge between the samples, fall
  // through to straight up; so do degenerate and NaN ones.
  if (nl >= 0.0001f && n.z / nl >= kSteepestUp) return {n.x / nl, n.y / nl, n.z / nl};
  return {0.f, 0.f, 1.f};
}

}  // namespace

int RouteSlotDriving(uint16_t vehicleId) {
  DrivePathSlot* slots = DrivePathSlots();
  for (int i = 0; i < kDrivePathSlotCount; ++i)
    if (slots[i].inUse && slots[i].vehicleId == vehicleId) return i;
  return -1;
}

int AcquireDrivePathSlot(ActorState& r) {
  // Giving back the old route first keeps an actor to one slot and restores the old vehicle's
  // status before the new route saves its own.
  if (r.routeSlot >= 0) ReleaseDrivePathSlot(r);
  DrivePathSlot* slots = DrivePathSlots();
  for (int i = 0; i < kDrivePathSlotCount; ++i) {
    if (slots[i].inUse) continue;
    // A fresh slot carries no saved status, measured ground or times from its last user; the
    // caller fills in vehicle, curve and timing.
    slots[i] = DrivePathSlot();
    slots[i].inUse = 1;
    slots[i].actorId = r.id;
    r.routeSlot = static_cast<int8_t>(i);
    return i;
  }
  return -1;
}

void ReleaseDrivePathSlot(ActorState& r) {
  if (SlotIndexOk(r.routeSlot)) {
    DrivePathSlot& s = DrivePathSlots()[r.routeSlot];
    if (s.statusSaved) {
      const uint32_t vehicle = Links().vehiclePtr(s.vehicleId);
      // The address must match as well as the id: a vehicle recreated under the same id is another
      // object, and the saved status does not belong to it.
      if (vehicle != 0 && vehicle == s.savedVehicle && IsValidEntity(vehicle)) {
        // Status sits in the upper five bits and the lower three are kept. A byte of 0x22 is saved
        // as 4 and becomes 0x0A while the route runs; here it turns back into 0x22.
        const uint8_t byte = Mem().ReadOrInline<uint8_t>(vehicle + L::kVehicleStatusByte, 0);
        Mem().WriteValue<uint8_t>(vehicle + L::kVehicleStatusByte,
                                  static_cast<uint8_t>((byte & 7) | (s.savedStatus << 3)));
      }
    }
    s = DrivePathSlot();
  }
  r.routeSlot = -1;
}

bool StepDrivePath(ActorState& r, uint32_t now) {
  if (!SlotIndexOk(r.routeSlot)) return false;
  DrivePathSlot& s = DrivePathSlots()[r.routeSlot];
  if (!s.inUse || s.actorId != r.id) {
    // Only the actor's own index is dropped. Releasing would wipe a slot that may now belong to
    // another actor.
    r.routeSlot = -1;
    return false;
  }
  const uint32_t vehicle = Links().vehiclePtr(s.vehicleId);
  if (!IsValidEntity(vehicle)) {
    // The wait counts from the last frame the vehicle was there, or from the first miss if it
    // never was. Until it runs out the route keeps its slot and reports itself as holding.
    if (s.vehicleSeenTick == 0) s.vehicleSeenTick = now;
    if (now - s.vehicleSeenTick > kRouteVehicleWaitMs) {
      ActorLog(kLogWrn, "ActorManager: DrivePath actor=%u gave up - its vehicle has not been there for 30 s", r.id);
      ReleaseDrivePathSlot(r);
      return false;
    }
    return true;
  }
  if (ReadVehicleHealth(vehicle) <= 1.0f) {
    ActorLog(kLogWrn, "ActorManager: DrivePath actor=%u cancelled - its vehicle is wrecked", r.id);
    ReleaseDrivePathSlot(r);
    return false;
  }
  s.vehicleSeenTick = now;

  // Measured once, before the route first moves the vehicle, as its height above the ground. 0.7 m
  // is kept; 5 m, as for a vehicle in the air, is replaced by the default 0.55.
  if ((s.flags & kRouteFollowGround) && !s.groundMeasured) {
    GameVector p;
    if (EntityPosition(vehicle, &p)) {
      const float offset = p.z - FindGroundZ(p.x, p.y, p.z);
      s.groundOffset = (offset <= kOffsetLow || offset >= kOffsetHigh || !std::isfinite(offset)) ? kDefaultGroundOffset
                                                                                                  : offset;
    } else {
      s.groundOffset = kDefaultGroundOffset;
    }
    s.groundMeasured = 1;
  }
  // Saved again when the vehicle behind the id is a new object, so the status given back is that
  // object's own.
  if (!(s.flags & kRouteKeepStatus) && (!s.statusSaved || s.savedVehicle != vehicle)) {
    const uint8_t byte = Mem().ReadOrInline<uint8_t>(vehicle + L::kVehicleStatusByte, 0);
    s.savedStatus = static_cast<uint8_t>(byte >> 3);
    s.statusSaved = 1;
    s.savedVehicle = vehicle;
    Mem().WriteValue<uint8_t>(vehicle + L::kVehicleStatusByte, static_cast<uint8_t>((byte & 7) | 8));
  }

  // The unsigned tick difference stays right when the tick counter wraps.
  const float e = static_cast<float>(now - s.startTick);
  const uint32_t duration = DurationOf(s);
  // A closed route never finishes by time.
  const bool finished = !s.curve.closed && e >= static_cast<float>(duration);
  RoutePoint p, t;
  if (!SampleRouteCurve(s.curve, DistanceAt(s, e), &p, &t)) {
    ReleaseDrivePathSlot(r);
    return false;
  }
  float z = p.z;
  GameVector up{0.f, 0.f, 1.f};
  if (s.flags & kRouteFollowGround) {
    const float g = FindGroundZ(p.x, p.y, p.z);
    // Ground more than 6 m from the route's height is taken for another level, such as the road
    // under a bridge. For a point at 10 m, ground at 11.2 gives 11.2 plus the offset, while ground
    // at 2 leaves 10 plus the offset.
    if (std::isfinite(g) && std::fabs(g - p.z) < kGroundTrust) z = g;
    z += s.groundOffset;
    up = GroundUp(p.x, p.y, z, t);
  }
  WriteEntityPosition(vehicle, GameVector{p.x, p.y, z});
  SetVehicleOrientation(vehicle, GameVector{t.x, t.y, t.z}, up);

  // Speed is the distance covered from 25 ms before to 25 ms after now. Near the start the window
  // is cut at 0, so at 10 ms it spans 35 ms; it is never shorter than 25, so the division is
  // sound.
  const float e1 = e - kSpeedWindowMs > 0.f ? e - kSpeedWindowMs : 0.f, e2 = e + kSpeedWindowMs;
  const float v = (DistanceAt(s, e2) - DistanceAt(s, e1)) / ((e2 - e1) * 0.001f);
  const float k = v * kMoveSpeedPerMetreSecond;
  WriteMoveSpeed(vehicle, GameVector{t.x * k, t.y * k, t.z * k});
  ClearAutopilot(vehicle);
  Mem().WriteValue(vehicle + L::kVehicleBrakePedal, 0.f);

  if (r.seat == 0 && IsValidEntity(r.ped) && IsPedInThisVehicle(r.ped, vehicle)) {
    // The driver gets a car-drive task only when primary task slot 2 is empty. The fallback of 1
    // makes an unreadable slot count as taken.
    const uint32_t manager = PedTaskManager(r.ped);
    if (manager && Mem().ReadOrInline<uint32_t>(manager + L::kTaskManagerPrimary + 4 * 2, 1) == 0)
      ApplyCarDriveTask(r.ped, vehicle);
  }

  const bool self = r.authority == ActorAuthority::kSelf;
  if (finished) {
    // Logged and reported before the release, which blanks the slot that s refers to.
    ActorLog(kLogInf, "ActorManager: DrivePath actor=%u veh=%u finished (%.0f m over %.1f s)", r.id, s.vehicleId,
             static_cast<double>(s.curve.totalLength), duration / 1000.0);
    if (self) {
      WriteMoveSpeed(vehicle, GameVector{});
      r.lastReportTick = now;
      SendVehiclePositionReport(r.id, vehicle, true);
      r.atRestRepeats = 6;
    }
    ReleaseDrivePathSlot(r);
    // The vehicle is stopped and braked whoever has authority; otherwise it would roll on with the
    // speed written above.
    WriteMoveSpeed(vehicle, GameVector{});
    SetPedals(vehicle, 0.f, 1.0f);
    return false;
  }
  if (self && now - s.lastReportTick >= kRouteReportMs) {
    s.lastReportTick = now;
    r.lastReportTick = now;
    SendVehiclePositionReport(r.id, vehicle, false);
  }
  return true;
}

}  // namespace qv::gta
