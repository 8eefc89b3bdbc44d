// Observers of SA:MP's own actor and vehicle RPCs: they keep the actor
// records in step and withhold the moves that would fight an actor this
// plug-in is moving.
#include <algorithm>

#include "world/actors/actor_game.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_names.h"
#include "world/actors/actor_table.h"
#include "world/actors/actor_wire.h"
#include "world/actors/drive_path_step.h"
#include "world/actors/plugin_ped_list.h"
#include "game/entity.h"
#include "platform/os_env.h"

namespace qv::gta {

using qv::core::kLogInf;
using qv::core::kLogWrn;

namespace {

constexpr uint32_t kActorPosHoldMs = 1500;
constexpr float kActorPosJump2 = 400.f;  // 20 m
constexpr uint32_t kVehicleReportHoldMs = 2500;
constexpr uint32_t kVehicleSyncHoldMs = 2000;
constexpr float kVehicleJump2 = 900.f;  // 30 m
constexpr uint32_t kJumpAngleMs = 250;

uint32_t ObserverNow() { return qv::platform::Os().TickCount(); }

void Suppress() { Links().suppressCurrent(); }

bool ObserverAllFinite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!IsFiniteF(v[i])) return false;
  return true;
}

// A kRoute vehicle refuses each server move, a kHeld one still accepts a long jump, and kNone lets
// the RPC through.
enum class VehicleClaim { kNone, kRoute, kHeld };

// The first in-use record sitting in `vehicle` that a route drives or that
// holds the vehicle's position (own reports or a followed sync).
VehicleClaim ClaimOf(uint16_t vehicle, uint32_t now, ActorState** who) {
  ActorState* t = GetActorTable();
  const ActorManager::InUseIds& ids = ActorManager::Instance().inUseIds();
  // Several actors can sit in one vehicle, so a record without a claim is passed over instead of
  // ending the search. Even then it has been stored in `who`, which is why callers use that
  // pointer only after kHeld.
  for (uint32_t i = ids.Next(0); i != ActorManager::InUseIds::kEnd; i = ids.Next(i + 1)) {
    ActorState& r = t[i];
    if (r.vehicleId != vehicle) continue;
    *who = &r;
    if (RouteSlotDriving(vehicle) >= 0) return VehicleClaim::kRoute;
    const bool self = r.authority == ActorAuthority::kSelf;
    // Three things hold a vehicle: a SELF actor driving it, a SELF report under 2.5 s old, or a
    // followed sync under 2 s old. A sync 1900 ms old still holds it; at 2000 ms it no longer
    // does.
    if ((self && r.driving) || (self && r.lastReportTick != 0 && now - r.lastReportTick < kVehicleReportHoldMs) ||
        (r.posSync && now - r.syncTick < kVehicleSyncHoldMs))
      return VehicleClaim::kHeld;
  }
  return VehicleClaim::kNone;
}

}  // namespace

void ActorManager::OnShowActor(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto skin = w.Get<uint32_t>();
  float f[5];  // x, y, z, angle, health
  w.Floats(f, 5);
  const bool invulnerable = w.Get<bool>();
  // Level 1 only, because this RPC may be the first word of an actor whose record is not in use
  // yet.
  if (!w.ok() || !Checked(names::kShowActor, actor, 1)) return;
  if (!ObserverAllFinite(f, 5)) {
    // samp.dll would put the bad value into the ped it creates.
    LogDroppedOrder(names::kShowActor, actor, names::kBadValue);
    return Suppress();
  }
  ActorState& r = GetActorTable()[actor];
  // Taken before GetOrCreateActor, so an actor shown again keeps its type and only a new one
  // starts on foot.
  const bool wasInUse = r.inUse;
  GetOrCreateActor(actor);
  r.skin = skin;
  std::copy(f, f + 3, r.pos);
  r.heading = f[3];
  r.health = f[4];
  r.invulnerable = invulnerable ? 1 : 0;
  if (!wasInUse) r.type = ActorType::kOnFoot;
  // The old ped leaves the list while r.ped still names it. Zeroing the ped and its lookup state
  // then lets the record be bound afresh.
  PluginPedList::Instance().Remove(r.ped);
  r.ped = 0;
  r.pedLookups = 0;
  r.pedLost = 0;
  r.shootTaskTarget = 0;
  r.aimTaskActive = 0;
  ActorLog(kLogInf, "ActorManager: ShowActor id=%u", actor);
}

void ActorManager::OnHideActor(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kHideActor, actor, 2);
  if (!rp) return;
  ActorState& r = *rp;
  PluginPedList::Instance().Remove(r.ped);
  r.ped = 0;
  // The record stays in use without a ped, so orders for this id still pass the in-use check while
  // the actor is hidden.
  r.pedLost = 1;
  r.shootTaskTarget = 0;
  r.aimTaskActive = 0;
  DeleteGameTask(r.driveByTask);
  // Cleared straight after the delete, since MarkActorDead also deletes whatever task is stored
  // here.
  r.driveByTask = 0;
  r.driveByTaskPed = 0;
  ActorLog(kLogInf, "ActorManager: HideActor id=%u (descriptor retained)", actor);
}

void ActorManager::OnApplyActorAnimation(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  if (!w.ok() || actor > kMaxActorId) return;
  // No in-use check is needed to store the tick: the table has a record for each id up to
  // kMaxActorId.
  GetActorTable()[actor].serverAnimTick = ObserverNow();
  if (IsActorDebugEnabled())
    ActorLog(kLogInf, "ActorManager: server applied an animation to actor=%u (QV movement will not fight it)", actor);
}

void ActorManager::OnClearActorAnimation(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  if (!w.ok() || actor > kMaxActorId) return;
  GetActorTable()[actor].serverAnimTick = 0;
}

void ActorManager::OnSetActorFacingAngle(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto angle = w.Get<float>();
  if (!w.ok() || !Checked(names::kSetActorFacingAngle, actor, 1)) return;
  if (!IsFiniteF(angle)) {
    LogDroppedOrder(names::kSetActorFacingAngle, actor, names::kBadValue);
    return Suppress();
  }
  ActorState& r = GetActorTable()[actor];
  // A finite angle is only noted; the RPC itself goes on to SA:MP.
  if (r.inUse) r.heading = angle;
}

void ActorManager::OnSetActorPos(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  float f[3];
  w.Floats(f, 3);
  if (!w.ok() || !Checked(names::kSetActorPos, actor, 1)) return;
  if (!ObserverAllFinite(f, 3)) {
    LogDroppedOrder(names::kSetActorPos, actor, names::kBadValue);
    return Suppress();
  }
  ActorState& r = GetActorTable()[actor];
  if (!r.inUse) return;
  // A route outranks the server's position at any distance. The second test covers an actor riding
  // in a vehicle that another actor's route drives.
  if (r.routeSlot >= 0 || (r.vehicleId != kNoId && RouteSlotDriving(r.vehicleId) >= 0)) return Suppress();
  const uint32_t now = ObserverNow();
  const bool following = r.posSync && now - r.syncTick < kActorPosHoldMs;
  const bool reporting =
      r.authority == ActorAuthority::kSelf && r.lastReportTick != 0 && now - r.lastReportTick < kActorPosHoldMs;
  if (following || reporting) {
    // Measured from the record's last position: a move of 15 m gives 225 and is withheld, one of
    // 25 m gives 625 and is accepted as a teleport.
    if (Dist2(Vec(f), Vec(r.pos)) <= kActorPosJump2) return Suppress();
    // Following has to end here, or the next follow step would pull the actor back toward the old
    // sync.
    r.posSync = 0;
  }
  std::copy(f, f + 3, r.pos);
}

void ActorManager::OnSetActorHealth(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto health = w.Get<float>();
  if (!w.ok() || !Checked(names::kSetActorHealth, actor, 1)) return;
  if (!IsFiniteF(health)) return LogDroppedOrder(names::kSetActorHealth, actor, names::kBadValue);
  ActorState& r = GetActorTable()[actor];
  if (!r.inUse) return;
  // Stored before the branch because ReviveActor does not set it. Both calls return at once when
  // the actor already is in that state, so 50 health for a living actor changes only this field.
  r.health = health;
  if (health <= 0.f)
    MarkActorDead(r, "health <= 0");
  else
    ReviveActor(r, health);
}

void ActorManager::OnSetVehiclePos(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto vehicle = w.Get<uint16_t>();
  float f[3];
  w.Floats(f, 3);
  if (!w.ok() || vehicle == kNoId) return;
  // Tested ahead of any claim, so a bad coordinate is withheld even when no actor sits in the
  // vehicle.
  if (!ObserverAllFinite(f, 3)) {
    ActorLog(kLogWrn, "ActorManager: SetVehiclePos with a non-finite coordinate - dropped");
    return Suppress();
  }
  const uint32_t now = ObserverNow();
  ActorState* r = nullptr;
  switch (ClaimOf(vehicle, now, &r)) {
    case VehicleClaim::kNone: return;
    case VehicleClaim::kRoute: return Suppress();
    case VehicleClaim::kHeld: break;
  }
  const uint32_t ptr = Links().vehiclePtr(vehicle);
  GameVector current;
  // The jump is measured from where the game has the vehicle now, not from the record: 40 m gives
  // 1600 and passes. If that position cannot be read, the move is withheld.
  if (IsValidEntity(ptr) && EntityPosition(ptr, &current) && Dist2(current, Vec(f)) > kVehicleJump2) {
    r->posSync = 0;
    // Ending the sync keeps the follow step from undoing the jump, and the tick lets the matching
    // angle RPC through shortly after.
    r->vehicleJumpAcceptTick = now;
    return;
  }
  Suppress();
}

void ActorManager::OnSetVehicleZAngle(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto vehicle = w.Get<uint16_t>();
  const auto angle = w.Get<float>();
  if (!w.ok() || vehicle == kNoId) return;
  if (!IsFiniteF(angle)) return Suppress();
  const uint32_t now = ObserverNow();
  ActorState* r = nullptr;
  switch (ClaimOf(vehicle, now, &r)) {
    case VehicleClaim::kNone: return;
    case VehicleClaim::kRoute: return Suppress();
    case VehicleClaim::kHeld: break;
  }
  // Position and angle come as separate RPCs, so an angle within 250 ms of an accepted jump
  // belongs to it. If ending the sync also ended the claim, the kNone case has already let it
  // pass.
  if (r->vehicleJumpAcceptTick != 0 && now - r->vehicleJumpAcceptTick < kJumpAngleMs) return;
  Suppress();
}

}  // namespace qv::gta
