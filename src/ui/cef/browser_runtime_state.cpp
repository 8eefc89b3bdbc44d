/*
 * Turns the CEF message loop once a frame while the browser runtime is up, and drains it a single
 * time at the end. The drain clears runtimeUp, which also stops the frame pump, and neither starts
 * once the bound detaching flag is set.
 */
#include "ui/cef/browser_runtime_state.h"

#include "core/log/log.h"
#include "include/cef_app.h"
#include "platform/os_env.h"

namespace qv::ui {
namespace {

std::atomic<const std::atomic<bool>*> gDetaching{nullptr};

}  // namespace

BrowserRuntimeState& GetBrowserRuntimeState() {
  static BrowserRuntimeState state;
  return state;
}

void BindProcessDetachingFlag(const std::atomic<bool>* flag) { gDetaching.store(flag, std::memory_order_release); }

bool ProcessDetaching() {
  const std::atomic<bool>* flag = gDetaching.load(std::memory_order_acquire);
  // Until a flag is bound, the process counts as not detaching.
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

bool DrainBrowserRuntime(void (*pumpOnce)()) {
  // The exchange admits one caller, so a second drain returns false. Detaching is tested first and
  // leaves runtimeUp as it was.
  if (ProcessDetaching() || !GetBrowserRuntimeState().runtimeUp.exchange(false)) return false;
  for (int i = 0; i < kDrainPumps; ++i) pumpOnce();
  BrowserRuntimeState& state = GetBrowserRuntimeState();
  // At most 100 waits of 10 ms, about a second plus the pumping, cut short when the count reaches
  // 0.
  if (state.abandoned.load() > 0) {
    // Each is closed on arrival; its close request needs the pumps after it.
    for (int i = 0; i < kDrainCreationWaits && state.abandoned.load() > 0; ++i) {
      platform::Os().SleepMs(kDrainCreationWaitMs);
      pumpOnce();
    }
    for (int i = 0; i < kDrainPumps; ++i) pumpOnce();
    if (const int left = state.abandoned.load(); left > 0)
      core::LogF(core::kLogWrn,
                 "CefBackend: %d closed browser(s) still being created at shutdown - left to the process exit", left);
  }
  // CefShutdown is never called: the runtime's threads end with the process.
  core::LogF(core::kLogInf,
             "CefBackend: browsers closed - leaving CefShutdown to the process exit (joining Chromium's threads here "
             "is what froze the game on quit)");
  return true;
}

// Tests no flag, so it still works during a drain, when runtimeUp is already false.
void PumpBrowserRuntimeOnce() { CefDoMessageLoopWork(); }

void PumpBrowserRuntimeFrame() {
  if (ProcessDetaching() || !GetBrowserRuntimeState().runtimeUp.load()) return;
  CefDoMessageLoopWork();
}

}  // namespace qv::ui
