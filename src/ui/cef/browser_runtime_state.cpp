#include "ui/cef/browser_runtime_state.h"

#include "core/log/log.h"
#include "include/cef_app.h"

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
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

bool DrainBrowserRuntime(void (*pumpOnce)()) {
  if (ProcessDetaching() || !GetBrowserRuntimeState().runtimeUp.exchange(false)) return false;
  for (int i = 0; i < kDrainPumps; ++i) pumpOnce();
  // CefShutdown is never called: the runtime's threads end with the process.
  core::LogF(core::kLogInf,
             "CefBackend: browsers closed - leaving CefShutdown to the process exit (joining Chromium's threads here "
             "is what froze the game on quit)");
  return true;
}

void PumpBrowserRuntimeOnce() { CefDoMessageLoopWork(); }

void PumpBrowserRuntimeFrame() {
  if (ProcessDetaching() || !GetBrowserRuntimeState().runtimeUp.load()) return;
  CefDoMessageLoopWork();
}

}  // namespace qv::ui
