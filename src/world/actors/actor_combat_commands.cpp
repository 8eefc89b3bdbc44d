// Channel #0 combat and marker orders: arm, shoot at a player or a point,
// replay another client's shot, kill, drive-by, radar marker. Weapon ids,
// seats, sprites and coordinates reach game tables only after a range check.
#include <cmath>

#include "world/actors/actor_combat.h"
#include "world/actors/actor_game.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_names.h"
#include "world/actors/actor_order_names.h"
#include "world/actors/actor_wire.h"
#include "game/ped_accessors.h"
#include "world/actors/ped_blips.h"
#include "game/combat_orders.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/task_pool.h"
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

constexpr uint32_t kMaxBlipSprite = 63;
constexpr uint8_t kMaxBlipDisplay = 3;
constexpr uint8_t kDefaultBlipDisplay = 3;
constexpr uint32_t kShotEventLogEvery = 8;
// Squared metres, so the re-aim test compares squared distances and needs no square root.
constexpr float kReaimDistance2 = 9.f;  // 3 m
constexpr float kShotEventTurn = 0.12f;
// Squared as well, so it stands for 0.001 units. A target closer than that horizontally gives no
// usable direction, and the ped keeps its heading.
constexpr float kCommandFacingMin2 = 1.0e-6f;
constexpr float kAimLift = 0.5f;

// Finiteness is tested first, so a NaN or infinity from the wire never reaches the world bounds
// comparison.
bool PointOk(const float* p) {
  return IsFiniteF(p[0]) && IsFiniteF(p[1]) && IsFiniteF(p[2]) && InWorld(p[0], p[1], p[2]);
}

// Keeps a missing byte apart from a zero byte: only a byte that was sent can rule the local player
// in or out.
TargetKind KindFrom(bool present, uint8_t byte) {
  if (!present) return TargetKind::kUnspecified;
  return byte != 0 ? TargetKind::kLocalPlayer : TargetKind::kOtherPlayer;
}

// The player-targeted orders share one layout.
struct PlayerOrder {
  uint16_t actor = 0, target = 0;
  uint32_t weapon = 0;
  uint8_t flags = 0;
  TargetKind kind = TargetKind::kUnspecified;
};

// Returns false when one of the fixed fields is missing. The trailing local-player byte is
// optional, and its absence leaves the kind unspecified without failing the order.
bool ReadPlayerOrder(RakNet::BitStream& bs, PlayerOrder* o) {
  WireReader w(bs);
  o->actor = w.Get<uint16_t>();
  o->target = w.Get<uint16_t>();
  o->weapon = w.Get<uint32_t>();
  o->flags = w.Get<uint8_t>();
  // Must come before the optional read, so that only the required fields decide whether the
  // message is complete.
  if (!w.ok()) return false;
  uint8_t local = 0;
  const bool present = w.TryGet(local);
  o->kind = KindFrom(present, local);
  return true;
}

struct PointOrder {
  uint16_t actor = 0;
  float p[3] = {};
  uint32_t weapon = 0;
  uint8_t flags = 0;
};

// Shot events are read with withFlags false because their layout ends at the weapon; flags then
// stays 0.
bool ReadPointOrder(RakNet::BitStream& bs, PointOrder* o, bool withFlags) {
  WireReader w(bs);
  o->actor = w.Get<uint16_t>();
  w.Floats(o->p, 3);
  o->weapon = w.Get<uint32_t>();
  if (withFlags) o->flags = w.Get<uint8_t>();
  return w.ok();
}

// Empties the ped's first secondary task slot. The slot is zeroed after the deletion so the
// manager is not left pointing at a deleted task.
void DeleteSecondaryTask(uint32_t ped) {
  const uint32_t manager = PedTaskManager(ped);
  if (manager == 0) return;
  const uint32_t slotAt = manager + L::kTaskManagerSecondary0;
  DeleteGameTask(Mem().ReadOr<uint32_t>(slotAt, 0));
  Mem().WriteValue<uint32_t>(slotAt, 0);
}

// The result starts as false, so a guarded call that never reaches the assignment counts as a
// refused aim.
bool AimAt(uint32_t ped, float x, float y, float z) {
  bool aimed = false;
  RunGuarded([&] { aimed = ApplyGunAimTask(ped, x, y, z); });
  return aimed;
}

void FireAt(uint32_t ped, float x, float y, float z) {
  RunGuarded([&] { FireWeaponAtPoint(ped, x, y, z); });
}

// What both drive-by orders change beyond their target.
void StartDriveBy(ActorState& r, uint8_t flags, uint32_t weapon, bool atPos) {
  r.orderFlags = flags;
  // Weapon 0 in an order means "keep the current one"; it does not disarm the actor.
  if (weapon != 0) r.weapon = weapon;
  r.driveByAtPos = atPos ? 1 : 0;
  // Runs before shootTaskTarget is cleared, because that field is the only sign here that an
  // attack task was given and has to be flushed.
  if (r.shootTaskTarget != 0 && IsValidEntity(r.ped)) FlushPedTasks(r.ped);
  r.shootTaskTarget = 0;
  r.shooting = 0;
  r.driveBy = 1;
  // Each order restarts the wait and lets its warning be logged again, even when the same order is
  // repeated.
  r.driveByOrderTick = qv::platform::Os().TickCount();
  r.driveByWaitLogged = 0;
  DropDriveByTask(r);
}

// True when (target, weapon) differs from the last logged order (and stores it).
bool NewOrderPair(ActorState& r, uint16_t target) {
  // Callers store the order's weapon first, so an order with weapon 0 is compared by the weapon
  // the actor really keeps.
  const auto weapon = static_cast<int32_t>(r.weapon);
  if (target == r.lastOrderTarget && weapon == r.lastOrderWeapon) return false;
  r.lastOrderTarget = target;
  r.lastOrderWeapon = weapon;
  return true;
}

}  // namespace

// Stores weapon and ammo even when no ped is bound yet; the game is touched only if there is a ped
// and a weapon other than 0. Here, unlike in the shoot orders, weapon 0 is stored as it is and
// also ends shooting.
void ActorManager::OnQvActorSetWeapon(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto weapon = w.Get<uint32_t>();
  const auto ammo = w.Get<uint32_t>();
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kSetWeapon, actor, 2);
  if (!rp) return;
  if (!IsGameWeaponType(weapon)) return LogDroppedOrder(names::kSetWeapon, actor, names::kWeaponOutOfRange);
  ActorState& r = *rp;
  r.weapon = weapon;
  r.ammo = ammo;
  if (weapon == 0) r.shooting = 0;
  if (r.ped != 0 && weapon != 0) ApplyActorWeapon(r);
}

// Only records the target and raises the shooting flag; no game call is made from this handler. A
// repeated order is still applied in full, and NewOrderPair merely keeps it out of the log.
void ActorManager::OnQvActorShootPlayer(RakNet::BitStream& bs) {
  PlayerOrder o;
  if (!ReadPlayerOrder(bs, &o)) return;
  ActorState* rp = Checked(names::kShootPlayer, o.actor, 3);
  if (!rp) return;
  if (!IsGameWeaponType(o.weapon)) return LogDroppedOrder(names::kShootPlayer, o.actor, names::kWeaponOutOfRange);
  ActorState& r = *rp;
  r.targetPlayerId = o.target;
  r.targetKind = o.kind;
  r.orderFlags = o.flags;
  r.shooting = 1;
  if (o.weapon != 0) r.weapon = o.weapon;
  // While this is 0, OnQvActorShotEvent goes on replaying relayed shots for the actor, since it
  // skips them only when an attack target is set.
  r.shootTaskTarget = 0;
  if (NewOrderPair(r, o.target))
    ActorLog(kLogInf, "ActorManager: ShootPlayer actor=%u target=%u wpn=%u", o.actor, o.target, r.weapon);
}

// Acts once and at once: arm, face the point, aim, fire. It does not raise the shooting flag, so
// nothing here asks for further shots.
void ActorManager::OnQvActorShootPos(RakNet::BitStream& bs) {
  PointOrder o;
  if (!ReadPointOrder(bs, &o, true)) return;
  ActorState* rp = Checked(names::kShootPos, o.actor, 3);
  if (!rp) return;
  if (!PointOk(o.p)) return LogDroppedOrder(names::kShootPos, o.actor, names::kBadValue);
  if (!IsGameWeaponType(o.weapon)) return LogDroppedOrder(names::kShootPos, o.actor, names::kWeaponOutOfRange);
  ActorState& r = *rp;
  const float x = o.p[0], y = o.p[1], z = o.p[2];
  r.targetPlayerId = kNoId;
  r.targetPos[0] = x;
  r.targetPos[1] = y;
  r.targetPos[2] = z;
  r.orderFlags = o.flags;
  if (o.weapon != 0) r.weapon = o.weapon;
  // The target point and weapon are already stored at this stage; only the aiming and firing are
  // dropped.
  if (r.ped == 0) return LogDroppedOrder(names::kShootPos, o.actor, names::kNoPedYet);
  ApplyActorWeapon(r);
  GameVector p;
  if (EntityPosition(r.ped, &p)) {
    const float dx = x - p.x, dy = y - p.y;
    if (dx * dx + dy * dy >= kCommandFacingMin2) SetPedHeading(r.ped, std::atan2(dy, dx));
  }
  const bool aimed = AimAt(r.ped, x, y, z);
  // Fires only after the aim task was accepted. On refusal the ped has been armed and turned but
  // does not shoot.
  if (aimed) FireAt(r.ped, x, y, z + kAimLift);
  ActorLog(aimed ? kLogInf : kLogWrn, "ActorManager: ShootPos actor=%u at (%.1f %.1f %.1f) - %s", o.actor, x, y, z,
           aimed ? "firing" : "task refused, weapon equipped only");
}

// Replays one shot reported for this actor: draws the tracer, arms and aims the ped if needed,
// turns it and fires. The target and aim time are stored even if the ped is not streamed in.
void ActorManager::OnQvActorShotEvent(RakNet::BitStream& bs) {
  PointOrder o;
  if (!ReadPointOrder(bs, &o, false)) return;
  ActorState* rp = Checked(names::kShotEvent, o.actor, 3);
  if (!rp) return;
  if (!PointOk(o.p)) return LogDroppedOrder(names::kShotEvent, o.actor, names::kBadValue);
  if (!IsGameWeaponType(o.weapon)) return LogDroppedOrder(names::kShotEvent, o.actor, names::kWeaponOutOfRange);
  ActorState& r = *rp;
  const float x = o.p[0], y = o.p[1], z = o.p[2];
  // Read before targetPos is overwritten, because the re-aim test below needs the distance between
  // the previous target and the new one.
  const float prevX = r.targetPos[0], prevY = r.targetPos[1];
  const uint32_t now = qv::platform::Os().TickCount();
  r.aimTick = now;
  r.targetPos[0] = x;
  r.targetPos[1] = y;
  r.targetPos[2] = z;
  const bool valid = IsValidEntity(r.ped);
  // The counter belongs to the manager and is shared by the actors, so the 1st, 9th and 17th
  // events are logged whichever actor they name. It sits before the validity return so skipped
  // shots show up too.
  if (shotEventCount++ % kShotEventLogEvery == 0)
    ActorLog(kLogInf, "ActorManager: SHOT_EVENT actor=%u ped=%p pedValid=%d -> %s", o.actor, AsPtr(r.ped),
             valid ? 1 : 0, valid ? "drawing tracer" : "SKIP (actor not streamed)");
  if (!valid) return;
  // The ped already has an attack target of its own on this client, so the relayed shot is not
  // played on top of it.
  if (r.shooting && r.shootTaskTarget != 0) return;
  RunGuarded([&] { AddShotTracer(r.ped, static_cast<int32_t>(o.weapon), x, y, z); });
  if (r.weapon != 0 && !r.aimTaskActive) ApplyActorWeapon(r);
  const float dx = x - prevX, dy = y - prevY;
  // Height is ignored. From a previous target at (10,10), a new one at (12,12) gives 4 + 4 = 8 and
  // keeps the running aim task, while (13,11) gives 9 + 1 = 10 and replaces it.
  if (!r.aimTaskActive || dx * dx + dy * dy > kReaimDistance2) {
    DeleteSecondaryTask(r.ped);
    // A refused aim leaves the flag at 0, so the next event arms the ped and tries again whatever
    // the distance.
    r.aimTaskActive = AimAt(r.ped, x, y, z + kAimLift) ? 1 : 0;
  }
  // A ped that moved recently is not turned, so the replay does not fight its walking direction.
  if (!MovedRecently(r, now)) TurnPedTowards(r.ped, x, y, kShotEventTurn);
  FireAt(r.ped, x, y, z + kAimLift);
}

// The display byte is optional, and both a missing byte and 0 select the default. Without a valid
// ped the marker is only remembered in the record.
void ActorManager::OnQvActorSetMarker(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  const auto colour = w.Get<uint32_t>();
  const auto sprite = w.Get<uint8_t>();
  if (!w.ok()) return;
  uint8_t display = 0;
  const bool hasDisplay = w.TryGet(display);
  ActorState* rp = Checked(names::kSetMarker, actor, 2);
  if (!rp) return;
  if (sprite > kMaxBlipSprite) return LogDroppedOrder(names::kSetMarker, actor, names::kSpriteOutOfRange);
  if (hasDisplay && display > kMaxBlipDisplay)
    return LogDroppedOrder(names::kSetMarker, actor, names::kDisplayOutOfRange);
  ActorState& r = *rp;
  r.hasMarker = 1;
  r.markerColour = colour;
  r.markerSprite = sprite;
  r.markerDisplay = (!hasDisplay || display == 0) ? kDefaultBlipDisplay : display;
  if (IsValidEntity(r.ped)) {
    // An existing blip is changed in place, so an actor does not collect a second one when the
    // order is repeated.
    if (r.blip == kNoBlip) {
      r.blip = CreateActorBlip(r.ped, colour, sprite, static_cast<int32_t>(r.markerDisplay));
    } else {
      SetBlipColour(r.blip, colour);
      SetBlipDisplay(r.blip, static_cast<int32_t>(r.markerDisplay));
    }
  }
  ActorLog(kLogInf, "ActorManager: SetMarker actor=%u colour=0x%08X sprite=%u blip=%d", actor, colour, sprite, r.blip);
}

void ActorManager::OnQvActorRemoveMarker(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kRemoveMarker, actor, 2);
  if (!rp) return;
  RemoveBlip(rp->blip);
  // SetMarker creates a blip only when it finds kNoBlip here, so the old handle must not stay
  // behind.
  rp->blip = kNoBlip;
  rp->hasMarker = 0;
  ActorLog(kLogInf, "ActorManager: RemoveMarker actor=%u", actor);
}

// Uses the same death path as an update that reports health of 0 or less.
void ActorManager::OnQvActorKill(RakNet::BitStream& bs) {
  WireReader w(bs);
  const auto actor = w.Get<uint16_t>();
  if (!w.ok()) return;
  ActorState* rp = Checked(names::kKill, actor, 2);
  if (!rp) return;
  MarkActorDead(*rp, "server sent ActorCmd::Kill");
}

// The new target is stored before StartDriveBy drops the old task, so whatever is built next sees
// the new order.
void ActorManager::OnQvActorDriveByPlayer(RakNet::BitStream& bs) {
  PlayerOrder o;
  if (!ReadPlayerOrder(bs, &o)) return;
  ActorState* rp = Checked(names::kDriveByPlayer, o.actor, 3);
  if (!rp) return;
  if (!IsGameWeaponType(o.weapon)) return LogDroppedOrder(names::kDriveByPlayer, o.actor, names::kWeaponOutOfRange);
  ActorState& r = *rp;
  r.targetPlayerId = o.target;
  r.targetKind = o.kind;
  StartDriveBy(r, o.flags, o.weapon, false);
  if (NewOrderPair(r, o.target))
    ActorLog(kLogInf, "ActorManager: DriveByPlayer actor=%u target=%u wpn=%u", o.actor, o.target, r.weapon);
}

void ActorManager::OnQvActorDriveByPos(RakNet::BitStream& bs) {
  PointOrder o;
  if (!ReadPointOrder(bs, &o, true)) return;
  ActorState* rp = Checked(names::kDriveByPos, o.actor, 3);
  if (!rp) return;
  if (!PointOk(o.p)) return LogDroppedOrder(names::kDriveByPos, o.actor, names::kBadValue);
  if (!IsGameWeaponType(o.weapon)) return LogDroppedOrder(names::kDriveByPos, o.actor, names::kWeaponOutOfRange);
  ActorState& r = *rp;
  // Clearing the player id and kind leaves the point as the only target, also after an earlier
  // order against a player.
  r.targetPlayerId = kNoId;
  r.targetKind = TargetKind::kUnspecified;
  r.targetPos[0] = o.p[0];
  r.targetPos[1] = o.p[1];
  r.targetPos[2] = o.p[2];
  StartDriveBy(r, o.flags, o.weapon, true);
  ActorLog(kLogInf, "ActorManager: DriveByPos actor=%u at (%.1f %.1f %.1f) wpn=%u", o.actor, o.p[0], o.p[1], o.p[2],
           r.weapon);
}

}  // namespace qv::gta
