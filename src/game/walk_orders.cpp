/*
 * Sends a ped to a point, trying further orders until one is accepted. ApplyActorWalkTo chooses by
 * horizontal distance: a short walk tries the straight opcode and then the go-to task, while a
 * long one, or a short one where both failed, tries the path opcode and then the node route task.
 * The opcode orders need a script handle; the task orders need a task manager and a task from the
 * game's allocator. A false result moves the chain on, and true says nothing about arrival.
 */
#include "game/walk_orders.h"

#include <cmath>

#include "core/log/log.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_routines.h"
#include "game/script_command.h"
#include "game/task_pool.h"
#include "platform/fault_guard.h"

namespace qv::gta {

using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;

namespace {

// Must stay in step with `values` in RunWalkOpcode. Without this list the encoder would mark the
// three coordinates as integers.
constexpr uint8_t kWalkArgTypes[6] = {kScriptArgInt, kScriptArgFloat, kScriptArgFloat,
                                      kScriptArgFloat, kScriptArgInt,   kScriptArgInt};
constexpr uint32_t kGoToPointTaskSize = 40;
constexpr uint32_t kFollowNodeRouteTaskSize = 96;
constexpr int32_t kWalkSlot = 3;

// Runs a walking opcode; the handle (0 = none) goes to `handleOut`.
bool RunWalkOpcode(uint16_t opcode, uint32_t ped, int32_t move, float x, float y, float z, const char* label,
                   int32_t* handleOut) {
  const int32_t handle = routines::kGetPedRef(ped);
  *handleOut = handle;
  // The handle is stored before this return, so callers can tell a missing handle from a refused
  // opcode.
  if (handle == 0) return false;
  // ScriptFloat keeps the bit pattern: 1.0f travels as 0x3F800000, where a plain cast would send
  // 1.
  const int32_t values[6] = {handle, ScriptFloat(x), ScriptFloat(y), ScriptFloat(z), move, -1};
  return RunScriptCommand(opcode, values, 6, kWalkArgTypes, label);
}

}  // namespace

// Passes `move` on unchanged, while the hand-built tasks translate it through MapTaskMove: 5
// reaches this opcode as 5 but the go-to task as 3.
bool ApplyStraightToPoint(uint32_t ped, int32_t move, float x, float y, float z) {
  if (ped == 0) {
    LogF(kLogWrn, "GTA: ApplyStraightToPoint - null ped");
    return false;
  }
  int32_t handle = 0;
  const bool ran = RunWalkOpcode(kOpGoStraightToCoord, ped, move, x, y, z, "ApplyStraightToPoint", &handle);
  // Tested before `ran`, which is false in this case too and would log an opcode that was not run.
  if (handle == 0) {
    LogF(kLogWrn, "GTA: ApplyStraightToPoint - ped has no script handle");
    return false;
  }
  if (!ran) {
    LogF(kLogWrn,
         "GTA: ApplyStraightToPoint - opcode %04X REFUSED for ped=%p (ref %d) move=%d -> falling back to the hand-built "
         "task",
         kOpGoStraightToCoord, AsPtr(ped), handle, move);
    return false;
  }
  LogF(kLogInf, "GTA: GoStraight ped=%p (%.1f, %.1f, %.1f) move=%d", AsPtr(ped), x, y, z, move);
  return true;
}

// Takes no radius, so the one given to ApplyActorWalkTo has an effect only in the hand-built
// tasks.
bool ApplyFollowPathToPoint(uint32_t ped, int32_t move, float x, float y, float z) {
  if (ped == 0) {
    LogF(kLogWrn, "GTA: ApplyFollowPathToPoint - null ped");
    return false;
  }
  int32_t handle = 0;
  const bool ran = RunWalkOpcode(kOpFollowPathToCoord, ped, move, x, y, z, "ApplyFollowPathToPoint", &handle);
  if (handle == 0) {
    LogF(kLogWrn, "GTA: ApplyFollowPathToPoint - ped has no script handle");
    return false;
  }
  if (!ran) {
    LogF(kLogWrn, "GTA: ApplyFollowPathToPoint - opcode 05F5 REFUSED for ped=%p (ref %d) -> caller falls back",
         AsPtr(ped), handle);
    return false;
  }
  LogF(kLogInf, "GTA: FollowPath ped=%p (%.1f, %.1f, %.1f) move=%d", AsPtr(ped), x, y, z, move);
  return true;
}

bool ApplyGoToPoint(uint32_t ped, int32_t move, float x, float y, float z, float radius) {
  // Catches a null ped as well, for which PedTaskManager returns 0.
  if (PedTaskManager(ped) == 0) {
    LogF(kLogWrn, "GTA: ApplyGoToPoint - no task manager on ped");
    return false;
  }
  const uint32_t task = AllocGameTask(kGoToPointTaskSize);
  if (task == 0) return false;
  const GameVector target{x, y, z};
  // The second distance is always half a unit wider: a radius of 1.0 passes 1.0 and 1.5.
  routines::kGoToPointCtor(task, MapTaskMove(move), target, radius, radius + 0.5f, 0, 0);
  if (!SetTaskGuarded(ped, task, kWalkSlot, "ApplyGoToPoint")) return false;
  LogF(kLogInf, "GTA: GoToPoint ped=%p (%.1f, %.1f, %.1f) move=%d", AsPtr(ped), x, y, z, move);
  return true;
}

bool ApplyFollowNodeRoute(uint32_t ped, int32_t move, float x, float y, float z, float radius) {
  if (PedTaskManager(ped) == 0) {
    LogF(kLogWrn, "GTA: ApplyFollowNodeRoute - no task manager on ped");
    return false;
  }
  const uint32_t task = AllocGameTask(kFollowNodeRouteTaskSize);
  // Only a failed allocation falls back to the go-to task. A failure of SetTaskGuarded below is
  // returned, since the slot may already be half set.
  if (task == 0) return ApplyGoToPoint(ped, move, x, y, z, radius);
  const GameVector target{x, y, z};
  const int32_t mapped = MapTaskMove(move);
  routines::kFollowNodeRouteCtor(task, mapped, target, radius, 2.0f, 2.0f, 0, -1, 1);
  if (!SetTaskGuarded(ped, task, kWalkSlot, "ApplyFollowNodeRoute")) return false;
  LogF(kLogInf, "GTA: FollowNodeRoute ped=%p (%.1f, %.1f, %.1f) move=%d->%d", AsPtr(ped), x, y, z, move, mapped);
  return true;
}

bool ApplyActorWalkTo(uint32_t ped, int32_t move, float x, float y, float z, float radius) {
  if (ped == 0) return false;
  GameVector pos;
  // Without a position there is no distance to choose by, so no order is given.
  if (!qv::platform::RunGuarded([&] { pos = ReadEntityPosition(ped); })) return false;
  // Height is left out: a point 3 and 4 units away on the ground axes counts as 5, however high it
  // lies.
  const float d = std::hypot(x - pos.x, y - pos.y);
  if (d < kStraightWalkLimit) {
    if (ApplyStraightToPoint(ped, move, x, y, z)) return true;
    LogF(kLogWrn,
         "GTA: ApplyActorWalkTo - straight-line opcode failed for ped=%p, using the hand-built task, which on a SA:MP "
         "actor usually does NOT move it",
         AsPtr(ped));
    // A false here does not end the attempt; control falls through to the path orders used for
    // long walks.
    if (ApplyGoToPoint(ped, move, x, y, z, radius)) return true;
  }
  if (ApplyFollowPathToPoint(ped, move, x, y, z)) return true;
  return ApplyFollowNodeRoute(ped, move, x, y, z, radius);
}

}  // namespace qv::gta
