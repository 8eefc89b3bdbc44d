// The production draw chain and release list: ids, order and names.
#include <gtest/gtest.h>

#include <string>

#include "plugin/wiring/d3d_wiring.h"
#include "plugin/wiring/overlay_wiring.h"
#include "platform/os_env.h"
#include "render/loadscreen_art/loadscreen_art.h"
#include "support/fake_os.h"

namespace qv::test {
namespace {

// Checks the row table that the production wiring returns. Ids are the array position plus one,
// names follow a fixed order, and selected function pointers must differ from the default table,
// which shows that a real body is bound. The first test only reads the table; the later ones also
// call the splash row and the overlay init row and look at the effect on the objects behind them.
TEST(PresentTable, ChainAndReleaseRowsKeepTheirIdsAndOrder) {
  const render::PresentRows& rows = core::ProductionPresentRows();
  EXPECT_STREQ(rows.prepareFrame.name, "PostFX::PrepareFrame");
  const char* chain[] = {"PostFX::RenderAtPresent", "NuiManager::Render", "splash preview",
                         "Overlay::Render",         "CaptureManager::OnPresent", "recording indicator"};
  for (int i = 0; i < render::kChainRows; ++i) {
    EXPECT_EQ(rows.chain[i].id, i + 1);
    EXPECT_STREQ(rows.chain[i].name, chain[i]);
    EXPECT_NE(rows.chain[i].run, nullptr);
  }
  const char* release[] = {"overlay images",     "PostFX::ReleaseDeviceObjects",      "browser layer textures",
                           "capture frame grab", "recording indicator", "WorldScreenManager::OnDeviceReset",
                           "ModelPreview view"};
  for (int i = 0; i < render::kReleaseRows; ++i) {
    EXPECT_EQ(rows.release[i].id, i + 1);
    EXPECT_STREQ(rows.release[i].name, release[i]);
    EXPECT_NE(rows.release[i].run, nullptr);
  }
  // The recording indicator sits in both lists, at chain id 6 and release id 5, so each index is
  // one below its id.
  EXPECT_EQ(rows.chain[5].run, &render::DrawRecIndicatorRow);
  EXPECT_EQ(rows.release[4].run, &render::ReleaseRecIndicatorRow);
  // Post-processing's rows are bound (not the defaults' no-op bodies).
  EXPECT_NE(rows.chain[0].run, render::DefaultPresentRows().chain[0].run);
  EXPECT_NE(rows.release[1].run, render::DefaultPresentRows().release[1].run);
  EXPECT_NE(rows.prepareFrame.run, render::DefaultPresentRows().prepareFrame.run);
}

// The splash row reaches the one LoadscreenArt with the tick of this Present:
// a deadline that passed is cleared, one ahead is kept.
TEST(PresentTable, TheSplashRowRunsThePreviewDeadline) {
  const render::PresentRows& rows = core::ProductionPresentRows();
  // Stops here when the default body is bound, because calling that body would say nothing about
  // the deadline checked below.
  ASSERT_NE(rows.chain[2].run, render::DefaultPresentRows().chain[2].run);
  FakeOs os;
  platform::ScopedOsBinding binding(os);
  render::LoadscreenArt& art = render::LoadscreenArt::Instance();
  os.tick = 20000;
  art.previewUntil = 20001;
  rows.chain[2].run(0);
  EXPECT_EQ(art.previewUntil, 20001u);
  // The deadline is inclusive: at tick 20000 the value 20001 was kept, at tick 20001 it counts as
  // passed and drops to 0.
  os.tick = 20001;
  rows.chain[2].run(0);
  EXPECT_EQ(art.previewUntil, 0u);
}

TEST(PresentTable, TheOverlayRowsReachTheOverlay) {
  const render::PresentRows& rows = core::ProductionPresentRows();
  EXPECT_EQ(rows.chain[3].run, &core::OverlayRenderRow);
  EXPECT_EQ(rows.release[0].run, &core::OverlayReleaseRow);
  EXPECT_EQ(rows.overlay.init, &core::OverlayInitRow);
  EXPECT_EQ(rows.overlay.loadImages, &core::OverlayLoadImagesRow);
  EXPECT_EQ(rows.overlay.shutdown, &core::OverlayShutdownRow);
  rows.overlay.init(0);  // no device: the overlay stays down
  EXPECT_FALSE(rows.overlay.initialised());
  EXPECT_FALSE(rows.recording());
}

}  // namespace
}  // namespace qv::test
