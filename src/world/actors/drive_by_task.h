#pragma once
// The game's drive-by task, run by the plug-in itself instead of the ped's
// task manager. Its virtual table is swapped for a private one: the first
// six entries are the class's own, the other 26 a routine returning 0, so
// nothing but the entries we call does any work.
#include <cstdint>

#include "game/game_types.h"

namespace qv::gta {

inline constexpr uint32_t kDriveByTaskSize = 68;
inline constexpr uint32_t kDriveByTableEntries = 32;
inline constexpr uint32_t kDriveByCopiedEntries = 6;
inline constexpr uint32_t kDriveByStepEntry = 5;
// Passed to the game's constructor as they stand (range, frequency, style, right side).
inline constexpr float kDriveByRange = 60.0f;
inline constexpr int32_t kDriveByFrequency = 100, kDriveByStyle = 4, kDriveByRightSide = 0;

// The private table's game address, built once from `classTable`; 0 when it
// could not be built.
uint32_t DriveByDispatchTable(uint32_t classTable);
// Forgets the built table (tests run each case in a fresh game memory).
void ForgetDriveByDispatchTableForTests();

// A constructed drive-by task on the private table, or 0.
uint32_t CreateDriveByTask(uint32_t targetPed, const GameVector& target);
// Runs one step of the task for the ped; true when the task is finished
// (a fault counts as finished).
bool StepDriveByTask(uint32_t task, uint32_t ped);

}  // namespace qv::gta
