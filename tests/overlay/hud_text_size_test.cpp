// Every text the HUD draws over the game stays readable: at least 12 px at
// every resolution the game offers and every UI scale, in both languages,
// with the server's height fraction applied once to the unscaled size.
#include <cfloat>
#include <vector>

#include "hud_element_maker.h"
#include "overlay/hud/combat_log_draw.h"
#include "overlay/hud/damage_numbers_draw.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/hud_text_size.h"
#include "widget_fixture.h"

namespace qv::overlay {
namespace {

using testing::ShownElement;
using testing::WidgetTest;

struct Screen {
  float w, h;
};
constexpr Screen kScreens[] = {{640, 480}, {800, 600}, {1280, 720}, {1920, 1080}, {2560, 1440}};
constexpr float kUiScales[] = {0.75f, 1.0f, 1.5f, 2.0f};

TEST(HudTextSize, OneRuleScalesWithTheHeightAndKeepsTheFloor) {
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, 1080.0f), 17.0f);
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, 1440.0f), 17.0f * 1440.0f / 1080.0f);
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, 720.0f), 12.0f);  // 11.3 would be too small
  EXPECT_FLOAT_EQ(HudTextPx(42.0f, 480.0f), 42.0f * 0.55f);
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, 8000.0f), 17.0f * 1.6f);
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, NAN), 12.0f);
}

class HudTextSizes : public WidgetTest {
 protected:
  static uint32_t Now() { return 5000; }
  static void Silent() {}
  void SetUp() override {
    WidgetTest::SetUp();
    RecordHudTextSizes(&sizes);
    hud.Init();
    hud.elements[0] = ShownElement(kHudText, kHudTopLeft, 0.1f, 0.1f, 0, 0, 0, "Server text");
    hud.elements[1] = ShownElement(kHudBar, kHudTopLeft, 0.1f, 0.2f, 0.2f, 0.03f, 0.6f, "HP");
    hud.elements[2] = ShownElement(kHudDial, kHudCentre, 0.5f, 0.5f, 0, 0, 0.7f, "Fuel");
    hud.elements[3] = ShownElement(kHudDial, kHudBottomRight, 0.1f, 0.1f, 0, 0, FLT_MAX, "CLIENT_KMH");
    feed.deps = CombatFeedDeps{&Silent, &Now};
    feed.Init(25);  // the smallest number scale
    O().statusHud = true;
  }
  void TearDown() override {
    RecordHudTextSizes(nullptr);
    WidgetTest::TearDown();
  }
  std::vector<float> sizes;
  HudManager hud;
  CombatFeed feed;
  CombatLogHistory history;
};

TEST_F(HudTextSizes, EveryHudTextIsAtLeastTwelvePixelsEverywhere) {
  for (const Screen screen : kScreens) {
    for (const float scale : kUiScales) {
      for (const bool english : {true, false}) {
        harness.SetDisplaySize(screen.w, screen.h);
        O().english = english;
        feed.Init(25);
        feed.OnHitEvent(kCombatHit, kCombatNoPlayer, 25);
        feed.OnHitEvent(kCombatKill, kCombatNoPlayer, 0);
        HudFrame frame;
        frame.width = screen.w;
        frame.height = screen.h;
        frame.dt = test::ImGuiHarness::kStep;
        sizes.clear();
        harness.Frame([&] {
          // The UI scale the settings window uses must not shrink the HUD.
          ImGui::GetStyle().FontScaleMain = scale;
          hud.DrawInto(ImGui::GetForegroundDrawList(), frame);
          CombatLogFrame log;
          log.english = english;
          log.now = Now();
          log.pingMs = 40;
          DrawCombatLogPanel(log, feed, history);
          DrawDamageNumbersFrame(feed, Now());
          DrawStatusHud();
        });
        // Text, bar label, two dial labels, three log lines, one number, four status texts.
        EXPECT_GE(sizes.size(), 12u) << screen.w << "x" << screen.h;
        for (const float px : sizes)
          EXPECT_GE(px, kHudTextMinPx) << screen.w << "x" << screen.h << " scale " << scale << " en " << english;
      }
    }
  }
}

// The server's own size is its fraction of the screen height applied once:
// the UI scale does not multiply it again.
TEST_F(HudTextSizes, ServerTextIgnoresTheUiScale) {
  HudFrame frame;
  frame.width = 1920;
  frame.height = 1080;
  std::vector<float> atScale[2];
  for (int i = 0; i < 2; ++i) {
    sizes.clear();
    harness.Frame([&] {
      ImGui::GetStyle().FontScaleMain = i == 0 ? 1.0f : 0.7f;
      hud.DrawInto(ImGui::GetForegroundDrawList(), frame);
    });
    atScale[i] = sizes;
  }
  ASSERT_FALSE(atScale[0].empty());
  EXPECT_EQ(atScale[0], atScale[1]);
  EXPECT_FLOAT_EQ(atScale[0][0], kHudBaseTextPx);
}

}  // namespace
}  // namespace qv::overlay
