/*
 * Reads and writes entity, vehicle and ped state directly in game memory, and runs the game's own
 * routines for task work. A position read once in a step can be held and handed back to later
 * lookups until its stamps no longer match.
 */
#include "world/actors/actor_game.h"

#include <cmath>

#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/task_pool.h"
#include "platform/fault_guard.h"
#include "platform/object_copy.h"

namespace qv::gta {

namespace L = layout;
using qv::platform::Mem;
using qv::platform::RunGuarded;

bool IsFiniteF(float v) { return std::isfinite(v); }

// NaN fails these comparisons, so a broken coordinate counts as outside the world.
bool InWorld(float x, float y, float z) {
  return std::fabs(x) <= kWorldLimit && std::fabs(y) <= kWorldLimit && std::fabs(z) <= kWorldLimit;
}

bool EntityPosition(uint32_t entity, GameVector* out) {
  return entity != 0 && TryReadEntityPosition(entity, out);
}

StepPosition HoldStepPosition(uint32_t ped, const GameVector& p) {
  return {ped, qv::platform::GameObjectsEpoch(), qv::platform::WritesThroughCopies(), p};
}

bool EntityPosition(uint32_t entity, GameVector* out, const StepPosition& step) {
  // The held position answers only for the same ped and while both stamps are unchanged; otherwise
  // the entity is read afresh.
  if (entity != 0 && entity == step.ped && step.epoch == qv::platform::GameObjectsEpoch() &&
      step.writes == qv::platform::WritesThroughCopies()) {
    *out = step.p;
    return true;
  }
  return EntityPosition(entity, out);
}

void WriteEntityPosition(uint32_t entity, const GameVector& p) {
  if (entity == 0) return;
  // The matrix is optional, but the placement is written either way, so the two agree when both
  // exist.
  const uint32_t matrix = Mem().ReadOrInline<uint32_t>(entity + L::kEntityMatrix, 0);
  if (matrix) Mem().WriteValue(matrix + L::kMatrixPos, p);
  Mem().WriteValue(entity + L::kEntityPlacement, p);
}

void WriteMoveSpeed(uint32_t entity, const GameVector& v) {
  if (entity) Mem().WriteValue(entity + L::kPhysicalMoveSpeed, v);
}

float ReadVehicleHealth(uint32_t vehicle) {
  // Zero can also mean there is no vehicle, not just a wrecked one.
  return vehicle ? Mem().ReadOrInline<float>(vehicle + L::kVehicleHealth, 0.f) : 0.f;
}

void ClearAutopilot(uint32_t vehicle) {
  if (vehicle == 0) return;
  Mem().WriteValue<uint8_t>(vehicle + L::kVehicleAutopilotMission, 0);
  Mem().WriteValue<uint8_t>(vehicle + L::kVehicleCruiseSpeed, 0);
}

void SetPedals(uint32_t vehicle, float gas, float brake) {
  if (vehicle == 0) return;
  Mem().WriteValue(vehicle + L::kVehicleGasPedal, gas);
  Mem().WriteValue(vehicle + L::kVehicleBrakePedal, brake);
}

void FlushPedTasks(uint32_t ped) {
  const uint32_t manager = PedTaskManager(ped);
  if (manager) routines::kFlushTasks.CallGuarded<void>(nullptr, manager);
}

void DeleteGameTask(uint32_t task) {
  if (task == 0) return;
  // The destructor's address comes from the task's own vtable, with 4-byte entries; passing 1
  // makes it free the memory too, so callers must drop their pointer afterwards.
  RunGuarded([&] {
    const uint32_t vtable = ReadGameInline<uint32_t>(task);
    const uint32_t dtor = ReadGameInline<uint32_t>(vtable + 4 * routines::kDeletingDtorEntry);
    if (dtor != 0) routines::TaskDeletingDtor(dtor, "task deleting destructor")(task, 1);
  });
}

}  // namespace qv::gta
