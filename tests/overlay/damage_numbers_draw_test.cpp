// Damage numbers over players: which ped a number floats over, where it sits,
// and the fallback beside the centre when the player cannot be shown.
#include <map>
#include <vector>

#include "game/game_layout.h"
#include "mesh_compare.h"
#include "support/drawn_text.h"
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

// 25, 47 and 8 in one frame over one spot once read as "478", and "100"
// two pixels above "8" as "1008"; a number placed afresh each frame hopped
// between rows. As drawn (the numbers' glyph quads): numbers whose columns
// meet stand at least half their text height apart, and each keeps its row
// from its first frame to its last, rising evenly while older ones end and
// newer ones come, over one player and beside the centre.
TEST_F(DamageNumbersDrawTest, NumbersStandApartAndKeepTheirRowsAsDrawn) {
  harness.SetDisplaySize(800, 600);
  g_sources.remotePeds[9] = localPed;
  // Amounts with different digit counts, so each number is known by its glyphs.
  const uint32_t amounts[] = {100, 8, 47, 1234, 12345};
  const float risePerFrame = 42.0f * 16.0f / static_cast<float>(kDamageNumberLifeMs);
  for (const uint16_t player : {uint16_t{9}, kCombatNoPlayer}) {
    feed.Init(100);
    ForgetDamageNumberRows();
    std::map<int, float> lastY;  // by digit count: the number's centre last frame
    int pairsChecked = 0, followed = 0;
    for (int frame = 0; frame < 120; ++frame) {
      if (frame % 12 == 0 && frame / 12 < 5) feed.OnHitEvent(kCombatHit, player, amounts[frame / 12]);
      std::vector<test::DrawnTextRun> numbers;
      harness.Frame([&] { DrawDamageNumbersFrame(feed, os.tick); });
      for (const test::DrawnTextRun& r : test::DrawnTextRuns(ImGui::GetDrawData()))
        if ((r.colour & ~IM_COL32_A_MASK) != 0) numbers.push_back(r);  // the coloured copies, not the outline
      std::map<int, float> nowY;
      for (size_t i = 0; i < numbers.size(); ++i) {
        const test::DrawnRect& a = numbers[i].box;
        for (size_t j = i + 1; j < numbers.size(); ++j) {
          const test::DrawnRect& b = numbers[j].box;
          // Numbers side by side, nearly touching, read as one too.
          const float half = 0.5f * std::max(numbers[i].size, numbers[j].size);
          if (a.x1 + half <= b.x0 || b.x1 + half <= a.x0) continue;
          const float gap = std::max(b.y0 - a.y1, a.y0 - b.y1);
          EXPECT_GE(gap, half)
              << player << " frame " << frame << ": " << numbers[i].glyphs << "/" << numbers[j].glyphs;
          ++pairsChecked;
        }
        const int digits = numbers[i].glyphs / 4;  // four coloured copies
        const float y = 0.5f * (a.y0 + a.y1);
        nowY[digits] = y;
        const auto last = lastY.find(digits);
        if (last == lastY.end()) continue;
        // The arrival's pop shrinks a number about its line's centre (its
        // glyphs' centre drifts a little); a hop moves it a whole row.
        EXPECT_NEAR(last->second - y, risePerFrame, 4.0f) << player << " frame " << frame << " digits " << digits;
        ++followed;
      }
      lastY = nowY;
      os.tick += 16;
    }
    EXPECT_GT(pairsChecked, 20) << player;
    EXPECT_GT(followed, 200) << player;
  }
}

// "8" three pixels left of "100" on one row read as "8100": a number that
// nearly touches another side by side moves up too, half a text clear.
TEST(DamageNumberBoxes, NumbersSideBySideMoveApartToo) {
  const NumberBox hundred{100, 200, 160, 230};  // 30 px text
  NumberBox eight{77, 201, 97, 231};
  EXPECT_TRUE(NumbersTooClose(eight, hundred));
  EXPECT_GT(KeepClearOf(eight, &hundred, 1), 0.0f);
  EXPECT_LE(eight.y1 + 15.0f, hundred.y0 + 0.01f);
  NumberBox farLeft{20, 201, 40, 231};  // a whole text height away
  EXPECT_FALSE(NumbersTooClose(farLeft, hundred));
  EXPECT_FLOAT_EQ(KeepClearOf(farLeft, &hundred, 1), 0.0f);
}

TEST(DamageNumberBoxes, ANewBoxMovesAboveEveryBoxItMeets) {
  const NumberBox placed[] = {{0, 100, 50, 140}, {10, 60, 60, 99}, {200, 0, 250, 40}};
  NumberBox box{20, 110, 70, 150};
  KeepClearOf(box, placed, 3);
  for (const NumberBox& p : placed) EXPECT_FALSE(BoxesOverlap(box, p));
  EXPECT_FLOAT_EQ(box.y1 - box.y0, 40.0f);
  EXPECT_LT(box.y1, 60.0f);
  NumberBox apart{300, 300, 320, 320};
  EXPECT_FLOAT_EQ(KeepClearOf(apart, placed, 3), 0.0f);
}

}  // namespace
}  // namespace qv::overlay
