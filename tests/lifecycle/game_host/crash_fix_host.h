#pragma once
// The crash fixes' sites in the stand-in game, and what the host prints of them.
#include <cstdint>

namespace qv::test::game_host {

// Stock bytes at every site the crash fixes check, with callers, callees and bodies around them.
void LayOutCrashFixes();
// "crashfix-startup <id> stock|ours|other" per fix.
void PrintCrashFixStartup();
// Each fix switched off and on again (a fix off at start: on, then off),
// run once while on: "crashfix-switch ..." and "crashfix-run <id> replaced|game".
void SwitchEveryCrashFix(uint32_t (*switchFix)(const char* id, bool on));

// Stock bytes at the ped-body and clothes fixes' four sites, and a piece
// build after the piece prologue that, by its first argument, writes to
// address 0 (1), divides by zero (2) or returns (0).
void LayOutPedFixes();
// "pedfix-startup <id> stock|ours" per fix.
void PrintPedFixStartup();
// The piece build called through its detour: the access violation is given
// up inside the fix; the divide by zero reaches this program's own handler.
void RunClothesGuardCases();

}  // namespace qv::test::game_host
