// The download panel and the update banner: progress, smoothing, linger and
// fade, width, the detail line, and both drawn headless.
#include "overlay/hud/widget_download.h"
#include "overlay/hud/widget_update_banner.h"
#include "widget_fixture.h"

namespace qv::overlay {
namespace {

using testing::g_sources;
using testing::WidgetTest;

assets::TransferProgress Transfer(uint32_t received, uint32_t count, uint32_t assetId = 7, uint8_t kind = 1) {
  assets::TransferProgress t;
  t.receivedChunks = received;
  t.chunkCount = count;
  t.assetId = assetId;
  t.kind = kind;
  return t;
}

TEST(DownloadPanel, TargetCountsFinishedRunningAndQueuedDownloads) {
  assets::HttpFetchProgress http;
  http.completed = 2;
  http.queuedCount = 1;
  const DownloadCounts c = CountDownloads({Transfer(5, 10)}, http);
  EXPECT_EQ(c.outstanding, 2u);
  float shown = 0.0f, linger = 0.0f;
  const DownloadStep step = StepDownloadPanel(c, 0.0f, &shown, &linger);
  EXPECT_TRUE(step.draw);
  EXPECT_TRUE(step.active);
  EXPECT_FLOAT_EQ(step.target, 0.625f);
  EXPECT_FLOAT_EQ(linger, kDownloadLingerSeconds);

  // A transfer that expects no chunks adds nothing to the progress, and one
  // in flight counts once.
  http.inFlight = 3;
  const DownloadCounts empty = CountDownloads({Transfer(0, 0)}, http);
  EXPECT_FLOAT_EQ(empty.chunkProgress, 0.0f);
  EXPECT_EQ(empty.outstanding, 3u);
}

TEST(DownloadPanel, ShownEasesJumpsDownAndSnapsAtTheEnd) {
  DownloadCounts c;
  c.outstanding = 1;
  c.completed = 3;  // target 0.75
  float shown = 0.0f, linger = 0.0f;
  StepDownloadPanel(c, 0.1f, &shown, &linger);
  EXPECT_NEAR(shown, 0.75f * (1.0f - std::exp(-0.9f)), 1e-5f);
  shown = 0.9f;
  c.completed = 0;  // target 0: more than 0.5 below, jumps
  StepDownloadPanel(c, 0.1f, &shown, &linger);
  EXPECT_FLOAT_EQ(shown, 0.0f);
  shown = 0.9999f;
  c.outstanding = 0;  // lingering: target 1, snapped once close
  StepDownloadPanel(c, 0.001f, &shown, &linger);
  EXPECT_FLOAT_EQ(shown, 1.0f);
}

TEST(DownloadPanel, LingersThenFadesThenResets) {
  const DownloadCounts none;
  float shown = 0.5f, linger = kDownloadLingerSeconds;
  struct Frame {
    float dt;
    bool draw;
    float opacity;
  } frames[] = {
      {0.5f, true, 1.0f},       // 1.1 s left
      {0.5f, true, 1.0f},       // 0.6 s left: the fade starts below this
      {0.3f, true, 0.5f},       // 0.3 s left
      {0.4f, true, 0.0f},       // used up this frame
      {0.1f, false, 0.0f},      // gone, and the progress with it
  };
  for (const Frame& f : frames) {
    const DownloadStep step = StepDownloadPanel(none, f.dt, &shown, &linger);
    EXPECT_EQ(step.draw, f.draw) << linger;
    EXPECT_FALSE(step.active);
    if (f.draw) {
      EXPECT_FLOAT_EQ(step.target, 1.0f);
      EXPECT_NEAR(step.opacity, f.opacity, 1e-5f) << linger;
    }
  }
  EXPECT_FLOAT_EQ(shown, 0.0f);
}

TEST(DownloadPanel, WidthFollowsTheScreenWithinItsBounds) {
  const struct {
    float screen, width;
  } cases[] = {{800, 280}, {1400, 420}, {2560, 560}, {0, 280}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(DownloadPanelWidth(c.screen), c.width) << c.screen;
}

// At 800 x 600 the bottom-centre panel covered a server dial near the
// bottom edge: it moves above every element it would cover.
TEST(DownloadPanel, KeepsOutOfTheServersElements) {
  const float W = 800, H = 600, w = DownloadPanelWidth(W), h = 110;
  EXPECT_FLOAT_EQ(PlaceDownloadPanel(W / 2, w, h, H, nullptr, 0), 0.86f * H);
  HudElement dial;
  dial.active = true;
  dial.kind = kHudDial;
  dial.anchor = kHudBottomRight;
  dial.x = 0.3f;
  dial.y = 0.02f;
  dial.w = 0.2f;  // 80 px radius
  HudElement bar;
  bar.active = true;
  bar.kind = kHudBar;
  bar.anchor = kHudBottomLeft;
  bar.x = 0.3f;
  bar.y = 0.35f;
  bar.value = 0.5f;
  const HudBox boxes[] = {HudElementBox(dial, {}, 0, 0, W, H), HudElementBox(bar, {30, 14}, 0, 0, W, H)};
  const float cy = PlaceDownloadPanel(W / 2, w, h, H, boxes, 2);
  const HudBox panel{{W / 2 - w / 2, cy - h / 2}, {W / 2 + w / 2, cy + h / 2}};
  for (const HudBox& b : boxes)
    EXPECT_FALSE(b.min.x < panel.max.x && panel.min.x < b.max.x && b.min.y < panel.max.y && panel.min.y < b.max.y)
        << b.min.x << "," << b.min.y;
  EXPECT_LT(cy, 0.86f * H);
  EXPECT_GE(panel.min.y, 0.0f);
}

// At 640 x 480 the panel, wordmark and all, stood 13 px past the bottom
// edge (its last line lost its descenders): it stays whole on the screen,
// and on a screen shorter than itself keeps its top.
TEST(DownloadPanel, StaysWholeOnTheScreen) {
  struct Case {
    float screenH, height, centre;
  };
  for (const Case c : {Case{480, 160, 480 - 80}, Case{480, 100, 0.86f * 480}, Case{600, 200, 600 - 100},
                       Case{100, 160, 80}})
    EXPECT_FLOAT_EQ(PlaceDownloadPanel(320, 280, c.height, c.screenH, nullptr, 0), c.centre)
        << c.height << " in " << c.screenH;
}

TEST(DownloadPanel, DetailNamesTheSlowestTransferElseTheFetchedFile) {
  assets::HttpFetchProgress http;
  http.currentPath = "models/cars/%s%n.dff";
  http.queuedCount = 4;
  const struct {
    std::vector<assets::TransferProgress> transfers;
    const char* line;
  } cases[] = {
      {{Transfer(9, 10, 11, 1), Transfer(1, 10, 12, 2), Transfer(0, 0, 13, 9)}, "12.txd  (+2)"},
      {{Transfer(3, 4, 40, 7)}, "40.bin"},
      {{}, "%s%n.dff  (+4)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadDetailLine(c.transfers, http), c.line);
  http.queuedCount = 0;
  http.currentPath = std::string(70, 'a');
  EXPECT_EQ(DownloadDetailLine({}, http), std::string(60, 'a'));
  http.currentPath.clear();
  EXPECT_EQ(DownloadDetailLine({}, http), "");
}

TEST_F(WidgetTest, DownloadPanelDrawsWhileOutstandingAndGoesAfterTheLinger) {
  const int empty = Vertices([] {});
  EXPECT_EQ(WindowVertices(&DrawDownloadHud), empty);
  g_sources.transfers = {Transfer(5, 10)};
  g_sources.http.currentPath = "a/b.txd";
  O().wordmarkTexture = 0x77;
  O().wordmarkWidth = 174;
  O().wordmarkHeight = 17;
  O().english = false;
  EXPECT_GT(WindowVertices(&DrawDownloadHud), empty);
  EXPECT_GT(O().downloadShown, 0.0f);
  g_sources.transfers.clear();
  g_sources.http = {};
  EXPECT_GT(WindowVertices(&DrawDownloadHud), empty);  // "Download complete" while lingering
  O().downloadLinger = 0.0f;
  EXPECT_EQ(WindowVertices(&DrawDownloadHud), empty);
  EXPECT_FLOAT_EQ(O().downloadShown, 0.0f);
}

TEST(UpdateBanner, ShownOnlyWhileAvailableAndNotDismissed) {
  EXPECT_TRUE(UpdateBannerShown(false, true));
  EXPECT_FALSE(UpdateBannerShown(true, true));
  EXPECT_FALSE(UpdateBannerShown(false, false));
  const UpdateBannerTexts en = MakeUpdateBannerTexts("2.0.0", "1.0.0", true);
  EXPECT_STREQ(en.headline, "RE Vozadu update");
  EXPECT_EQ(en.yourVersion, "(you have 1.0.0)");
  const UpdateBannerTexts cz = MakeUpdateBannerTexts("%s%n", "1.0.0", false);
  EXPECT_EQ(cz.latest, "%s%n");  // the manifest's text, kept as it stands
  EXPECT_EQ(cz.yourVersion, "(m\xC3\xA1\xC5\xA1 1.0.0)");
}

TEST_F(WidgetTest, UpdateBannerDrawsUntilDismissed) {
  const int empty = Vertices([] {});
  g_sources.latest = "2.1.0";
  EXPECT_EQ(WindowVertices(&DrawUpdateBanner), empty);
  g_sources.updateAvailable = true;
  EXPECT_GT(WindowVertices(&DrawUpdateBanner), empty);
  O().updateBannerDismissed = true;
  EXPECT_EQ(WindowVertices(&DrawUpdateBanner), empty);
}

}  // namespace
}  // namespace qv::overlay
