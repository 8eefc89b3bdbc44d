#pragma once
// The detour on DisplaySplashScreen: installed at attach, before the game's
// first loading screen, through the splash slot of the forwarding thunk (the
// routine's arguments are not known, so the thunk passes them on untouched).
#include <cstddef>
#include <cstdint>

#include "core/hooks/hook_site.h"

namespace qv::render {

using SplashHookInstaller = core::HookResult (*)(const core::HookSite& site);

// Installs the detour when the site matches and writes the one line that
// reports the outcome into `line` (the log is not open at attach). True when hooked.
bool InstallSplashHook(SplashHookInstaller install, char* line, size_t lineSize);

// What the thunk runs after the game's routine: one draw on the current device.
void DrawSplashAfterDisplay();

// Where the way back to the game's routine is kept (0 until installed).
uint32_t SplashTrampoline();
void ResetSplashHookForTest();

}  // namespace qv::render
