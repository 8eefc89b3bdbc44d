/*
 * Reads and repairs a ped directly in game memory: its task slots, its on-foot state after a
 * vehicle, its physics flags and its root motion link. Task queries go from the ped to its
 * intelligence and on to the task manager embedded there, and a missing link is raised as a fault
 * that the enclosing guard catches. The repairs compare before they write where they report a
 * change, so their result tells whether the ped was really in the bad state. Where fields and game
 * routines mix, the order of the steps matters.
 */
#include "world/actors/ped_routines.h"

#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/task_pool.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {
constexpr float kHalfPi = 1.57079632679f;
constexpr int32_t kClaimMissionArg = 2;
constexpr uint32_t kUnfreezeMask = L::kPhysFlagDisableMoveForce | L::kPhysFlagDontApplySpeed;

// Must run inside a guard, because it throws when the ped has no intelligence. The manager is part
// of the intelligence block, so its address is a sum and needs no second pointer read.
uint32_t TaskManagerOrThrow(uint32_t ped) {
  const uint32_t intelligence = ReadGameInline<uint32_t>(ped + L::kPedIntelligence);
  if (intelligence == 0) throw GameAccessFault{};
  return intelligence + L::kIntelligenceTaskManager;
}
}  // namespace

// Checks the type byte at the start of the render object first, since only a clump carries this
// data. The place of the data pointer within the clump is itself read from a game variable, not
// fixed at build time.
uint32_t ReadPedAnimData(uint32_t ped) {
  const uint32_t clump = ReadGameInline<uint32_t>(ped + L::kEntityRwObject);
  if (clump == 0 || ReadGameInline<uint8_t>(clump) != L::kRwObjectTypeClump) return 0;
  const uint32_t offset = ReadGameInline<uint32_t>(L::kClumpAnimOffsetVar);
  return ReadGameInline<uint32_t>(clump + offset);
}

// Looks at primary slots 0 to 2; slot 3 is the one GetPrimaryTask returns. Once a task is found,
// the remaining slots are no longer read.
bool HasEarlyPrimaryTask(uint32_t ped) {
  if (ped == 0) return false;
  bool any = false;
  AccessGame([&] {
    const uint32_t manager = TaskManagerOrThrow(ped);
    for (uint32_t i = 0; i < 3; ++i) any = any || ReadGameInline<uint32_t>(manager + L::kTaskManagerPrimary + 4 * i) != 0;
  });
  return any;
}

uint32_t GetPrimaryTask(uint32_t ped) {
  if (ped == 0) return 0;
  uint32_t task = 0;
  AccessGame([&] { task = ReadGameInline<uint32_t>(TaskManagerOrThrow(ped) + L::kTaskManagerPrimary + 4 * 3); });
  return task;
}

void ClearPrimarySlot0(uint32_t ped) {
  if (ped == 0) return;
  RunGuarded([&] { routines::kSetTask(TaskManagerOrThrow(ped), 0, 0, 0); });
}

// A result of 0 can mean no task, a failed read or a stored 0; callers cannot tell these apart.
uint32_t ReadTaskWord8(uint32_t task) {
  if (task == 0) return 0;
  return Mem().ReadOrInline<uint32_t>(task + L::kTaskWord8, 0);
}

bool IsPedDying(uint32_t ped) { return IsPedDyingIn(Mem(), ped); }

uint8_t GetPedCreatedBy(uint32_t ped) { return ped ? Mem().ReadOrInline<uint8_t>(ped + L::kPedCreatedBy, 0) : 0; }

// The game's surface table decides, by the surface id stored in the ped. Ped 0 and a fault both
// count as not steep.
bool IsOnSteepSurface(uint32_t ped) {
  if (ped == 0) return false;
  bool steep = false;
  RunGuarded([&] {
    const uint8_t surface = ReadGameInline<uint8_t>(ped + L::kPhysicalSurface);
    steep = routines::kSurfaceIsSteep(L::kSurfaceTable, surface) != 0;
  });
  return steep;
}

bool RestorePedOnFoot(uint32_t ped, int32_t move) {
  if (ped == 0) return false;
  return RunGuarded([&] {
    // Only bit 0 is cleared; the other bits of this byte are kept.
    WriteGame<uint8_t>(ped + L::kPedInVehicleByte, ReadGameInline<uint8_t>(ped + L::kPedInVehicleByte) & ~uint8_t{1});
    WriteGame<uint32_t>(ped + L::kPedVehicle, 0);
    WriteGame<uint32_t>(ped + L::kEntityFlags, ReadGameInline<uint32_t>(ped + L::kEntityFlags) | L::kEntityFlagCollision);
    routines::kPedClearWeaponHold(ped);
    routines::kPedClearVehicleAnim(ped);
    routines::kPedRestoreOnFoot(ped);
    WriteGame<int32_t>(ped + L::kPedRestoreWord, -1);
    // A move of 4 or more is taken as given. Below that, the current state stays if it is at least
    // 4 and otherwise becomes 6: with move 0, a state of 1 turns into 6 while a state of 5
    // remains.
    if (move >= 4)
      WriteGame<uint32_t>(ped + L::kPedMoveState, static_cast<uint32_t>(move));
    else if (ReadGameInline<uint32_t>(ped + L::kPedMoveState) < 4)
      WriteGame<uint32_t>(ped + L::kPedMoveState, 6);
    // Locomotion is not restarted for a ped in either of these dying states, with the lock flag
    // set, or attached to something.
    const uint32_t state = ReadGameInline<uint32_t>(ped + L::kPedState);
    if (state != L::kPedStateDying1 && state != L::kPedStateDying2 &&
        (ReadGameInline<uint32_t>(ped + L::kPedFlags) & L::kPedFlagLocomotionLock) == 0 &&
        ReadGameInline<uint32_t>(ped + L::kPhysicalAttachedTo) == 0)
      routines::kPedRestartLocomotion(ped);
    // The rotation fields lie a quarter turn behind the heading, so a heading of pi/2 is stored as
    // 0. Current and target get the same value, which leaves no turn pending between them.
    const float rotation = ReadEntityHeading(ped) - kHalfPi;
    WriteGame<float>(ped + L::kPedCurrentRotation, rotation);
    WriteGame<float>(ped + L::kPedTargetRotation, rotation);
    routines::kPedRefreshOnFoot(ped);
  });
}

bool ClaimAsMissionPed(uint32_t ped) {
  if (ped == 0) return false;
  return RunGuarded([&] { routines::kPedSetCreatedBy(ped, kClaimMissionArg); });
}

// Zeroes the x and y of the stored slope when the vertical speed holds the exact arm bits or the
// ped stands on a steep surface. A slope that is already flat returns early and reports no change.
bool ClearSteepSlopeLock(uint32_t ped) {
  if (ped == 0) return false;
  bool changed = false;
  RunGuarded([&] {
    const float sx = ReadGameInline<float>(ped + L::kPedSlope), sy = ReadGameInline<float>(ped + L::kPedSlope + 4);
    if (sx == 0.f && sy == 0.f) return;
    const bool armed = ReadGameInline<uint32_t>(ped + L::kPhysicalMoveSpeedZ) == L::kSteepSlopeArmBits;
    // The surface routine is called only if the speed bits did not already settle it.
    if (!armed && !IsOnSteepSurface(ped)) return;
    WriteGame<float>(ped + L::kPedSlope, 0.f);
    WriteGame<float>(ped + L::kPedSlope + 4, 0.f);
    changed = true;
  });
  return changed;
}

// Does two independent repairs: it clears the two physics flags that block movement, then takes a
// ped flagged as being in the world lists out and adds it again. Either one makes the result true.
bool UnfreezePed(uint32_t ped) {
  if (ped == 0) return false;
  bool changed = false;
  AccessGame([&] {
    const uint32_t phys = ReadGameInline<uint32_t>(ped + L::kPhysicalFlags);
    if (phys & kUnfreezeMask) {
      WriteGame<uint32_t>(ped + L::kPhysicalFlags, phys & ~kUnfreezeMask);
      changed = true;
    }
    const uint32_t flags = ReadGameInline<uint32_t>(ped + L::kEntityFlags);
    if (flags & L::kEntityFlagInWorldLists) {
      routines::kWorldRemove(ped);
      // The flags are read afresh because the removal may have changed them; writing back the
      // earlier copy would undo that. The bit is cleared before the ped is added again.
      WriteGame<uint32_t>(ped + L::kEntityFlags, ReadGameInline<uint32_t>(ped + L::kEntityFlags) & ~L::kEntityFlagInWorldLists);
      routines::kWorldAdd(ped);
      changed = true;
    }
  });
  return changed;
}

// Points the animation data back at the ped's own root motion field, then makes sure the flags
// byte has the velocity bit set and the ignore bit clear. Without a flags byte, the pointer repair
// still counts.
bool RepairRootMotion(uint32_t ped) {
  if (ped == 0) return false;
  bool changed = false;
  AccessGame([&] {
    const uint32_t anim = ReadPedAnimData(ped);
    if (anim == 0) return;
    const uint32_t rootMotion = ped + L::kPedRootMotion;
    if (ReadGameInline<uint32_t>(anim + L::kAnimDataRootMotionPtr) != rootMotion) {
      WriteGame<uint32_t>(anim + L::kAnimDataRootMotionPtr, rootMotion);
      changed = true;
    }
    const uint32_t flagsAt = ReadGameInline<uint32_t>(anim + L::kAnimDataRootFlagsPtr);
    if (flagsAt == 0) return;
    const uint8_t flags = ReadGameInline<uint8_t>(flagsAt);
    if ((flags & L::kRootFlagHasVel) == 0 || (flags & L::kRootFlagIgnoreTrans) != 0) {
      WriteGame<uint8_t>(flagsAt, static_cast<uint8_t>((flags | L::kRootFlagHasVel) & ~L::kRootFlagIgnoreTrans));
      changed = true;
    }
  });
  return changed;
}

// Clears only seats that hold this ped, so other occupants stay. With vehicle 0 the seats are
// skipped, but the ped's own vehicle link and tasks are still cleared.
void DetachPedFromVehicle(uint32_t ped, uint32_t vehicle) {
  if (ped == 0) return;
  if (vehicle != 0) {
    for (uint32_t i = 0; i <= L::kVehiclePassengerCount; ++i) {
      const uint32_t seatAt = vehicle + L::kVehicleDriver + 4 * i;  // driver, then the 8 passengers
      if (Mem().ReadOrInline<uint32_t>(seatAt, 0) == ped) Mem().WriteValue<uint32_t>(seatAt, 0);
    }
  }
  Mem().WriteValue<uint8_t>(ped + L::kPedInVehicleByte,
                            Mem().ReadOrInline<uint8_t>(ped + L::kPedInVehicleByte, 0) & ~uint8_t{1});
  Mem().WriteValue<uint32_t>(ped + L::kPedVehicle, 0);
  const uint32_t manager = PedTaskManager(ped);
  if (manager) routines::kFlushTasks(manager);
}

}  // namespace qv::gta
