/*
 * Connects the loading screen to the class and spawn requests, runs its guarded initialisation at
 * start-up and ticks it from the frame order.
 */
#include "plugin/wiring/loadscreen_wiring.h"

#include "core/log/log.h"
#include "network/owner_rows/loadscreen_ops.h"
#include "plugin/guarded_call.h"
#include "ui/loadscreen/loadscreen.h"

namespace qv::core {
namespace {

constexpr ui::LoadscreenOps kLoadscreenRow{&ui::LoadscreenRequestClass, &ui::LoadscreenRequestSpawn};

}  // namespace

void BindLoadscreenRows() { ui::BindLoadscreenOps(&kLoadscreenRow); }

// Returns true even after a fault, so a broken loading screen does not stop start-up.
bool LoadscreenInitRow(StartupRun& r) {
  BindLoadscreenRows();
  if (!GuardedCall(r.guard, [] { ui::LoadscreenInit(); }))
    LogF(kLogErr, "Plugin: %s faulted at start-up - skipped", "Loadscreen");
  return true;
}

void LoadscreenStage(void*) { ui::LoadscreenTick(); }

}  // namespace qv::core
