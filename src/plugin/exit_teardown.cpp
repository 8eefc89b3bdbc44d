/*
 * Runs the teardown at process exit, at most once, through a table of function pointers that tests
 * can replace. The calling thread decides the path: if another thread owns the browser runtime,
 * only the queued settings are flushed; otherwise the full sequence runs here.
 */
#include "plugin/exit_teardown.h"

#include "core/frame/frame_dispatch.h"
#include "core/log/log.h"
#include "core/watchdog/watchdog.h"
#include "plugin/plugin.h"
#include "plugin/plugin_state.h"
#include "plugin/shutdown_steps.h"
#include "plugin/wiring/world_screen_wiring.h"
#include "plugin/wiring/nui_wiring.h"
#include "platform/os_env.h"

namespace qv::core {
namespace {

std::atomic<uint32_t> gExitSeen{0};

void Shutdown() { gPlugin.Shutdown(); }
void FlushPendingSettings() { FlushSettings(ProductionShutdownDeps(), &GuardStage); }

constexpr ExitTeardownDeps kExitTeardownDeps{&StopWorldScreens, &NuiShutdown, &ui::PumpBrowserRuntimeOnce, &Shutdown, &FlushPendingSettings};

}  // namespace

const ExitTeardownDeps& ProductionExitTeardownDeps() { return kExitTeardownDeps; }

void ResetExitTeardownForTest() { gExitSeen.store(0); }

void ExitTeardown(const ExitTeardownDeps& deps) {
  // The exchange tests and sets in one step, so of two threads arriving together one does the
  // work. The other returns at once, without waiting for it.
  if (gExitSeen.exchange(1) != 0) return;
  // Frames have stopped for good; the seconds the teardown takes are no hang
  // (short of its deadline). It ends with the process: never marked ended.
  Watchdog::Instance().StandDown(platform::Os().ThreadId());
  BrowserRuntimeState& browser = GetBrowserRuntimeState();
  const uint32_t owner = browser.ownerThread.load();
  // Owner 0 means no thread is recorded as owning the browser runtime, so the teardown may run on
  // this one.
  if (owner != 0 && owner != platform::Os().ThreadId()) {
    LogF(kLogWrn, "Plugin: ExitProcess on a thread that does not own CEF - leaving the teardown to the OS (exit may pause)");
    deps.flushSettings();
    return;
  }
  const uint32_t t0 = platform::Os().TickCount();
  LogF(kLogInf, "Plugin: ExitProcess - running the orderly teardown here, while the process is still healthy");
  deps.stopWorldScreens();
  deps.nuiShutdown();
  if (!GetPluginState().unloading.load()) ui::DrainBrowserRuntime(deps.pumpBrowser);
  deps.shutdown();
  // Comes last so that settings queued by the steps above are written too.
  deps.flushSettings();
  LogF(kLogInf, "Plugin: orderly teardown done in %lu ms - handing back to ExitProcess",
       static_cast<unsigned long>(platform::Os().TickCount() - t0));
}

}  // namespace qv::core
