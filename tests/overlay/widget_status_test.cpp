// The status panel: compass, health and armour texts read from simulated
// peds and vehicles, sizes, placement and the bottom edge the combat log
// stacks under, and the panel drawn headless.
#include "overlay/hud/combat_log.h"
#include "overlay/hud/combat_log_draw.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/hud/widget_status.h"
#include <cmath>
#include <limits>

#include "game/game_layout.h"
#include "widget_fixture.h"

namespace qv::overlay {
namespace {

using testing::WidgetTest;
namespace L = gta::layout;

TEST(StatusPanel, CompassSectorsTurnOverHalfwayBetweenPoints) {
  const struct {
    float bearing;
    int index;
    const char* english;
    const char* czech;
  } cases[] = {
      {0.0f, 0, "N", "S"},     {22.4f, 0, "N", "S"},   {22.6f, 1, "NE", "SV"},
      {180.0f, 4, "S", "J"},   {337.4f, 7, "NW", "SZ"}, {337.6f, 0, "N", "S"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompassIndex(c.bearing), c.index) << c.bearing;
    EXPECT_STREQ(CompassName(CompassIndex(c.bearing), true), c.english);
    EXPECT_STREQ(CompassName(CompassIndex(c.bearing), false), c.czech);
  }
}

TEST(StatusPanel, BearingIsClockwiseFromNorth) {
  const float pi = 3.14159265f;
  EXPECT_NEAR(std::fmod(StatusBearing(pi / 2), 360.0f), 0.0f, 1e-3f);  // facing +y
  EXPECT_NEAR(StatusBearing(0.0f), 90.0f, 1e-3f);     // facing +x
  EXPECT_NEAR(StatusBearing(-pi / 2), 180.0f, 1e-3f);
  EXPECT_NEAR(StatusBearing(pi), 270.0f, 1e-3f);
}

TEST_F(WidgetTest, PedAndVehicleHealthReadAsTheGameHoldsThem) {
  auto& mem = world.Memory();
  mem.PokeValue(localPed + L::kPedHealth, 150.0f);
  mem.PokeValue(localPed + L::kPedArmour, 50.0f);
  StatusReading r;
  ASSERT_TRUE(ReadStatus(localPed, &r));
  StatusBars b = MakeStatusBars(r, true);
  EXPECT_EQ(b.healthText, "100 HP");
  EXPECT_FLOAT_EQ(b.healthFraction, 1.0f);
  EXPECT_TRUE(b.showArmour);
  EXPECT_EQ(b.armourText, "50 AR");
  EXPECT_FLOAT_EQ(r.position.x, 100.0f);

  mem.PokeValue(localPed + L::kPedArmour, 0.4f);  // too little to show
  ASSERT_TRUE(ReadStatus(localPed, &r));
  EXPECT_FALSE(MakeStatusBars(r, true).showArmour);

  const uint32_t car = world.AddVehicle(0, 100.0f, 200.0f, 10.0f);
  world.Seat(car, localPed, 0);
  mem.PokeValue(car + L::kVehicleHealth, 1000.0f);
  ASSERT_TRUE(ReadStatus(localPed, &r));
  EXPECT_TRUE(r.inVehicle);
  b = MakeStatusBars(r, true);
  EXPECT_EQ(b.healthText, "VEH 100%");
  EXPECT_FALSE(b.showArmour);
  EXPECT_EQ(MakeStatusBars(r, false).healthText, "V\xC5\xAEZ 100%");
  mem.PokeValue(car + L::kVehicleHealth, 2000.0f);
  ASSERT_TRUE(ReadStatus(localPed, &r));
  EXPECT_FLOAT_EQ(MakeStatusBars(r, true).healthFraction, 1.0f);

  // A vehicle pointer that is not a game entity is not followed.
  mem.PokeValue(localPed + L::kPedVehicle, uint32_t{0x1234});
  ASSERT_TRUE(ReadStatus(localPed, &r));
  EXPECT_FALSE(r.inVehicle);
  EXPECT_EQ(MakeStatusBars(r, true).healthText, "100 HP");
  // A non-finite health reads as none.
  mem.PokeValue(localPed + L::kPedHealth, std::numeric_limits<float>::quiet_NaN());
  ASSERT_TRUE(ReadStatus(localPed, &r));
  EXPECT_EQ(MakeStatusBars(r, true).healthText, "0 HP");
}

TEST(StatusPanel, LinesCarryPositionHeadingAndFrameRate) {
  StatusReading r;
  r.position = {1.4f, -2.6f, 3.0f};
  r.heading = 0.0f;  // east
  const StatusLines en = MakeStatusLines(r, 59.6f, true);
  EXPECT_EQ(en.position, "X 1  Y -3  Z 3");
  EXPECT_EQ(en.heading, "Dir: E  90");
  EXPECT_EQ(en.fps, "FPS: 60");
  EXPECT_EQ(MakeStatusLines(r, 60.0f, false).heading, "Sm\xC4\x9Br: V  90");
}

TEST(StatusPanel, SizesScaleWithTheScreenHeight) {
  const StatusMetrics full = StatusPanelMetrics(1080.0f, 100.0f, false);
  EXPECT_FLOAT_EQ(full.width, 240.0f);  // the minimum
  // The health bar is as tall as its label: the smallest HUD text, not 14 px.
  EXPECT_FLOAT_EQ(full.height, kHudTextMinPx + 24.0f + 8.0f + 3.0f * (kHudTextMinPx + 5.0f));
  EXPECT_FLOAT_EQ(StatusPanelMetrics(1080.0f, 300.0f, true).width, 324.0f);
  // The armour bar is as tall as its label, which stays readable: not 10 px.
  EXPECT_FLOAT_EQ(StatusPanelMetrics(1080.0f, 300.0f, true).height, full.height + kHudTextMinPx + 4.0f);
  EXPECT_FLOAT_EQ(StatusPanelMetrics(400.0f, 0.0f, false).s, 0.55f);
  for (float h : {480.0f, 600.0f, 720.0f}) {
    const StatusMetrics m = StatusPanelMetrics(h, 0.0f, true);
    EXPECT_GE(m.font, kHudTextMinPx) << h;
    EXPECT_GE(m.armourBar, kHudTextMinPx) << h;
    EXPECT_GE(m.healthBar, kHudTextMinPx) << h;
  }
  EXPECT_FLOAT_EQ(StatusPanelMetrics(4000.0f, 0.0f, false).s, 1.6f);
}

TEST(StatusPanel, PlacementAndTheBottomEdgeTheCombatLogReads) {
  const float W = 1920, H = 1080, w = 240, h = 109;
  const struct {
    int32_t pos;
    float fx, fy;
    float x, y, bottom;
  } cases[] = {
      {0, 0, 0, (W - w) / 2, H - h - 84, -1},
      {1, 0, 0, 16, 0.4f * H, 0.4f * H + h},
      {2, 0, 0, 16, H - h - 96, H - 96},
      {3, 0, 0, W - w - 16, H - h - 96, -1},
      {4, 0.1f, 0.2f, 192, 216, 216 + h},
      {4, 0.9f, 0.99f, W - w, H - h, -1},  // pushed in from the right and bottom edges
      {4, -1.0f, -1.0f, 0, 0, h},
      {9, 0, 0, (W - w) / 2, H - h - 84, -1},
  };
  for (const auto& c : cases) {
    const StatusPlacement p = PlaceStatusPanel(c.pos, c.fx, c.fy, W, H, w, h);
    EXPECT_FLOAT_EQ(p.x, c.x) << c.pos << " " << c.fx;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.pos << " " << c.fx;
    EXPECT_FLOAT_EQ(p.bottom, c.bottom) << c.pos << " " << c.fx;
  }
}

TEST(StatusPanel, BarColourByFraction) {
  EXPECT_EQ(StatusBarColour(0.51f), IM_COL32(90, 220, 90, 255));
  EXPECT_EQ(StatusBarColour(0.5f), IM_COL32(255, 180, 40, 255));
  EXPECT_EQ(StatusBarColour(0.25f), IM_COL32(240, 60, 60, 255));
}

TEST_F(WidgetTest, StatusPanelDrawsForAValidPedAndSetsTheBottomEdge) {
  world.Memory().PokeValue(localPed + L::kPedHealth, 80.0f);
  world.Memory().PokeValue(localPed + L::kPedArmour, 30.0f);
  const int empty = Vertices([] {});
  EXPECT_EQ(Vertices(&DrawStatusHud), empty);  // off
  O().statusHud = true;
  O().statusHudPos = 1;
  EXPECT_GT(Vertices(&DrawStatusHud), empty);
  EXPECT_GT(StatusHudBottom, 0.4f * test::ImGuiHarness::kHeight);
  // The combat log, drawn after it in the same frame, stacks under it...
  const auto logTop = [] {
    const CombatLogFrame f = CurrentCombatLogFrame();
    return PlaceCombatLog(0, f.fracX, f.fracY, test::ImGuiHarness::kWidth, test::ImGuiHarness::kHeight, 200, 2,
                          f.statusDrawn, f.statusBottom)
        .y;
  };
  EXPECT_FLOAT_EQ(logTop(), StatusHudBottom + 10.0f);

  O().statusHudPos = 4;
  O().statusHudX = 0.9f;
  EXPECT_GT(Vertices(&DrawStatusHud), empty);
  EXPECT_FLOAT_EQ(StatusHudBottom, -1.0f);
  // ...unless the panel sits on the right: then the log keeps its own place.
  EXPECT_FLOAT_EQ(logTop(), test::ImGuiHarness::kHeight / 2 + 58.0f);

  O().statusHudPos = kStatusHudHidden;
  EXPECT_EQ(Vertices(&DrawStatusHud), empty);
  EXPECT_FLOAT_EQ(StatusHudBottom, -1.0f);

  O().statusHudPos = 1;
  findPed.Returns(0u);  // no local ped this frame
  EXPECT_EQ(Vertices(&DrawStatusHud), empty);
  EXPECT_FLOAT_EQ(StatusHudBottom, -1.0f);
}

}  // namespace
}  // namespace qv::overlay
