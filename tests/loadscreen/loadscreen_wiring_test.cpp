// The composition root's bindings reach the one loading screen: manager
// row 18 (which publishes the handshake's row), frame row 27, the overlay's
// ESC entry, and the production seams of the clock and the shell.
#include <gtest/gtest.h>

#include "core/frame/frame_dispatch.h"
#include "network/owner_rows/loadscreen_ops.h"
#include "overlay/overlay_owners.h"
#include "platform/os_env.h"
#include "plugin/plugin_state.h"
#include "plugin/startup_steps.h"
#include "plugin/wiring/loadscreen_wiring.h"
#include "plugin/wiring/overlay_wiring.h"
#include "support/fake_os.h"
#include "ui/loadscreen/loadscreen.h"

namespace qv::core {
namespace {

// Puts the process-wide screen and the handshake's row back as they were.
class LoadscreenWiring : public ::testing::Test {
 protected:
  ~LoadscreenWiring() override {
    ui::BindLoadscreenOps(nullptr);
    screen_.open = screen_.done = false;
  }
  ui::Loadscreen& screen_ = ui::Loadscreen::Instance();
};

TEST_F(LoadscreenWiring, ManagerRowEighteenPublishesTheRowAndReadsTheSettings) {
  ASSERT_EQ(ManagerInitTable()[17].number, 18);
  EXPECT_STREQ(ManagerInitTable()[17].label, "Loadscreen");
  EXPECT_NE(ui::CurrentLoadscreenOps().onRequestClass, &ui::LoadscreenRequestClass);
  StartupRun run{GetPluginState(), ProductionStartupDeps(), {}};
  EXPECT_TRUE(ManagerInitTable()[17].run(run));
  EXPECT_TRUE(screen_.enabled);
  EXPECT_EQ(screen_.url, ui::kLoadscreenDefaultUrl);
  EXPECT_EQ(ui::CurrentLoadscreenOps().onRequestClass, &ui::LoadscreenRequestClass);
  EXPECT_EQ(ui::CurrentLoadscreenOps().onRequestSpawn, &ui::LoadscreenRequestSpawn);
}

// A screen that believes it is shown while layer 7 is not its page: every
// entry that reaches it ends it (without closing anything), so each shows
// the entry arrived.
TEST_F(LoadscreenWiring, TheFrameRowTheSpawnRowAndTheEscEntryReachTheScreen) {
  ASSERT_EQ(FrameStages()[26].number, 27);
  EXPECT_STREQ(FrameStages()[26].faultLabel, "Loadscreen::Tick");
  EXPECT_EQ(ProductionOverlayOwners().loadscreenOnEscapeKey, &ui::LoadscreenEscapeKey);
  BindLoadscreenRows();

  const uint32_t pressesBefore = screen_.escSeenCount;
  EXPECT_FALSE(ProductionOverlayOwners().loadscreenOnEscapeKey());
  EXPECT_EQ(screen_.escSeenCount, pressesBefore + 1);

  screen_.open = true;
  FrameStages()[26].run(nullptr);
  EXPECT_TRUE(screen_.done);

  screen_.open = true, screen_.done = false, screen_.manualClose = false;
  ui::CurrentLoadscreenOps().onRequestSpawn();
  EXPECT_TRUE(screen_.done);
  screen_.manualClose = true;
}

TEST_F(LoadscreenWiring, ProductionClockAndShellAreTheOsSeams) {
  test::FakeOs os;
  platform::ScopedOsBinding binding(os);
  os.tick = 123456;
  const ui::LoadscreenDeps& deps = ui::ProductionLoadscreenDeps();
  EXPECT_EQ(deps.tickCount(), 123456u);
  EXPECT_TRUE(deps.shellOpen("https://x.example/a"));
  ASSERT_EQ(os.shellOpens.size(), 1u);
  EXPECT_EQ(os.shellOpens[0], "https://x.example/a");
}

}  // namespace
}  // namespace qv::core
