// The combat log panel: names, line texts, fading, placement and a headless draw.
#include <cstring>
#include <string>

#include "imgui.h"
#include "network/peersync/peer_sync.h"
#include "overlay/hud/combat_log.h"
#include "overlay/hud/combat_log_draw.h"
#include "support/imgui_harness.h"

namespace qv::overlay {
namespace {

TEST(CombatLog, NamesComeFromLivePeersOrTheId) {
  network::PeerRecord table[4];
  table[1].used = true;
  table[1].receiveTick = 10000;
  std::strcpy(table[1].name, "Karel");
  table[2].used = true;  // no name
  table[2].receiveTick = 10000;
  std::memset(table[3].name, 'x', sizeof table[3].name);  // unterminated, not in use
  EXPECT_EQ(CombatLogName(0xFFFF, table, 4, 10000), "");
  EXPECT_EQ(CombatLogName(1, table, 4, 13000), "Karel");
  EXPECT_EQ(CombatLogName(1, table, 4, 13001), "#1");  // not heard from for over 3 s
  EXPECT_EQ(CombatLogName(2, table, 4, 10000), "#2");
  EXPECT_EQ(CombatLogName(3, table, 4, 10000), "#3");
  EXPECT_EQ(CombatLogName(900, table, 4, 10000), "#900");  // past the table
}

TEST(CombatLog, LineTextsAndColoursPerKind) {
  struct Case {
    CombatLogEntry e;
    const char* name;
    bool english;
    const char* text;
    uint8_t g;
  } cases[] = {
      {{0, 0, kCombatKill, 1}, "Karel", true, "KILL  ->  Karel", 60},
      {{0, 0, kCombatKill, 1}, "", false, "ZABIT", 60},
      {{0, 35, kCombatKill, 1}, "", false, "ZABIT  +35", 60},
      {{0, 12, kCombatTaken, 1}, "#4", true, "-12 HP  <-  #4", 90},
      {{0, 9, kCombatHit, 1}, "%s%n", false, "z\xC3\xA1sah  9  ->  %s%n", 190},
  };
  for (const Case& c : cases) {
    const CombatLogLine line = MakeCombatLogLine(c.e, c.name, c.english);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.g, c.g) << c.text;
  }
}

TEST(CombatLog, EntriesHoldThenFadeAndGo) {
  EXPECT_FLOAT_EQ(CombatLogOpacity(0), 1.0f);
  EXPECT_FLOAT_EQ(CombatLogOpacity(4000), 1.0f);
  EXPECT_FLOAT_EQ(CombatLogOpacity(5000), 0.5f);
  EXPECT_FLOAT_EQ(CombatLogOpacity(6001), 0.0f);
}

TEST(CombatLog, FreePositionKeepsFourPixelsFromTheEdges) {
  const PanelRect right = PlaceCombatLog(1, 0.99f, 0.99f, 1024, 768, 200, 3, false, 0);
  EXPECT_FLOAT_EQ(right.x + right.w, 1024.0f - 4.0f);
  EXPECT_FLOAT_EQ(right.h, 19.0f * 3 + 10.0f);
  EXPECT_FLOAT_EQ(right.y + right.h, 768.0f - 4.0f);
  const PanelRect left = PlaceCombatLog(1, 0.0f, 0.0f, 1024, 768, 200, 3, false, 0);
  EXPECT_FLOAT_EQ(left.x, 4.0f);
  EXPECT_FLOAT_EQ(left.y, 4.0f);
  const PanelRect below = PlaceCombatLog(0, 0.5f, 0.5f, 1024, 768, 200, 3, true, 300);
  EXPECT_FLOAT_EQ(below.x, 22.0f);
  EXPECT_FLOAT_EQ(below.y, 310.0f);
  EXPECT_FLOAT_EQ(PlaceCombatLog(0, 0.5f, 0.5f, 1024, 768, 200, 3, false, 300).y, 768.0f / 2 + 58.0f);
}

uint32_t g_logNow = 20000;
void Silent() {}
uint32_t LogNow() { return g_logNow; }

// A started feed, its log's history and a frame at the log's clock.
class CombatLogPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    feed.deps = CombatFeedDeps{&Silent, &LogNow};
    feed.Init(100);
    frame.now = g_logNow;
  }
  // One frame of the panel: the lines it drew.
  int Draw() {
    int drawn = -1;
    harness.Frame([&] { drawn = DrawCombatLogPanel(frame, feed, history); });
    return drawn;
  }

  test::ImGuiHarness harness;
  CombatFeed feed;
  CombatLogHistory history;
  CombatLogFrame frame;
};

TEST_F(CombatLogPanel, DrawsHeadlessAndSkipsWithoutLines) {
  frame.english = true;
  EXPECT_EQ(Draw(), 0);  // nothing reported, nothing logged

  frame.pingMs = 40;  // loss not reported
  feed.OnHitEvent(0, 0xFFFF, 25);
  feed.OnHitEvent(1, 7, 0);
  int drawn = -1;
  ImDrawData* data = harness.Frame([&] { drawn = DrawCombatLogPanel(frame, feed, history); });
  EXPECT_EQ(drawn, 3);
  EXPECT_GT(data->TotalVtxCount, 0);

  frame.now += 6001;  // the entries aged out; the ping line stays
  EXPECT_EQ(Draw(), 1);
  frame.enabled = false;
  EXPECT_EQ(Draw(), 0);
}

// A feed started again (a new connection, a new device, the next set of
// pictures) does not bring the last run's lines back with its clock.
TEST_F(CombatLogPanel, AFeedStartedAgainStartsTheLogAfresh) {
  feed.OnHitEvent(0, 0xFFFF, 25);
  feed.OnHitEvent(0, 0xFFFF, 30);
  EXPECT_EQ(Draw(), 2);
  feed.Shutdown();
  feed.Init(100);
  EXPECT_EQ(Draw(), 0);
  feed.OnHitEvent(0, 0xFFFF, 40);
  EXPECT_EQ(Draw(), 1);
}

}  // namespace
}  // namespace qv::overlay
