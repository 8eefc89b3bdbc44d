/*
 * Adapts the world textures and world screens to the signatures of the start-up, frame, shutdown
 * and release tables. The table's shutdown row and StopWorldScreens both end in
 * ShutdownWorldScreens.
 */
#include "plugin/wiring/world_screen_wiring.h"

#include "core/log/log.h"
#include "plugin/guarded_call.h"
#include "render/world_textures/world_texture_manager.h"
#include "ui/world_screens/world_screen_manager.h"

namespace qv::core {

bool WorldTextureInitRow(StartupRun& r) {
  // A fault is logged and the row still returns true, so a failure here doesn't report a failed
  // start-up step.
  if (!GuardedCall(r.guard, [] { render::InitWorldTextures(); }))
    LogF(kLogErr, "Plugin: %s faulted at start-up - skipped", "WorldTextureManager");
  return true;
}

bool WorldScreenInitRow(StartupRun& r) {
  if (!GuardedCall(r.guard, [&] { ui::InitWorldScreens(r.dataDir); }))
    LogF(kLogErr, "Plugin: %s faulted at start-up - skipped", "WorldScreenManager");
  return true;
}

void WorldTextureStage(void*) { render::WorldTexturesFrameStep(); }
void WorldScreenStage(void*) { ui::WorldScreensFrameStep(); }

bool WorldScreenShutdownRow(ShutdownRun&) {
  ui::ShutdownWorldScreens();
  return true;
}

bool WorldTextureShutdownRow(ShutdownRun&) {
  render::ShutdownWorldTextures();
  return true;
}

void WorldScreenReleaseRow() { ui::WorldScreensDeviceReset(); }
void StopWorldScreens() { ui::ShutdownWorldScreens(); }

}  // namespace qv::core
