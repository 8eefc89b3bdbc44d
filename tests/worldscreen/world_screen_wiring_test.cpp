// The composition root's bindings of the world screens: the overlay's
// window-close entry, the exit teardown and the Present release row.
#include <gtest/gtest.h>

#include "overlay/overlay_owners.h"
#include "plugin/exit_teardown.h"
#include "plugin/wiring/d3d_wiring.h"
#include "plugin/wiring/overlay_wiring.h"
#include "plugin/wiring/world_screen_wiring.h"
#include "render/d3d9/present_rows.h"

namespace qv::test {
namespace {

TEST(WorldScreenWiring, WindowCloseExitTeardownAndResetReachTheScreens) {
  EXPECT_EQ(core::ProductionOverlayOwners().worldScreensShutdown, &core::StopWorldScreens);

  EXPECT_EQ(core::ProductionExitTeardownDeps().stopWorldScreens, &core::StopWorldScreens);
  const render::ReleaseRow& reset = core::ProductionPresentRows().release[5];
  EXPECT_STREQ(reset.name, "WorldScreenManager::OnDeviceReset");
  EXPECT_EQ(reset.run, &core::WorldScreenReleaseRow);
}

}  // namespace
}  // namespace qv::test
