/*
 * Orders a ped to attack or aim, fires its weapon at a point and tests for a clear line, all by
 * calling the game's own routines on raw addresses. The attack order tries a script command first
 * and builds the task by hand if that fails. The shot, tracer and sight functions read the ped's
 * position through PositionOr and give up when it cannot be read.
 */
#include "game/combat_orders.h"

#include <cmath>

#include "core/log/log.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/script_command.h"
#include "game/task_pool.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::platform::Mem;

namespace {
// Allocation sizes in bytes for the task objects. The game's constructors fill the block in place,
// so a smaller value would let them write past it.
constexpr uint32_t kKillPedTaskSize = 92;
constexpr uint32_t kGunAimTaskSize = 60;
constexpr int32_t kAttackTaskSlot = 3;
constexpr uint32_t kClipRounds = 1000;
constexpr float kMuzzleReach = 0.6f, kMuzzleHeight = 0.55f;
constexpr float kShotStartHeight = 0.6f, kShotEndHeight = 0.5f;

// ReadEntityPosition throws on a failed read; the guard turns that into ok = false. The vector is
// then not a position, so callers must test ok first.
GameVector PositionOr(uint32_t entity, bool* ok) {
  GameVector p;
  *ok = qv::platform::RunGuarded([&] { p = ReadEntityPosition(entity); });
  return p;
}
}  // namespace

PairLogTable& ArmedAttackPairs() {
  static PairLogTable table;
  return table;
}

bool ApplyArmedAttackTask(uint32_t ped, uint32_t target) {
  if (ped == 0 || target == 0) return false;
  if (PedTaskManager(ped) == 0) {
    LogF(kLogWrn, "GTA: ApplyArmedAttackTask - no task manager on ped");
    return false;
  }
  const int32_t pedRef = routines::kGetPedRef(ped);
  const int32_t targetRef = routines::kGetPedRef(target);
  // The script command takes ped references, not pointers. Without two positive ones the
  // hand-built task below is used.
  if (pedRef > 0 && targetRef > 0) {
    const int32_t values[2] = {pedRef, targetRef};
    if (RunScriptCommand(kOpArmedAttack, values, 2, nullptr, nullptr)) {
      PairLogTable& pairs = ArmedAttackPairs();
      // Only the log line is limited to once per pair; the command itself runs on each call.
      if (LogOncePerPair(ped, target, pairs))
        LogF(kLogInf,
             "GTA: ArmedAttack pres opcode 0x05E2 ped=%p target=%p (#%u; opakovana zadani stejne dvojice se nelogujou)",
             AsPtr(ped), AsPtr(target), pairs.calls);
      return true;
    }
  }
  LogF(kLogWrn, "GTA: opcode 0x05E2 neprosel - zpet na rucni SetTask");
  const uint32_t task = AllocGameTask(kKillPedTaskSize);
  if (task == 0) return false;
  routines::kKillPedOnFootCtor(task, target, -1, 0, 0, 0);
  if (!SetTaskGuarded(ped, task, kAttackTaskSlot, "ApplyArmedAttackTask")) return false;
  LogF(kLogInf, "GTA: ArmedAttack ped=%p target=%p", AsPtr(ped), AsPtr(target));
  return true;
}

bool ApplyGunAimTask(uint32_t ped, float x, float y, float z) {
  const uint32_t manager = PedTaskManager(ped);
  if (manager == 0) return false;
  const uint32_t task = AllocGameTask(kGunAimTaskSize);
  if (task == 0) return false;
  routines::kGunAimCtor(task, 0, GameVector{x, y, z}, 1, 0xFFFF, 1);
  const uint32_t slotAt = manager + L::kTaskManagerSecondary0;
  const uint32_t displaced = Mem().ReadOrInline<uint32_t>(slotAt, 0);
  // Emptied before the old task is deleted, so the slot does not point at a destroyed object while
  // its destructor runs or when the new task is set.
  Mem().WriteValue<uint32_t>(slotAt, 0);
  // Each re-aim would otherwise leak a task-pool slot.
  if (displaced != 0 && IsPlausibleTaskPointer(displaced, ReadTaskPool())) {
    // The destructor is looked up in the object's own vtable, whose entries are four bytes each. A
    // read that fails yields 0 and the call is skipped. The argument 1 asks the deleting
    // destructor to release the memory as well.
    const uint32_t vtable = Mem().ReadOrInline<uint32_t>(displaced, 0);
    const uint32_t dtor = Mem().ReadOrInline<uint32_t>(vtable + 4 * routines::kDeletingDtorEntry, 0);
    if (dtor != 0) routines::TaskDeletingDtor(dtor, "task deleting destructor")(displaced, 1);
  }
  routines::kSetTaskSecondary(manager, task, 0);
  return true;
}

bool FireWeaponAtPoint(uint32_t ped, float x, float y, float z) {
  if (ped == 0) return false;
  // A failed read yields 0xFF, which the slot check below rejects.
  const uint8_t slot = Mem().ReadOrInline<uint8_t>(ped + L::kPedCurrentWeaponSlot, 0xFF);
  if (slot >= L::kWeaponSlotCount) return false;
  const uint32_t weapon = ped + L::kPedWeapons + L::kWeaponRecordSize * slot;
  // State and clip are rewritten before each shot, so rounds used up by earlier shots do not
  // matter.
  Mem().WriteValue<uint32_t>(weapon + L::kWeaponState, 0);
  Mem().WriteValue<uint32_t>(weapon + L::kWeaponClip, kClipRounds);
  bool ok = false;
  const GameVector p = PositionOr(ped, &ok);
  if (!ok) return false;
  float dx = x - p.x, dy = y - p.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // With the target almost straight above or below, the direction is left undivided, which avoids
  // dividing by zero and keeps the muzzle practically over the ped.
  if (len > 0.01f) {
    dx /= len;
    dy /= len;
  }
  // For a ped at (0, 0, 10) and a target at (3, 4, 10), the length is 5, the direction (0.6, 0.8)
  // and the muzzle (0.36, 0.48, 10.55).
  const GameVector muzzle{p.x + kMuzzleReach * dx, p.y + kMuzzleReach * dy, p.z + kMuzzleHeight};
  const GameVector target{x, y, z};
  return routines::kFireWeapon(weapon, ped, &muzzle, &muzzle, 0, &target, nullptr) != 0;
}

void AddShotTracer(uint32_t ped, int32_t weaponType, float x, float y, float z) {
  if (ped == 0) return;
  bool ok = false;
  const GameVector p = PositionOr(ped, &ok);
  if (!ok) return;
  const GameVector start{p.x, p.y, p.z + kShotStartHeight};
  // The end is raised by 0.5 above the given z, so callers pass the target's base position rather
  // than an aim point.
  const GameVector end{x, y, z + kShotEndHeight};
  routines::kAddBulletTrace(start, end, weaponType, ped);
}

// Tests the same segment that AddShotTracer draws. An unreadable position answers false, as if the
// view were blocked.
bool IsLineOfSightClear(uint32_t ped, float x, float y, float z) {
  if (ped == 0) return false;
  bool ok = false;
  const GameVector p = PositionOr(ped, &ok);
  if (!ok) return false;
  const GameVector start{p.x, p.y, p.z + kShotStartHeight};
  const GameVector end{x, y, z + kShotEndHeight};
  GameHitRecord hit;
  uint32_t entity = 0;
  // The game routine reports a hit, so 0 means that nothing stands in between.
  return routines::kProcessLineOfSight(start, end, hit, &entity, 1, 0, 0, 1, 0, 0, 0, 0) == 0;
}

}  // namespace qv::gta
