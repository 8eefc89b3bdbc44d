#include "plugin/exit_teardown.h"

#include "core/frame/frame_dispatch.h"
#include "core/log/log.h"
#include "plugin/plugin.h"
#include "plugin/plugin_state.h"
#include "plugin/shutdown_steps.h"
#include "platform/os_env.h"

namespace qv::core {
namespace {

std::atomic<uint32_t> gExitSeen{0};

void NoOp() {}
void Shutdown() { gPlugin.Shutdown(); }
void FlushPendingSettings() { FlushSettings(ProductionShutdownDeps(), &GuardStage); }

// World screens, browser layers and the runtime pump join here once they exist.
constexpr ExitTeardownDeps kDeps{&NoOp, &NoOp, &NoOp, &Shutdown, &FlushPendingSettings};

}  // namespace

BrowserRuntimeState& GetBrowserRuntimeState() {
  static BrowserRuntimeState state;
  return state;
}

const ExitTeardownDeps& ProductionExitTeardownDeps() { return kDeps; }

void ResetExitTeardownForTest() { gExitSeen.store(0); }

void ExitTeardown(const ExitTeardownDeps& deps) {
  if (gExitSeen.exchange(1) != 0) return;
  BrowserRuntimeState& browser = GetBrowserRuntimeState();
  const uint32_t owner = browser.ownerThread.load();
  if (owner != 0 && owner != platform::Os().ThreadId()) {
    LogF(kLogWrn, "Plugin: ExitProcess on a thread that does not own CEF - leaving the teardown to the OS (exit may pause)");
    deps.flushSettings();
    return;
  }
  const uint32_t t0 = platform::Os().TickCount();
  LogF(kLogInf, "Plugin: ExitProcess - running the orderly teardown here, while the process is still healthy");
  deps.stopWorldScreens();
  deps.nuiShutdown();
  if (!GetPluginState().unloading.load() && browser.runtimeUp.exchange(false)) {
    for (int i = 0; i < kExitBrowserPumps; ++i) deps.pumpBrowser();
    LogF(kLogInf,
         "CefBackend: browsers closed - leaving CefShutdown to the process exit (joining Chromium's threads here is "
         "what froze the game on quit)");
  }
  deps.shutdown();
  deps.flushSettings();
  LogF(kLogInf, "Plugin: orderly teardown done in %lu ms - handing back to ExitProcess",
       static_cast<unsigned long>(platform::Os().TickCount() - t0));
}

}  // namespace qv::core
