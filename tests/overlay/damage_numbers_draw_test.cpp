// Damage numbers over players: which ped a number floats over, where it sits,
// and the fallback beside the centre when the player cannot be shown.
#include <vector>

#include "game/game_layout.h"
#include "mesh_compare.h"
#include "overlay/hud/damage_numbers.h"
#include "overlay/hud/damage_numbers_draw.h"
#include "widget_fixture.h"

namespace qv::overlay {
namespace {

using testing::g_sources;
using testing::WidgetTest;

TEST(DamageNumberPlacement, FloatingNumbersTakeAThirdOfTheJitter) {
  CombatEvent e;
  e.active = true;
  e.kind = kCombatHit;
  e.jitter = 20.0f;
  const NumberPlacement over = PlaceDamageNumber(e, 512, 384, 10, true, 300, 200);
  EXPECT_TRUE(over.floating);
  EXPECT_FLOAT_EQ(over.x, 300 + 7.0f);
  EXPECT_FLOAT_EQ(over.y, 190);
  const NumberPlacement beside = PlaceDamageNumber(e, 512, 384, 10, false, 300, 200);
  EXPECT_FALSE(beside.floating);
  EXPECT_FLOAT_EQ(beside.x, 512 + 40 + 20);
  EXPECT_FLOAT_EQ(beside.y, 384 - 24 - 10);
}

class DamageNumbersDrawTest : public WidgetTest {
 protected:
  static uint32_t Now() { return platform::Os().TickCount(); }
  static void Silent() {}
  void SetUp() override {
    WidgetTest::SetUp();
    feed.deps = CombatFeedDeps{&Silent, &Now};
    feed.Init(100);
  }
  DamageNumbersDrawn Draw() {
    DamageNumbersDrawn drawn;
    harness.Frame([&] { drawn = DrawDamageNumbersFrame(feed, os.tick); });
    return drawn;
  }
  CombatFeed feed;
};

TEST_F(DamageNumbersDrawTest, TheLocalIdFloatsOverTheLocalPedAndOthersOverTheirOwn) {
  g_sources.localId = 4;
  feed.OnHitEvent(kCombatHit, 4, 25);
  DamageNumbersDrawn d = Draw();
  EXPECT_EQ(d.numbers, 1);
  EXPECT_EQ(d.floating, 1);
  EXPECT_EQ(d.markers, 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FLOAT_EQ(asked[0].x, 100.0f);
  EXPECT_FLOAT_EQ(asked[0].z, 10.0f + 1.15f);

  feed.Init(100);
  asked.clear();
  const uint32_t remote = world.AddPed(3, -50.0f, 7.0f, 2.0f).address;
  g_sources.remotePeds[9] = remote;
  feed.OnHitEvent(kCombatKill, 9, 100);
  d = Draw();
  EXPECT_EQ(d.floating, 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FLOAT_EQ(asked[0].x, -50.0f);
  EXPECT_FLOAT_EQ(asked[0].z, 2.0f + 1.15f);
}

// A slot keeps its written and measured number: a new amount or a new
// number scale in that slot draws what a cold start draws.
TEST_F(DamageNumbersDrawTest, KeptNumbersFollowTheAmountAndTheScale) {
  const auto mesh = [&] {
    test::Mesh m;
    harness.Frame([&] {
      EXPECT_EQ(DrawDamageNumbersFrame(feed, os.tick).numbers, 1);
      m = test::Snapshot(O().HudDrawList());
    });
    return m;
  };
  struct Step {
    uint32_t scaleBase;
    uint32_t amount;
  } steps[] = {{100, 7}, {100, 7}, {100, 12345}, {150, 12345}, {25, 3}};
  for (const Step& s : steps) {
    feed.Init(s.scaleBase);  // the ring starts over: the same slot again
    // The digits at the new size are baked first: new glyphs may grow the
    // atlas over the next frames, which no kept number is about.
    for (int warm = 0; warm < 3; ++warm)
      harness.Frame([&] {
        ImGui::GetForegroundDrawList()->AddText(ImGui::GetFont(), 34.0f * feed.numberScale, ImVec2(0, 0),
                                                0xFFFFFFFF, "0123456789");
      });
    feed.OnHitEvent(kCombatHit, kCombatNoPlayer, s.amount);
    // Drawn, then kept once it looks the same twice, then replayed.
    const test::Mesh first = mesh();
    mesh();
    const test::Mesh kept = mesh();
    ForgetDamageNumberTexts();
    const test::Mesh fresh = mesh();
    EXPECT_TRUE(test::SameMesh(first, fresh)) << s.scaleBase << " " << s.amount;
    EXPECT_TRUE(test::SameMesh(kept, fresh)) << s.scaleBase << " " << s.amount;
  }
}

// A number that rises and fades, then stands (the clock stopped), and rises
// again: every frame draws what a cold start draws at that moment.
TEST_F(DamageNumbersDrawTest, KeptNumbersFollowTheirRise) {
  feed.OnHitEvent(kCombatHit, kCombatNoPlayer, 55);
  const uint32_t start = os.tick;
  const uint32_t steps[] = {40, 40, 0, 0, 0, 40, 0, 0, 40};
  std::vector<test::Mesh> kept;
  for (const uint32_t step : steps) {
    os.tick += step;
    harness.Frame([&] {
      DrawDamageNumbersFrame(feed, os.tick);
      kept.push_back(test::Snapshot(O().HudDrawList()));
    });
  }
  os.tick = start;
  for (size_t i = 0; i < kept.size(); ++i) {
    os.tick += steps[i];
    ForgetDamageNumberTexts();
    harness.Frame([&] {
      DrawDamageNumbersFrame(feed, os.tick);
      EXPECT_TRUE(test::SameMesh(kept[i], test::Snapshot(O().HudDrawList()))) << "frame " << i;
    });
  }
}

TEST_F(DamageNumbersDrawTest, UnknownHiddenOrTakenNumbersFallBackBesideTheCentre) {
  g_sources.remotePeds[9] = 0x1234;  // not a game entity
  feed.OnHitEvent(kCombatHit, 9, 10);
  feed.OnHitEvent(kCombatHit, kCombatNoPlayer, 10);
  feed.OnHitEvent(kCombatTaken, 4, 10);  // damage taken never floats, even over a player
  g_sources.remotePeds[4] = localPed;
  DamageNumbersDrawn d = Draw();
  EXPECT_EQ(d.numbers, 3);
  EXPECT_EQ(d.floating, 0);
  EXPECT_EQ(d.markers, 2);  // none for damage taken
  EXPECT_TRUE(asked.empty());

  feed.Init(100);
  g_sources.remotePeds[9] = localPed;
  feed.OnHitEvent(kCombatHit, 9, 10);
  onScreen = false;
  d = Draw();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(d.floating, 0);
  EXPECT_EQ(d.numbers, 1);
}

TEST_F(DamageNumbersDrawTest, AmountZeroShowsOnlyTheMarkerAndNumbersEndWithTheirLife) {
  feed.OnHitEvent(kCombatHit, kCombatNoPlayer, 0);
  DamageNumbersDrawn d = Draw();
  EXPECT_EQ(d.markers, 1);
  EXPECT_EQ(d.numbers, 0);
  feed.OnHitEvent(kCombatHit, kCombatNoPlayer, 5);
  os.tick += kDamageNumberLifeMs + 1;
  d = Draw();
  EXPECT_EQ(d.markers + d.numbers, 0);
  feed.Shutdown();
  feed.OnHitEvent(kCombatHit, kCombatNoPlayer, 5);
  d = Draw();
  EXPECT_EQ(d.markers + d.numbers, 0);
}

}  // namespace
}  // namespace qv::overlay
