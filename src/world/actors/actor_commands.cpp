// Channel #0 actor commands and the relayed position sync. Each handler reads
// all its fields first; a short message changes nothing.
#include <algorithm>
#include <cmath>

#include "world/actors/actor_game.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_names.h"
#include "world/actors/actor_position.h"
#include "world/actors/actor_table.h"
#include "world/actors/actor_wire.h"
#include "world/actors/drive_path_slot.h"
#include "world/actors/drive_path_step.h"
#include "game/ped_accessors.h"
#include "world/actors/ped_blips.h"
#include "world/actors/ped_routines.h"
#include "world/actors/ped_text.h"
#include "world/actors/plugin_ped_list.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/task_pool.h"
#include "game/walk_orders.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;

namespace {

// Compared for equality, so the warning appears once, at the 40th failed lookup, and not on later
// ones.
constexpr uint32_t kSpawnLookupWarnAt = 40;
// A position sync younger than this counts as the current source of the vehicle's position.
constexpr uint32_t kBusySyncMs = 2000;
constexpr float kDriverCorrect2 = 25.f;  // 5 m
constexpr float kPatrolDefaultSpeed = 1.5f;
constexpr float kVehicleHealthMax = 5000.f;
constexpr uint32_t kWalkTraceMs = 4000, kTraceEveryMs = 500;
constexpr float kWalkRadius = 0.5f;

uint32_t Now() { return qv::platform::Os().TickCount(); }

// Finiteness comes first so that NaN cannot slip into the bounds comparison.
bool PositionOk(const float* p) {
  return IsFiniteF(p[0]) && IsFiniteF(p[1]) && IsFiniteF(p[2]) && InWorld(p[0], p[1], p[2]);
}

bool AllFinite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!IsFiniteF(v[i])) return false;
  return true;
}

// Picks the game's move state from a speed, with inclusive lower bounds: 1.5 gives 4, 2.5 gives 6
// and 5.0 gives 7.
int32_t MoveStateFor(float speed) { return speed >= 5.0f ? 7 : speed >= 2.5f ? 6 : 4; }

// The task and the ped it belongs to are cleared together, so the record never pairs a deleted
// task with a ped.
void DropCommandDriveByTask(ActorState& r) {
  DeleteGameTask(r.driveByTask);
  r.driveByTask = 0;
  r.driveByTaskPed = 0;
}

// Returns 0 for no id and for a vehicle that is not valid at the moment, so callers can use the
// result directly as their condition.
uint32_t ValidVehicle(uint16_t id) {
  if (id == kNoId) return 0;
  const uint32_t v = Links().vehiclePtr(id);
  return IsValidEntity(v) ? v : 0;
}

}  // namespace

// May arrive many times for one actor. Each message refreshes the stored state, and while no ped
// is bound it also makes one more attempt to find it.
void ActorManager::OnQvActorSpawn(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto skin = w.Get<uint32_t>();
  float f[5];  // x, y, z, heading, health
  w.Floats(f, 5);
  const bool invulnerable = w.Get<bool>();
  const auto type = w.Get<uint8_t>();
  // Read although unused, so that a message without it is treated as short.
  w.Get<uint32_t>();  // reserved
  if (!w.ok()) return;
  if (!Checked(names::kSpawn, actor, 1)) return;
  if (!PositionOk(f) || !AllFinite(f + 3, 2)) return LogDroppedOrder(names::kSpawn, actor, names::kBadValue);

  // Reached only after the values were checked, so a bad message cannot create a record.
  ActorState& r = GetOrCreateActor(actor);
  r.skin = skin;  // custom skins use ids above 19999; only stored here
  std::copy(f, f + 3, r.pos);
  r.heading = f[3];
  r.health = f[4];
  r.invulnerable = invulnerable ? 1 : 0;
  r.type = static_cast<ActorType>(type);
  r.dead = 0;
  r.deadTick = 0;
  // Remembered before the lookup, so the last line can tell a ped bound by this very message from
  // one bound earlier.
  const bool wasUnbound = r.ped == 0;
  if (wasUnbound) {
    const bool verbose = r.pedLookups == 0;
    ++r.pedLookups;
    r.ped = Links().actorPed(actor, verbose);
  }
  if (r.ped) {
    PluginPedList::Instance().Add(r.ped);
    ActorLog(kLogInf, "ActorManager: QvActorSpawn id=%u type=%u CPed*=%p", actor, type, AsPtr(r.ped));
  } else if (r.pedLookups == kSpawnLookupWarnAt) {
    ActorLog(kLogWrn,
             "ActorManager: QvActorSpawn id=%u type=%u - STILL no CPed after %u lookups; SA:MP never streamed this "
             "actor in",
             actor, type, kSpawnLookupWarnAt);
  } else if (IsActorDebugEnabled()) {
    ActorLog(kLogInf, "ActorManager: QvActorSpawn id=%u type=%u (no CPed yet, try #%u)", actor, type, r.pedLookups);
  }
  // Runs once per binding and last, when position, health and type are already stored for it to
  // use.
  if (wasUnbound && r.ped) Rows().applyActorState(r);
}

void ActorManager::OnQvActorDespawn(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  if (!w.ok()) return;
  ActorState* r = Checked(names::kDespawn, actor, 1);
  if (!r) return;
  // The record may be unused, in which case there is nothing to release and only the log line is
  // written.
  if (r->inUse) {
    RemoveBlip(r->blip);
    r->blip = kNoBlip;
    r->hasMarker = 0;
    // The blip, list entry, task and route slot are all reached through fields of the record, so
    // they are released before MarkUnused gives it up.
    PluginPedList::Instance().Remove(r->ped);
    DropCommandDriveByTask(*r);
    if (r->routeSlot >= 0) ReleaseDrivePathSlot(*r);
    MarkUnused(actor);
  }
  ActorLog(kLogInf, "ActorManager: QvActorDespawn id=%u", actor);
}

// Stores the reported state and settles life or death. The only thing it moves is a driver's
// vehicle that has strayed too far; a ped on foot is not repositioned here.
void ActorManager::OnQvActorUpdate(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  float f[5];
  w.Floats(f, 5);
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kUpdate, actor, 2);
  if (!rp) return;
  if (!PositionOk(f) || !AllFinite(f + 3, 2)) return LogDroppedOrder(names::kUpdate, actor, names::kBadValue);
  ActorState& r = *rp;
  const uint32_t now = Now();
  std::copy(f, f + 3, r.pos);
  r.heading = f[3];
  r.health = f[4];
  // Zero counts as dead. A positive value revives the actor, so a later update can undo an earlier
  // death.
  if (f[4] <= 0.f)
    MarkActorDead(r, "health <= 0");
  else
    ReviveActor(r, f[4]);
  const bool pedValid = IsValidEntity(r.ped);
  if (pedValid && f[4] > 0.f) Mem().WriteValue(r.ped + L::kPedHealth, f[4]);

  // A route, synced driving or a fresh sync already places the vehicle, and correcting it here
  // would pull against them. The unsigned subtraction stays right when the tick counter wraps: a
  // sync at 0xFFFFFF9C and now at 0x64 give 200 ms.
  const bool busy = r.routeSlot >= 0 || r.driving || (r.posSync && now - r.syncTick < kBusySyncMs);
  if (r.type != ActorType::kVehicleDriver || !pedValid || busy) return;
  const uint32_t vehicle = Mem().ReadOr<uint32_t>(r.ped + L::kPedVehicle, 0);
  GameVector old;
  if (!IsValidEntity(vehicle) || !EntityPosition(vehicle, &old)) return;
  const GameVector target = Vec(f);
  const float d2 = Dist2(old, target);
  // Small drift is left alone to avoid visible jumps. An offset of (3,4,0) gives exactly 25 and
  // stays; (4,4,0) gives 32 and is corrected.
  if (d2 <= kDriverCorrect2) return;
  WriteEntityPosition(vehicle, target);
  ActorLog(kLogInf, "ActorManager: driver %u pos-correct veh (%.1f,%.1f)->(%.1f,%.1f) d=%.1f", actor, old.x, old.y,
           target.x, target.y, std::sqrt(d2));
}

// Clears what could hold the ped back, step by step, and then gives the walk task. An exit from a
// vehicle is cancelled, blocking tasks are flushed and the states that stop a ped from moving are
// lifted.
void ActorManager::OnQvActorMove(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  float f[4];  // x, y, z, speed
  w.Floats(f, 4);
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kMove, actor, 3);
  if (!rp) return;
  if (!PositionOk(f) || !IsFiniteF(f[3])) return LogDroppedOrder(names::kMove, actor, names::kBadValue);
  ActorState& r = *rp;
  const uint32_t now = Now();
  // Done before the ped is checked, so an order that is dropped for lack of a ped still ends the
  // previous rest state.
  r.syncAtRest = 0;
  r.atRestRepeats = 0;
  r.atRestPending = 0;
  r.headingPending = 0;
  r.serverAnimTick = 0;

  const bool pedValid = IsValidEntity(r.ped);
  if (r.exitPending || r.exiting) {
    // Looked up before exitVehicleId is reset below, since the eject call needs the vehicle.
    const uint32_t vehicle = ValidVehicle(r.exitVehicleId);
    r.exitPending = 0;
    r.exiting = 0;
    r.exitTask = 0;
    r.exitVehicleId = kNoId;
    if (pedValid) {
      // The exit may have been caught before or after the ped left its seat. A seated ped is taken
      // out of the vehicle; one already outside only loses its tasks.
      if (IsPedInVehicleSeat(r.ped))
        Rows().ejectPedFromVehicleClean(r, vehicle);
      else
        FlushPedTasks(r.ped);
    }
    ActorLog(kLogInf, "ActorManager: Move cancels in-flight exit for actor=%u", actor);
  }
  if (!pedValid) {
    ActorLog(kLogWrn, "ActorManager: Move actor=%u DROPPED - no valid CPed", actor);
    return;
  }
  const int32_t move = MoveStateFor(f[3]);
  // Read after the cancelled exit, which may just have taken the ped out of its seat.
  const bool seated = IsPedInVehicleSeat(r.ped);
  const bool debug = IsActorDebugEnabled();
  char before[128] = "", after[128] = "";
  if (debug) FormatTaskSlots(r.ped, before, sizeof before);
  int flushed = 0;
  // Seated and dying peds keep their tasks and state; flushing or restoring them as walkers would
  // break the seat or the death.
  if (!seated && !IsPedDying(r.ped)) {
    if (HasEarlyPrimaryTask(r.ped)) {
      const uint32_t manager = PedTaskManager(r.ped);
      if (manager) routines::kFlushTasksImmediately.CallGuarded<void>(nullptr, manager);
      ClearPrimarySlot0(r.ped);
      flushed = 1;
    }
    RestorePedOnFoot(r.ped, move);
  }
  // This and the next two checks come before the walk task because each lifts a state in which the
  // game would ignore the ped's movement.
  if (GetPedCreatedBy(r.ped) == L::kCreatedByMission && ClaimAsMissionPed(r.ped))
    ActorLog(kLogWrn,
             "ActorManager: actor=%u ped was PED_GAME_MISSION (game skips its simulation entirely) - claimed as "
             "PED_MISSION",
             actor);
  if (ClearSteepSlopeLock(r.ped))
    ActorLog(kLogWrn, "ActorManager: actor=%u ped was in the STEEP-SLOPE velocity lock - slope vector cleared", actor);
  if (UnfreezePed(r.ped))
    ActorLog(kLogWrn,
             "ActorManager: actor=%u ped was FROZEN (bDontApplySpeed) - the game was wiping its velocity every frame; "
             "unfrozen",
             actor);
  ApplyActorWalkTo(r.ped, move, f[0], f[1], f[2], kWalkRadius);
  if (debug) {
    FormatTaskSlots(r.ped, after, sizeof after);
    ActorLog(kLogInf,
             "ActorManager: Move actor=%u seated=%d move=%d spd=%.2f flushed=%d\n    slots before: %s\n    slots after "
             ": %s",
             actor, seated ? 1 : 0, move, f[3], flushed, before, after);
  }
  // The reference points start from where the ped stands now, not from the order's destination.
  GameVector p;
  if (EntityPosition(r.ped, &p)) {
    Store(r.lastReportedPos, p);
    Store(r.traceLastPos, p);
    Store(r.walkOrderPos, p);
  }
  r.walkCheckTick = now;
  // The trace runs for 4000 ms from this order, with its first entry due after 500 ms.
  r.traceUntilTick = now + kWalkTraceMs;
  r.traceNextTick = now + kTraceEveryMs;
}

void ActorManager::OnQvActorSetAuthority(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto selfByte = w.Get<uint8_t>();
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kSetAuthority, actor, 2);
  if (!rp) return;
  ActorState& r = *rp;
  const ActorAuthority next = selfByte != 0 ? ActorAuthority::kSelf : ActorAuthority::kRemote;
  // A repeated message must not drop the running sync or move the vehicle again.
  if (next == r.authority) return;
  r.authority = next;
  const uint32_t now = Now();
  if (next == ActorAuthority::kRemote) {
    // Forgets the old sync, so the actor waits for a new position from the remote side.
    // OnQvActorPosSync accepts one because authority is no longer kSelf.
    r.posSync = 0;
  } else if (r.type == ActorType::kVehicleDriver && r.posSync && r.vehicleId != kNoId &&
             now - r.syncTick < kBusySyncMs) {
    if (const uint32_t vehicle = ValidVehicle(r.vehicleId)) {
      // Carries the last sync forward to the present so the vehicle does not jump back at the
      // handover. With a sync 300 ms old and a velocity of (10,0,0), t is 0.3 and the vehicle is
      // placed 3 units further along x, if kSyncMaxAge allows that much.
      const float t = std::min(static_cast<float>(now - r.syncTick) * 0.001f, kSyncMaxAge);
      WriteEntityPosition(vehicle, GameVector{r.syncPos[0] + t * r.syncVelocity[0], r.syncPos[1] + t * r.syncVelocity[1],
                                              r.syncPos[2] + t * r.syncVelocity[2]});
      // The speed is written too, so the vehicle keeps rolling from the new place.
      WriteMoveSpeed(vehicle, Vec(r.syncVelocity));
      OrientVehicle(vehicle, r.syncHasMatrix, r.syncHeading, r.syncForward, r.syncUp);
    }
  }
  ActorLog(kLogInf, "ActorManager: actor=%u position authority=%s", actor,
           next == ActorAuthority::kSelf ? "SELF" : "REMOTE");
}

void ActorManager::OnQvActorSetPatrol(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto flags = w.Get<uint8_t>();
  const auto speed = w.Get<float>();
  const auto count = w.Get<uint8_t>();
  if (!w.ok()) return;
  float points[kPatrolPointCount][3];
  int kept = 0;
  bool pointsOk = true;
  // Reads up to the announced count but stores no more than kPatrolPointCount; extra points are
  // neither kept nor checked. A point cut off by the end of the message is left out.
  for (int i = 0; i < count; ++i) {
    float p[3];
    if (!w.TryGet(p[0]) || !w.TryGet(p[1]) || !w.TryGet(p[2])) break;
    if (kept < kPatrolPointCount) {
      // One bad stored point rejects the whole patrol, whereas a drive path just skips such a
      // point.
      pointsOk = pointsOk && PositionOk(p);
      std::copy(p, p + 3, points[kept++]);
    }
  }
  ActorState* rp = Checked(names::kSetPatrol, actor, 3);
  if (!rp) return;
  if (!pointsOk || !IsFiniteF(speed)) return LogDroppedOrder(names::kSetPatrol, actor, names::kBadValue);
  ActorState& r = *rp;
  // An order without points is the way to end a patrol.
  if (kept == 0) {
    r.patrolActive = 0;
    r.patrolCount = 0;
    r.patrolWalking = 0;
    ActorLog(kLogInf, "ActorManager: SetPatrol actor=%u CLEARED", actor);
    return;
  }
  for (int i = 0; i < kept; ++i) {
    r.patrolX[i] = points[i][0];
    r.patrolY[i] = points[i][1];
    r.patrolZ[i] = points[i][2];
  }
  r.patrolCount = static_cast<uint8_t>(kept);
  r.patrolFlags = flags;
  // Zero and negative speeds select the default of 1.5.
  r.patrolSpeed = speed > 0.f ? speed : kPatrolDefaultSpeed;
  r.patrolIndex = 0;
  r.patrolStep = 1;
  r.patrolActive = 1;
  r.patrolWalking = 0;
  r.serverAnimTick = 0;
  // Only a plain on-foot actor changes type; a driver keeps its own.
  if (r.type == ActorType::kOnFoot) r.type = ActorType::kPatrolWalker;
  ActorLog(kLogInf, "ActorManager: SetPatrol actor=%u points=%u flags=%u speed=%.1f", actor,
           static_cast<unsigned>(kept), flags, r.patrolSpeed);
}

void ActorManager::OnQvActorVehicleHealth(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto health = w.Get<float>();
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kVehicleHealth, actor, 2);
  // Must precede the clamp, which would let NaN through.
  if (!rp || !IsFiniteF(health)) return;
  ActorState& r = *rp;
  const float hp = std::clamp(health, 0.f, kVehicleHealthMax);
  // The clamped value is kept even if the vehicle is not there now; a reported 6000 is stored as
  // 5000.
  r.vehicleHpBaseline = hp;
  r.vehicleHpKnown = 1;
  if (const uint32_t vehicle = ValidVehicle(r.vehicleId)) {
    Mem().WriteValue(vehicle + L::kVehicleHealth, hp);
    ActorLog(kLogInf, "ActorManager: VehicleHealth actor=%u veh=%u hp=%.0f", actor, r.vehicleId, hp);
  }
}

void ActorManager::OnQvActorTeleport(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  float f[3];
  w.Floats(f, 3);
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kTeleport, actor, 2);
  if (!rp) return;
  if (!PositionOk(f)) return LogDroppedOrder(names::kTeleport, actor, names::kBadValue);
  ActorState& r = *rp;
  std::copy(f, f + 3, r.pos);
  // Ends the old sync and the pending arrival state, which still refer to the place the actor is
  // leaving.
  r.posSync = 0;
  r.syncAtRest = 0;
  r.headingPending = 0;
  r.atRestPending = 0;
  r.atRestRepeats = 0;
  r.patrolWalking = 0;
  if (IsValidEntity(r.ped)) {
    // A seated ped keeps its tasks, because flushing them would disturb its place in the vehicle.
    if (!IsPedInVehicleSeat(r.ped)) {
      FlushPedTasks(r.ped);
      StopPed(r.ped);
    }
    SetEntityPosition(r.ped, f[0], f[1], f[2]);
    GameVector p;
    // The position is read back from the game, so the reference points match where the ped really
    // ended up and the jump is not left as a difference.
    if (EntityPosition(r.ped, &p)) {
      Store(r.lastReportedPos, p);
      Store(r.lastMovedPos, p);
    }
  }
  ActorLog(kLogInf, "ActorManager: Teleport actor=%u -> (%.2f %.2f %.2f)", actor, f[0], f[1], f[2]);
}

// The payload holds all waypoints first and then, optionally, one time per waypoint. With usable
// times the route is keyed to them; otherwise it is spread evenly over durationMs. A count of 0
// stops the current route.
void ActorManager::OnQvActorDrivePath(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto vehicleId = w.Get<uint16_t>();
  const auto durationMs = w.Get<uint32_t>();
  const auto flags = w.Get<uint8_t>();
  const auto count = w.Get<uint8_t>();
  if (!w.ok()) return;

  float points[kRouteMaxPoints][3];
  int used = 0;
  bool truncated = false, dropped = false;
  for (int i = 0; i < count; ++i) {
    float p[3];
    if (!w.TryGet(p[0]) || !w.TryGet(p[1]) || !w.TryGet(p[2])) {
      truncated = true;
      break;
    }
    // A bad waypoint is skipped but reading goes on, so the times that follow are still found at
    // the right place.
    if (!PositionOk(p)) {
      dropped = true;
      continue;
    }
    if (used < kRouteMaxPoints) std::copy(p, p + 3, points[used++]);
  }
  uint32_t times[kRouteMaxPoints];
  int timeCount = 0;
  // Times can be located only when all waypoints were present.
  if (!truncated) {
    for (int i = 0; i < count; ++i) {
      uint32_t t = 0;
      if (!w.TryGet(t)) {
        // An incomplete list is discarded as a whole, since a part of it could not cover the
        // route.
        timeCount = 0;
        break;
      }
      if (timeCount < kRouteMaxPoints) times[timeCount++] = t;
    }
    bool increasing = true;
    for (int i = 1; i < timeCount; ++i) increasing = increasing && times[i] > times[i - 1];
    if (timeCount >= 2 && !increasing) {
      ActorLog(kLogWrn,
               "ActorManager: DrivePath actor=%u - per-waypoint times are not strictly increasing, falling back to even "
               "spacing",
               actor);
      timeCount = 0;
    }
  }

  ActorState* rp = Checked(names::kDrivePath, actor, 3);
  if (!rp) return;
  ActorState& r = *rp;
  if (dropped) ActorLog(kLogWrn, "ActorManager: DrivePath actor=%u - dropped waypoints with out-of-world coordinates", actor);

  if (count == 0) {
    if (r.routeSlot < 0 || r.routeSlot >= kDrivePathSlotCount) return;
    // The vehicle id is kept in the slot, so it has to be resolved before the slot is released.
    if (const uint32_t vehicle = ValidVehicle(DrivePathSlots()[r.routeSlot].vehicleId)) {
      ReleaseDrivePathSlot(r);
      WriteMoveSpeed(vehicle, GameVector{});
      SetPedals(vehicle, 0.f, 1.0f);
    } else {
      ReleaseDrivePathSlot(r);
    }
    ActorLog(kLogInf, "ActorManager: DrivePath actor=%u STOPPED", actor);
    return;
  }
  if (used < 2) return LogDroppedOrder(names::kDrivePath, actor, "a route needs at least two waypoints");
  if (durationMs == 0 && timeCount < 2)
    return LogDroppedOrder(names::kDrivePath, actor, "durationMs is 0 and no per-waypoint times");
  // Taken only after the checks above, so a rejected order does not use up one of the few slots.
  const int slotIndex = AcquireDrivePathSlot(r);
  if (slotIndex < 0) return LogDroppedOrder(names::kDrivePath, actor, "no free path slot (8 routes already playing)");

  const uint32_t now = Now();
  DrivePathSlot& s = DrivePathSlots()[slotIndex];
  s.vehicleId = vehicleId;
  s.durationMs = durationMs;
  s.flags = flags;
  s.startTick = now;
  // Times pair with waypoints by index, so a single dropped or surplus waypoint would shift the
  // pairs. With 5 times but 4 kept waypoints the route is therefore not keyed.
  const bool keyed = timeCount == count && !dropped && used == count && timeCount >= 2;
  if (keyed) {
    std::copy(times, times + timeCount, s.times);
    s.timeCount = used;
    // The last time replaces the sent duration: times of 0, 1500 and 4000 make a route of 4000 ms.
    s.durationMs = times[timeCount - 1];
  }
  // A keyed route is never closed, because there is no time for the leg from the last waypoint
  // back to the first.
  BuildRouteCurve(s.curve, points, used, (flags & kRouteClosed) && !keyed, (flags & kRouteSharp) != 0);

  r.vehicleId = vehicleId;
  // The route takes over from synced driving, and OnQvActorPosSync ignores syncs as long as the
  // actor holds a slot.
  r.driving = 0;
  r.posSync = 0;
  r.syncAtRest = 0;
  r.atRestRepeats = 0;
  if (r.type == ActorType::kOnFoot || r.type == ActorType::kPatrolWalker) r.type = ActorType::kVehicleDriver;
  // The vehicle may be absent now; the route is set up all the same.
  if (const uint32_t vehicle = ValidVehicle(vehicleId)) ClearAutopilot(vehicle);
  ActorLog(kLogInf, "ActorManager: DrivePath actor=%u veh=%u %u waypoints, %.0f m over %.1f s (%s timing, flags=0x%02X)%s",
           actor, vehicleId, static_cast<unsigned>(used), static_cast<double>(s.curve.totalLength),
           s.durationMs * 0.001, keyed ? "keyed" : "uniform", flags, truncated ? " [TRUNCATED PAYLOAD]" : "");
}

// Only stores the sync and its arrival time; the vehicle or ped is not moved from here.
void ActorManager::OnQvActorPosSync(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  float f[7];  // x, y, z, heading, vx, vy, vz
  w.Floats(f, 7);
  const auto atRest = w.Get<uint8_t>();
  if (!w.ok()) return;
  // These defaults are finite, so the common check further down passes when no matrix was sent.
  float rows[6] = {1.f, 0.f, 0.f, 0.f, 0.f, 1.f};
  float read[6];
  int got = 0;
  while (got < 6 && w.TryGet(read[got])) ++got;
  // The two direction rows count only when all six floats arrived; a partial set is ignored and
  // the heading alone is kept.
  const bool hasMatrix = got == 6;
  if (hasMatrix) std::copy(read, read + 6, rows);

  ActorState* rp = Checked(names::kPosSync, actor, 3);
  if (!rp) return;
  ActorState& r = *rp;
  // Not an error: this client places the actor itself, or a route does, so the message is dropped
  // without a log line.
  if (r.authority == ActorAuthority::kSelf || r.routeSlot >= 0) return;
  bool velocityOk = AllFinite(f + 4, 3);
  // The limit holds for each component in either direction, not for the length of the vector.
  for (int i = 4; i < 7; ++i) velocityOk = velocityOk && std::fabs(f[i]) <= kSyncVelocityLimit;
  if (!PositionOk(f) || !IsFiniteF(f[3]) || !velocityOk || !AllFinite(rows, 6))
    return LogDroppedOrder(names::kPosSync, actor, names::kBadValue);
  std::copy(f, f + 3, r.syncPos);
  r.syncHeading = f[3];
  std::copy(f + 4, f + 7, r.syncVelocity);
  r.syncHasMatrix = hasMatrix ? 1 : 0;
  if (hasMatrix) {
    std::copy(rows, rows + 3, r.syncForward);
    std::copy(rows + 3, rows + 6, r.syncUp);
  }
  r.syncAtRest = atRest != 0 ? 1 : 0;
  r.syncTick = Now();
  r.posSync = 1;
  // From here on OnQvActorUpdate treats the driver as busy and leaves its vehicle alone, even
  // after the sync has grown old.
  if (r.type == ActorType::kVehicleDriver) r.driving = 1;
}

}  // namespace qv::gta
