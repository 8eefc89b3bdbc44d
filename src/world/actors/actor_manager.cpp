/*
 * Runs the life cycle of the actor records: into and out of use, dead or alive, reset, and the
 * checks an order passes before it touches a record. In-use state is kept as a flag, a count and
 * an id bitmap that change together, so walks over the bitmap agree with the records. Orders
 * refused by Checked go to a log that thins out repeats.
 */
#include "world/actors/actor_manager.h"

#include "world/actors/actor_game.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_names.h"
#include "world/actors/actor_table.h"
#include "world/actors/drive_path_step.h"
#include "game/ped_accessors.h"
#include "game/entity.h"
#include "game/game_layout.h"
#include "game/game_services.h"
#include "game/task_pool.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;

namespace {
constexpr uint32_t kMovedRecentlyMs = 400;
constexpr uint32_t kDroppedLogFirst = 3, kDroppedLogEvery = 200;
}  // namespace

// The list is gathered once per frame object, so a ped bound after the first call is not in it
// until the next frame object.
const ExclusionList& ActorFrame::Exclusions() {
  if (!built_) {
    ActorManager::Instance().BuildExclusionList(exclusions_);
    built_ = true;
  }
  return exclusions_;
}

void ActorManager::Init() {
  ResetRecords();
  initialised = 1;
  ActorLog(kLogInf, "ActorManager: ready");
}

void ActorManager::Shutdown() {
  initialised = 0;
  ResetRecords();
}

void ActorManager::ResetRecords() {
  ActorState* t = GetActorTable();
  for (uint32_t i = 0; i < kActorTableSize; ++i) {
    // The slot has to be released while the record still names it; the default record written next
    // has forgotten it.
    if (t[i].inUse && t[i].routeSlot >= 0) ReleaseDrivePathSlot(t[i]);
    t[i] = ActorState();
  }
  inUseIds_.Clear();
  activeCount = 0;
}

void ActorManager::MarkInUse(uint16_t id) {
  if (id > kMaxActorId) return;
  ActorState& r = GetActorTable()[id];
  if (r.inUse) return;
  r.inUse = 1;
  inUseIds_.Add(id);
  ++activeCount;
}

void ActorManager::MarkUnused(uint16_t id) {
  if (id > kMaxActorId) return;
  ActorState& r = GetActorTable()[id];
  if (!r.inUse) return;
  // Only the in-use state changes here; the ped, route and orders in the record stay as they were.
  r.inUse = 0;
  inUseIds_.Remove(id);
  if (activeCount > 0) --activeCount;
}

bool ActorManager::IsActorDebugEnabled() {
  // -1 means not asked yet. The first answer is kept, so a changed setting is not noticed until
  // ForgetDebugSetting.
  if (debugCached_ < 0) debugCached_ = Links().readDebugSetting() ? 1 : 0;
  return debugCached_ == 1;
}

void ActorManager::LogDroppedOrder(const char* handler, uint32_t actor, const char* reason) {
  // When all slots are taken by other names, a new handler shares the last slot and its count.
  int slot = kDroppedOrderSlots - 1;
  for (int i = 0; i < kDroppedOrderSlots; ++i) {
    if (droppedNames[i] == handler) {
      slot = i;
      break;
    }
    if (droppedNames[i] == nullptr) {
      droppedNames[i] = handler;
      slot = i;
      break;
    }
  }
  const uint32_t k = ++droppedCounts[slot];
  // Drops 1, 2, 3, 200, 400 and so on are printed, counted per handler over all actors.
  if (k <= kDroppedLogFirst || k % kDroppedLogEvery == 0)
    ActorLog(kLogWrn, "ActorManager: %s dropped for actor=%u - %s (#%u)", handler, actor, reason, k);
}

// Each level includes the ones below it. At level 1 the record may be unused, so the caller has to
// look at inUse itself.
ActorState* ActorManager::Checked(const char* handler, uint16_t actor, int checks) {
  if (actor > kMaxActorId) {
    LogDroppedOrder(handler, actor, names::kIdOutOfRange);
    return nullptr;
  }
  ActorState& r = GetActorTable()[actor];
  if (checks >= 2 && !r.inUse) {
    LogDroppedOrder(handler, actor, names::kNotStreamed);
    return nullptr;
  }
  if (checks >= 3 && r.dead) {
    LogDroppedOrder(handler, actor, names::kDeadIgnored);
    return nullptr;
  }
  return &r;
}

void ActorManager::MarkActorDead(ActorState& r, const char* reason) {
  if (r.dead) return;
  const uint32_t now = qv::platform::Os().TickCount();
  r.dead = 1;
  r.deadTick = now;
  r.health = 0.f;
  r.shooting = 0;
  r.shootTaskTarget = 0;
  r.aimTaskActive = 0;
  r.lastClip = -1;
  r.driveBy = 0;
  DeleteGameTask(r.driveByTask);
  r.driveByTask = 0;
  r.driveByTaskPed = 0;
  r.patrolActive = 0;
  r.patrolWalking = 0;
  r.patrolCount = 0;
  r.driving = 0;
  r.posSync = 0;
  r.headingPending = 0;
  r.atRestPending = 0;
  r.atRestRepeats = 0;
  // Only a vehicle on this actor's own route is stopped here, with zero speed and full brake.
  if (r.routeSlot >= 0) {
    ReleaseDrivePathSlot(r);
    const uint32_t vehicle = Links().vehiclePtr(r.vehicleId);
    if (IsValidEntity(vehicle)) {
      WriteMoveSpeed(vehicle, GameVector{});
      SetPedals(vehicle, 0.f, 1.0f);
    }
  }
  if (IsValidEntity(r.ped)) {
    const uint32_t manager = PedTaskManager(r.ped);
    if (manager) {
      const uint32_t slotAt = manager + L::kTaskManagerSecondary0;
      const uint32_t task = Mem().ReadOr<uint32_t>(slotAt, 0);
      if (task) {
        DeleteGameTask(task);
        // Without this the task manager would keep a pointer to the task just deleted.
        Mem().WriteValue<uint32_t>(slotAt, 0);
      }
    }
    FlushPedTasks(r.ped);
    StopPed(r.ped);
    Mem().WriteValue(r.ped + L::kPedHealth, 0.f);
  }
  ActorLog(kLogInf, "ActorManager: actor=%u is DEAD (%s) - tasks flushed, orders ignored until revived", r.id, reason);
}

// Orders cleared by death stay cleared, and r.health is left to the caller; only the ped's own
// health is written here.
void ActorManager::ReviveActor(ActorState& r, float health) {
  if (!r.dead) return;
  r.dead = 0;
  r.deadTick = 0;
  if (IsValidEntity(r.ped)) Mem().WriteValue(r.ped + L::kPedHealth, health);
  ActorLog(kLogInf, "ActorManager: actor=%u revived (health > 0 again)", r.id);
}

void ActorManager::BuildExclusionList(ExclusionList& out) {
  out.count = 0;
  uint32_t local = 0;
  // A fault in the lookup leaves local at 0, and the list then starts with the actors.
  qv::platform::RunGuarded([&] { local = FindLocalPlayerPed(); });
  if (local) out.peds[out.count++] = local;
  if (table == nullptr) return;
  for (uint32_t i = inUseIds_.Next(0); i != InUseIds::kEnd && out.count < kExclusionCapacity; i = inUseIds_.Next(i + 1))
    if (table[i].ped) out.peds[out.count++] = table[i].ped;
}

bool ActorManager::MovedRecently(const ActorState& r, uint32_t now) {
  // Unsigned subtraction survives the tick counter wrapping: last 0xFFFFFF00 and now 0x40 give 320
  // ms. A zero lastMovedTick means no movement was noted.
  return r.ped != 0 && r.lastMovedTick != 0 && now - r.lastMovedTick < kMovedRecentlyMs && IsPedMoving(r.ped);
}

}  // namespace qv::gta
