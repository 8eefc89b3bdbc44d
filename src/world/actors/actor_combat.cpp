/*
 * Runs the shooting of actor peds step by step, on foot and from vehicles, and works out what
 * their shots do to the local player. ShootStep resolves the target, then either leaves the firing
 * to the game's attack task and detects shots by the falling clip, or fires timed shots itself at
 * a target in a vehicle. UpdateDriveBy does the timed kind for an actor in a seat. Timed shots go
 * through FireShot, which draws, reports and rolls for a hit. Per-actor state between steps lives
 * in the ActorState record, while the hit-roll state and the kill pause are shared by all actors.
 */
#include "world/actors/actor_combat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "world/actors/actor_game.h"
#include "world/actors/entity_copies.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_players.h"
#include "world/actors/actor_vehicles.h"
#include "world/actors/drive_by_task.h"
#include "game/ped_accessors.h"
#include "game/combat_orders.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/game_services.h"
#include "game/task_pool.h"
#include "game/world_queries.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

constexpr uint32_t kDefaultAmmo = 9999;
// Radians, about two degrees: a smaller error is left alone so the heading is not rewritten for
// nothing.
constexpr float kFacingDeadZone = 0.035f;
// Squared distance, so 0.001 units: any closer and the direction to the target means nothing.
constexpr float kFacingMin2 = 1.0e-6f;
// Squared speed, so the shooter counts as moving above 0.02.
constexpr float kMovingShooter2 = 0.0004f;
constexpr uint32_t kFiredLogFirst = 3, kFiredLogEvery = 32;
constexpr int32_t kAttackSlot = 3;
constexpr float kPi = 3.14159265358979f;

// The generator's state must not become zero, because shifts and xors would then yield zero for
// good.
uint32_t g_hitRoll = kHitRollSeed;

GameVector PositionOf(uint32_t entity, bool* ok = nullptr) {
  GameVector p;
  const bool read = EntityPosition(entity, &p);
  if (ok) *ok = read;
  return p;
}

float Distance(const GameVector& a, const GameVector& b) { return std::sqrt(Dist2(a, b)); }

// The command is set just for the duration of this one send and put back to -1 whether or not it
// succeeded, so it cannot stick to a later RPC.
bool SendEvent(RakNet::BitStream& message, uint8_t command) {
  ActorLinks& links = Links();
  links.setSendCommand(command);
  const bool sent = links.sendRpc(kClientEventRpcId, &message);
  links.setSendCommand(-1);
  return sent;
}

// Turns the ped straight at (x, y) unless it walks or already faces it.
void Face(ActorState& r, const GameVector& from, const GameVector& to, uint32_t now) {
  if (ActorManager::Instance().MovedRecently(r, now)) return;
  const float dx = to.x - from.x, dy = to.y - from.y;
  if (dx * dx + dy * dy < kFacingMin2) return;
  const float want = std::atan2(dy, dx);
  float have = 0.f;
  if (GetPedHeading(r.ped, &have)) {
    // The remainder folds the difference into [-pi, pi]. Wanting 3.1 while facing -3.1 gives about
    // -0.08 rather than 6.2, so the dead zone also works across the wrap.
    const float diff = std::remainder(want - have, 2 * kPi);
    if (diff > -kFacingDeadZone && diff < kFacingDeadZone) return;
  }
  SetPedHeading(r.ped, want);
}

// Returns -1 when the slot is out of range or the clip cannot be read; ArmedTaskStep takes a
// negative count as nothing to compare.
int32_t ClipOf(uint32_t ped) {
  const uint8_t slot = Mem().ReadOrInline<uint8_t>(ped + L::kPedCurrentWeaponSlot, 0xFF);
  if (slot >= L::kWeaponSlotCount) return -1;
  return Mem().ReadOrInline<int32_t>(ped + L::kPedWeapons + L::kWeaponRecordSize * slot + L::kWeaponClip, -1);
}

bool LineOfSight(uint32_t ped, const GameVector& t) {
  // Starts as false, so a guarded call that does not complete counts as a blocked view and costs
  // the player no health.
  bool clear = false;
  RunGuarded([&] { clear = IsLineOfSightClear(ped, t.x, t.y, t.z); });
  return clear;
}

void Tracer(uint32_t ped, uint32_t weapon, const GameVector& t) {
  RunGuarded([&] { AddShotTracer(ped, static_cast<int32_t>(weapon), t.x, t.y, t.z); });
}

uint32_t LocalPed() {
  uint32_t ped = 0;
  RunGuarded([&] { ped = FindLocalPlayerPed(); });
  return ped;
}

void DropAttackTask(ActorState& r) {
  // The flush clears the ped's tasks, so it must run only when an attack was given; otherwise an
  // idle actor would lose its other orders on each step.
  if (r.shootTaskTarget == 0) return;
  FlushPedTasks(r.ped);
  r.shootTaskTarget = 0;
}

bool Attack(uint32_t ped, uint32_t target) {
  bool ok = false;
  RunGuarded([&] { ok = ApplyArmedAttackTask(ped, target); });
  return ok;
}

// The game's own attack task shoots; we count its shots from the clip.
void ArmedTaskStep(ActorState& r, uint32_t target, const GameVector& tp, ActorFrame& f) {
  ActorManager& m = ActorManager::Instance();
  if (target == r.shootTaskTarget) {
    if (f.frame % kReattackEveryFrames == 0) {
      const uint32_t manager = PedTaskManager(r.ped);
      // The attack is given again only when its slot is empty. The fallback of 1 makes an
      // unreadable slot look occupied, so a running task is not replaced by mistake.
      if (manager && Mem().ReadOrInline<uint32_t>(manager + L::kTaskManagerPrimary + 4 * kAttackSlot, 1) == 0)
        Attack(r.ped, target);
    }
  } else {
    // The weapon comes first because the attack task needs an armed ped.
    ApplyActorWeapon(r);
    Attack(r.ped, target);
    // Noted even if the attack was refused; the periodic slot check above then does the retry.
    r.shootTaskTarget = target;
  }

  bool ok = false;
  GameVector p = PositionOf(r.ped, &ok);
  if (ok) {
    const GameVector home = Vec(r.pos);
    // The actor may stray from its record position as far as the target is from there, plus the
    // slack.
    const float leash = Distance(tp, home) + kLeashSlack;
    const float d = Distance(p, home);
    if (d > leash) {
      // Pulls the ped back along the line to home until it is exactly on the leash. With a leash
      // of 25 and a distance of 50, k is 0.5 and the ped lands halfway.
      const float k = leash / d;
      p = {home.x + (p.x - home.x) * k, home.y + (p.y - home.y) * k, home.z + (p.z - home.z) * k};
      WriteEntityPosition(r.ped, p);
      WriteMoveSpeed(r.ped, GameVector{});
      ++r.posWrites;
    }
    Face(r, p, tp, f.now);
  }

  const int32_t clip = ClipOf(r.ped);
  // A falling count is a shot: 30 to 29 counts once, and so does 30 to 27. A reload from 0 to 30
  // does not count, nor does a step where either value is -1.
  if (r.lastClip >= 0 && clip >= 0 && clip < r.lastClip) {
    const uint32_t n = ++m.firedShotCount;
    if (n <= kFiredLogFirst || n % kFiredLogEvery == 0)
      ActorLog(kLogInf, "ActorManager: firedShot #%u actor=%u clip=%d", n, r.id, clip);
    const bool clear = LineOfSight(r.ped, tp);
    Tracer(r.ped, r.weapon, tp);
    // Just the client with authority reports the shot, while the tracer above is drawn regardless.
    if (r.authority == ActorAuthority::kSelf) SendActorShotFired(r.id, r.weapon, tp.x, tp.y, tp.z);
    if (IsLocalPlayerTarget(r.targetPlayerId, r.targetKind) && target == LocalPed() && IsValidEntity(target)) {
      // The pause sits in the manager, so one actor's kill holds back this damage from all of
      // them. A tick of 0 means no pause, and the unsigned difference survives a wrap of the tick
      // counter.
      const bool paused = m.localKillTick != 0 && f.now - m.localKillTick < kKillPauseMs;
      if (!paused) m.localKillTick = 0;
      const float health = Mem().ReadOrInline<float>(target + L::kPedHealth, 0.f);
      // No hit roll on this path: the game did the aiming, so a clear line within range is enough.
      if (health > 0.f && clear && !paused && Dist2(p, tp) < kClipDamageRange2) {
        const bool killed = DamageLocalPed(target, kShotDamage);
        SendActorHitLocalPlayer(r.id, kShotDamage, r.weapon);
        if (killed) m.localKillTick = f.now;
      }
    }
  }
  // Stored even when it is -1, so the next readable count becomes a new baseline instead of a
  // false shot.
  r.lastClip = clip;
}

}  // namespace

// Type 0 passes here, so ApplyActorWeapon has to rule it out separately.
bool IsGameWeaponType(uint32_t weapon) { return weapon <= 46 && !(weapon >= 19 && weapon <= 21); }

// Arms the ped in a fixed order: load the model, give the weapon, attach the model, make the
// weapon current. It is called again before each timed shot, so it must stand repetition.
void ApplyActorWeapon(ActorState& r) {
  if (r.ped == 0 || r.weapon == 0 || !IsGameWeaponType(r.weapon)) return;
  const auto weapon = static_cast<int32_t>(r.weapon);
  // The game's count is signed: a count from 2^31 up would arrive negative.
  const uint32_t wanted = r.ammo != 0 ? r.ammo : kDefaultAmmo;
  // An ammo of 0 has become 9999 by now, and 3,000,000,000 is cut to 2,147,483,647.
  const auto ammo = static_cast<int32_t>(std::min<uint32_t>(wanted, INT32_MAX));
  int32_t model = -1;
  RunGuarded([&] { model = GetWeaponModelId(weapon); });
  if (model > 0) {
    RequestModelGuarded(model);
    LoadRequestedModelsGuarded();
  }
  routines::kGiveWeapon.CallGuarded<int32_t>(nullptr, r.ped, weapon, ammo, 1);
  if (model > 0) routines::kAddWeaponModel.CallGuarded<void>(nullptr, r.ped, model);
  routines::kSetCurrentWeapon.CallGuarded<void>(nullptr, r.ped, weapon);
  // Logs only when weapon, model or ped changed, since the repeated calls would otherwise fill the
  // log.
  if (weapon != r.lastArmedWeapon || model != r.lastArmedModel || r.ped != r.lastArmedPed) {
    r.lastArmedWeapon = weapon;
    r.lastArmedModel = model;
    r.lastArmedPed = r.ped;
    ActorLog(kLogInf, "GTA: arm actor=%u wpn=%d model=%d ped=%p", r.id, weapon, model, AsPtr(r.ped));
  }
}

// Any kind other than kLocalPlayer names us only if its top bit is set and the id is our own.
bool IsLocalPlayerTarget(uint16_t id, TargetKind kind) {
  if (kind == TargetKind::kLocalPlayer) return true;
  return (static_cast<uint8_t>(kind) & 0x80) != 0 && id == PlayerLinks().localPlayerId();
}

// Tries the surest source first: the local ped, then the ped linked to the remote player, and last
// the nearest ped around a recent peer report. Returns 0 when none of them fits.
uint32_t ResolveTargetPed(uint16_t id, TargetKind kind, const uint32_t* excluded, int count) {
  // Tested before the kind, so a record without an id has no target even if its kind is
  // kLocalPlayer.
  if (id == kNoId) return 0;
  if (IsLocalPlayerTarget(id, kind)) return LocalPed();
  if (const uint32_t ped = PlayerLinks().remotePlayerPed(id)) return ped;
  if (id < kPeerIdLimit) {
    PeerSighting s;
    const uint32_t now = qv::platform::Os().TickCount();
    // An old sighting is refused because the player may have left the spot, and the search could
    // then pick a bystander.
    if (PlayerLinks().peerRecord(id, &s) && s.ready && s.used && now - s.receiveTick <= kPeerSightingMaxAgeMs) {
      uint32_t ped = 0;
      RunGuarded([&] { ped = FindNearestPed(excluded, count, s.pos[0], s.pos[1], s.pos[2], kPeerPedRadius); });
      return ped;
    }
  }
  return 0;
}

uint32_t ResolveRecordTarget(ActorState& r, const ExclusionList& x) {
  return ResolveTargetPed(r.targetPlayerId, r.targetKind, x.peds, x.count);
}

int32_t HitThreshold(float distance, float vehicleSpeed, bool shooterMoving) {
  float p = 0.6f - 0.01f * distance - 1.2f * vehicleSpeed - (shooterMoving ? 0.15f : 0.f);
  p = std::clamp(p, 0.08f, 0.6f);
  // Float noise (0.24 held as 0.2399999) must not cost a whole thousandth.
  return static_cast<int32_t>(p * 1000.f + 1e-3f);
}

// A xorshift step. The state is shared, so the sequence each actor sees depends on the order of
// the calls.
uint32_t NextHitRoll() {
  uint32_t s = g_hitRoll;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  g_hitRoll = s;
  return s;
}

void ResetHitRollForTests() { g_hitRoll = kHitRollSeed; }

// Armour takes the damage first and health the rest. With armour 3, health 5 and damage 10, armour
// drops to 0, 7 is left over, health ends at 0 and the result is true. Only the blow that kills
// returns true; a ped already at 0 gives false.
bool DamageLocalPed(uint32_t ped, float damage) {
  float armour = Mem().ReadOrInline<float>(ped + L::kPedArmour, 0.f);
  float health = Mem().ReadOrInline<float>(ped + L::kPedHealth, 0.f);
  float rest = damage;
  if (armour > 0.f) {
    const float a = std::min(damage, armour);
    armour = std::max(0.f, armour - a);
    Mem().WriteValue(ped + L::kPedArmour, armour);
    rest = damage - a;
  }
  if (rest <= 0.f) return false;
  const bool wasAlive = health > 0.f;
  health = std::max(0.f, health - rest);
  Mem().WriteValue(ped + L::kPedHealth, health);
  return wasAlive && health <= 0.f;
}

// Field widths follow the argument types: behind the event come 2 bytes of actor, 12 of position
// and 4 of weapon. Changing a parameter's type changes the message.
bool SendActorShotFired(uint16_t actor, uint32_t weapon, float x, float y, float z) {
  RakNet::BitStream bs;
  bs.Write(kEventShotFired);
  bs.Write(actor);
  bs.Write(x);
  bs.Write(y);
  bs.Write(z);
  bs.Write(weapon);
  return SendEvent(bs, kEventShotFired);
}

// Behind the event come 2 bytes of actor, 4 of damage and 4 of weapon.
bool SendActorHitLocalPlayer(uint16_t actor, float damage, uint32_t weapon) {
  RakNet::BitStream bs;
  bs.Write(kEventHitLocalPlayer);
  bs.Write(actor);
  bs.Write(damage);
  bs.Write(weapon);
  return SendEvent(bs, kEventHitLocalPlayer);
}

void FireShot(ActorState& r, uint32_t targetPed, float x, float y, float z, float distance, bool shooterMoving) {
  // The half unit raises the game's shot alone; tracer, report and sight check use the point as
  // passed.
  if (r.ped != 0) RunGuarded([&] { FireWeaponAtPoint(r.ped, x, y, z + 0.5f); });
  const GameVector t{x, y, z};
  Tracer(r.ped, r.weapon, t);
  if (r.authority == ActorAuthority::kSelf) SendActorShotFired(r.id, r.weapon, x, y, z);

  const uint32_t local = LocalPed();
  // A drive-by at a position passes 0 as target and so ends here, without damage to anyone through
  // this code.
  if (targetPed == 0 || targetPed != local || !IsValidEntity(local)) return;
  if (!IsLocalPlayerTarget(r.targetPlayerId, r.targetKind)) return;
  if (Mem().ReadOrInline<float>(local + L::kPedHealth, 0.f) <= 0.f) return;
  if (!LineOfSight(r.ped, t)) return;
  float speed = 0.f;
  const uint32_t vehicle = Mem().ReadOrInline<uint32_t>(local + L::kPedVehicle, 0);
  if (IsValidEntity(vehicle)) {
    const GameVector v = Mem().ReadOrInline<GameVector>(vehicle + L::kPhysicalMoveSpeed, GameVector{});
    speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A NaN would pass through the clamp in HitThreshold and reach the cast to an integer.
    if (!IsFiniteF(speed)) speed = 0.f;
  }
  const int32_t threshold = HitThreshold(distance, speed, shooterMoving);
  // The roll is 0 to 999, so a threshold of 400 hits on 0 to 399.
  if (static_cast<int32_t>(NextHitRoll() % 1000) >= threshold) return;
  DamageLocalPed(local, kShotDamage);
  SendActorHitLocalPlayer(r.id, kShotDamage, r.weapon);
}

// Ends the aim pose once kAimHoldMs has passed since aimTick, which ShootStep renews with each
// timed shot.
void AimExpiry(ActorState& r, uint32_t now) {
  if (!r.aimTaskActive || now - r.aimTick <= kAimHoldMs) return;
  const uint32_t manager = PedTaskManager(r.ped);
  if (manager) {
    const uint32_t slotAt = manager + L::kTaskManagerSecondary0;
    DeleteGameTask(Mem().ReadOrInline<uint32_t>(slotAt, 0));
    // The slot must be cleared along with the delete, or the game would go on to use a task that
    // is gone.
    Mem().WriteValue<uint32_t>(slotAt, 0);
  }
  r.aimTaskActive = 0;
}

void ShootStep(ActorState& r, ActorFrame& f) {
  if (r.ped == 0) return;
  if (!r.shooting) {
    DropAttackTask(r);
    // Forgets the clip, so the first step of the next order only records a count and cannot report
    // a shot.
    r.lastClip = -1;
    return AimExpiry(r, f.now);
  }
  const uint32_t target = ResolveRecordTarget(r, f.Exclusions());
  const bool valid = IsValidEntity(target);
  const bool inVehicle = valid && IsPedInVehicleSeat(target);
  const ShootDecision decision =
      !valid ? ShootDecision::kNoValidTarget : inVehicle ? ShootDecision::kTargetInVehicle : ShootDecision::kApplyArmedTask;
  if (decision != r.shootDecision) {
    r.shootDecision = decision;
    ActorLog(kLogInf, "ActorManager: shoot actor=%u decision=%s (targetPed=%p)", r.id, ShootDecisionText(decision),
             AsPtr(target));
  }
  if (decision == ShootDecision::kApplyArmedTask) {
    bool ok = false;
    const GameVector tp = PositionOf(target, &ok);
    // If the position cannot be read, this step is skipped but the attack task stays.
    if (ok) ArmedTaskStep(r, target, tp, f);
    return AimExpiry(r, f.now);
  }
  // The attack task must not fire alongside the timed shots below, nor go on without a valid
  // target.
  DropAttackTask(r);
  // A lastShotTick of 0 means no shot yet, so the first one need not wait for the gap.
  if (decision == ShootDecision::kTargetInVehicle && (r.lastShotTick == 0 || f.now - r.lastShotTick > kShotGapMs)) {
    bool ok = false, okPed = false;
    const GameVector tp = PositionOf(target, &ok);
    const GameVector p = PositionOf(r.ped, &okPed);
    const float d2 = Dist2(p, tp);
    if (ok && okPed && d2 <= kShotRange2) {
      r.lastShotTick = f.now;
      Face(r, p, tp, f.now);
      ApplyActorWeapon(r);
      // The aim task is given once and then held by renewing aimTick; a refused one is tried again
      // at the next shot.
      if (!r.aimTaskActive) {
        bool aimed = false;
        RunGuarded([&] { aimed = ApplyGunAimTask(r.ped, tp.x, tp.y, tp.z + 0.5f); });
        if (aimed) r.aimTaskActive = 1;
      }
      r.aimTick = f.now;
      FireShot(r, target, tp.x, tp.y, tp.z, std::sqrt(d2), false);
    }
  }
  AimExpiry(r, f.now);
}

// The record holds the drive-by task and UpdateDriveBy steps it by hand, so each drop must delete
// it and forget both task and ped together.
void DropDriveByTask(ActorState& r) {
  DeleteGameTask(r.driveByTask);
  r.driveByTask = 0;
  r.driveByTaskPed = 0;
}

void UpdateDriveBy(ActorState& r, ActorFrame& f) {
  const uint32_t now = f.now;
  if (!IsValidEntity(r.ped)) return DropDriveByTask(r);
  // The seat checks and the shot read the ped's vehicle field by field: one read of it.
  const EntityCopies vehicleCopies(Mem().ReadOrInline<uint32_t>(r.ped + L::kPedVehicle, 0), kVehicleStepSize,
                                   kVehicleStepGap);
  if (!IsPedInVehicleSeat(r.ped)) {
    // Only the task goes; the order stays, and a new task is made once the ped is in a seat.
    DropDriveByTask(r);
    if (!r.driveByWaitLogged && r.driveByOrderTick != 0 && now - r.driveByOrderTick > kDriveByWaitWarnMs) {
      r.driveByWaitLogged = 1;
      ActorLog(kLogWrn,
               "ActorManager: actor=%u has a DRIVE-BY order but has not been in a seat for 8 s - the order is held, "
               "not dropped; did the EnterVehicle ever land?",
               r.id);
    }
    return;
  }
  // Taking a seat re-arms the warning for the next long wait.
  r.driveByWaitLogged = 0;
  GameVector target = Vec(r.targetPos);
  uint32_t targetPed = 0;
  if (!r.driveByAtPos) {
    targetPed = ResolveRecordTarget(r, f.Exclusions());
    bool ok = false;
    if (IsValidEntity(targetPed)) target = PositionOf(targetPed, &ok);
    // A ped target that is gone or unreadable ends the task for now, and the next call resolves it
    // afresh.
    if (!ok) return DropDriveByTask(r);
  }
  // The task was made for another ped, for example before the actor's ped was replaced, and must
  // not be stepped with this one.
  if (r.driveByTask != 0 && r.driveByTaskPed != r.ped) DropDriveByTask(r);
  if (r.driveByTask == 0) {
    ApplyActorWeapon(r);
    const uint32_t task = CreateDriveByTask(targetPed, target);
    if (task == 0) {
      r.driveByTask = 0;
      r.driveByTaskPed = 0;
      return;
    }
    r.driveByTask = task;
    r.driveByTaskPed = r.ped;
  }
  // A finished task is dropped without returning: the shot below still goes ahead, and the next
  // call makes a new task.
  if (StepDriveByTask(r.driveByTask, r.ped)) DropDriveByTask(r);

  bool okPed = false;
  const GameVector p = PositionOf(r.ped, &okPed);
  const float d2 = Dist2(p, target);
  // Shots keep their own clock here, apart from the on-foot lastShotTick, so neither mode delays
  // the other.
  if (!okPed || (r.lastDriveByShotTick != 0 && now - r.lastDriveByShotTick <= kShotGapMs) || d2 > kShotRange2) return;
  r.lastDriveByShotTick = now;
  bool moving = false;
  const uint32_t vehicle = Mem().ReadOrInline<uint32_t>(r.ped + L::kPedVehicle, 0);
  if (IsValidEntity(vehicle)) {
    const GameVector v = Mem().ReadOrInline<GameVector>(vehicle + L::kPhysicalMoveSpeed, GameVector{});
    moving = v.x * v.x + v.y * v.y + v.z * v.z > kMovingShooter2;
  }
  ApplyActorWeapon(r);
  FireShot(r, targetPed, target.x, target.y, target.z, std::sqrt(d2), moving);
}

}  // namespace qv::gta
