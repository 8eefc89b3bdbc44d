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

}  // namespace qv::test::game_host
