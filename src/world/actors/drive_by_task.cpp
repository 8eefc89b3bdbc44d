/*
 * Builds a drive-by task in game memory and steps it directly through its virtual table.
 * CreateDriveByTask constructs the task with the game's constructor, then points it at the private
 * table, which is built on first use and shared by later tasks; StepDriveByTask calls the step
 * entry through that table.
 */
#include "world/actors/drive_by_task.h"

#include "game/return_zero_stub.h"
#include "game/game_access.h"
#include "game/game_blocks.h"
#include "game/game_routines.h"
#include "game/task_pool.h"
#include "platform/fault_guard.h"

namespace qv::gta {

using qv::platform::RunGuarded;

namespace {
uint32_t g_table = 0;
}  // namespace

uint32_t DriveByDispatchTable(uint32_t classTable) {
  // Once a table exists, classTable is ignored, so callers must pass the same class's table each
  // time.
  if (g_table != 0) return g_table;
  uint32_t entries[kDriveByTableEntries];
  if (!RunGuarded([&] {
        for (uint32_t i = 0; i < kDriveByCopiedEntries; ++i) entries[i] = ReadGame<uint32_t>(classTable + 4 * i);
      }))
    return 0;
  const uint32_t stub = qv::fixes::ReturnZeroStub();
  // Entries 0 to 5 come from the class and 6 to 31 get the stub, 128 bytes in all.
  for (uint32_t i = kDriveByCopiedEntries; i < kDriveByTableEntries; ++i) entries[i] = stub;
  const uint32_t block = GameBlocks().Allocate(sizeof entries);
  if (block == 0) return 0;
  // g_table is set only after a full write, so a failure here leaves the next call free to try
  // again.
  if (!qv::platform::Mem().Write(block, entries, sizeof entries)) {
    GameBlocks().Free(block);
    return 0;
  }
  g_table = block;
  return g_table;
}

void ForgetDriveByDispatchTableForTests() { g_table = 0; }

uint32_t CreateDriveByTask(uint32_t targetPed, const GameVector& target) {
  const uint32_t task = AllocGameTask(kDriveByTaskSize);
  if (task == 0) return 0;
  const bool built = routines::kDriveByCtor.CallGuarded<uint32_t>(nullptr, task, targetPed, &target, kDriveByRange,
                                                                 kDriveByFrequency, kDriveByStyle, kDriveByRightSide);
  if (!built) return 0;  // half-built: not ours to delete
  uint32_t table = 0;
  RunGuarded([&] { table = DriveByDispatchTable(ReadGame<uint32_t>(task)); });
  if (table == 0 || !qv::platform::Mem().WriteValue(task, table)) {
    RunGuarded([&] {
      // The swap did not happen, so the task still carries its class table and the real deleting
      // destructor is reached through it.
      const uint32_t dtor = ReadGame<uint32_t>(ReadGame<uint32_t>(task) + 4 * routines::kDeletingDtorEntry);
      if (dtor != 0) routines::TaskDeletingDtor(dtor, "task deleting destructor")(task, 1);
    });
    return 0;
  }
  return task;
}

bool StepDriveByTask(uint32_t task, uint32_t ped) {
  // Stays 1 if the step faults, which keeps a caller from stepping a broken task again.
  uint8_t done = 1;
  RunGuarded([&] {
    const uint32_t entry = ReadGame<uint32_t>(ReadGame<uint32_t>(task) + 4 * kDriveByStepEntry);
    done = routines::TaskStepWithPed(entry, "drive-by task step")(task, ped);
  });
  return done != 0;
}

}  // namespace qv::gta
