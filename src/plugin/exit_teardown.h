#pragma once
// The orderly teardown run from the ExitProcess detour, while the process is
// still healthy, on the thread that owns the browser runtime.
#include <atomic>
#include <cstdint>

#include "ui/cef/browser_runtime_state.h"

namespace qv::core {

// Written by the browser backend when it starts the runtime.
using ui::BrowserRuntimeState;
using ui::GetBrowserRuntimeState;

// The thread id and the clock come from the OS seam.
struct ExitTeardownDeps {
  void (*stopWorldScreens)();
  void (*nuiShutdown)();
  void (*pumpBrowser)();  // one message-loop turn of the browser runtime
  void (*shutdown)();     // Plugin::Shutdown
  // Settings still queued for the background writer; also when the teardown
  // itself is left to the system, since the process ends right after.
  void (*flushSettings)();
};
const ExitTeardownDeps& ProductionExitTeardownDeps();

inline constexpr int kExitBrowserPumps = ui::kDrainPumps;

// The teardown part of the ExitProcess detour; the caller forwards to the real
// ExitProcess afterwards whatever happened here. Only the first call does work.
void ExitTeardown(const ExitTeardownDeps& deps);
// Tests: forget that ExitProcess was seen.
void ResetExitTeardownForTest();

}  // namespace qv::core
