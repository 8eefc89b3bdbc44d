// The shared card widgets on the headless ImGui harness: what a click writes
// and when, the strip's clamp, the flash's fade, the release-only slider and
// the log folder hand-off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/settings/config.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "support/fake_os.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"

namespace qv::overlay {
namespace {

// The overlay and its settings are process-wide, so SetUp gives them known values; otherwise a
// highlight or language left by one test would leak into the next.
class CardWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of this statement, so Load sees an empty file in
    // which no key is set.
    std::ofstream(ini_, std::ios::binary | std::ios::trunc) << "";
    ASSERT_TRUE(config_.Load(ini_));
    Overlay::Instance().SetDeps(OverlayDeps{nullptr, nullptr, &config_, nullptr});
    OverlayEnglish = false;
    UiScale = 1.0f;
    HighlightCardTitle.clear();
    PageTab = -1;
    PageSubTab = -1;
  }
  void TearDown() override {
    // The overlay was given a pointer to config_, a member of this fixture, so it must be taken
    // away before the fixture is destroyed.
    Overlay::Instance().SetDeps(OverlayDeps{});
    HighlightCardTitle.clear();
    std::remove(ini_.c_str());
  }

  // One frame with `body` inside a fixed window at the display's top left.
  void Frame(const std::function<void()>& body) {
    h_.Frame([&] {
      // Position, size and the missing title bar are fixed so that the first widget starts at the
      // window padding and tests can work out where to click.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
    });
  }
  // The last item's centre, as drawn in the frame just run.
  static ImVec2 Centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }

  std::string Stored(const char* key) { return config_.GetString(key, "unset"); }

  test::ImGuiHarness h_;
  core::Config config_;
  // The process id keeps test processes running side by side off each other's file.
  std::string ini_ = std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/qv-widgets-" + std::to_string(::getpid()) + ".ini";
};

TEST_F(CardWidgetTest, OptionCheckboxWritesTheFlippedValueInTheFrameOfTheClick) {
  struct Case {
    bool defaultValue;
    const char* written;
  };
  for (const Case c : {Case{false, "1"}, Case{true, "0"}}) {
    SCOPED_TRACE(c.written);
    const char* key = c.defaultValue ? "opt_on" : "opt_off";
    bool changed = false;
    ImVec2 box;  // the check box's square opens the row
    auto body = [&] {
      // Read before the widget is drawn, as drawing moves the cursor. The square is one frame
      // height wide, so half of that in both directions is its centre.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float half = ImGui::GetFrameHeight() / 2;
      box = ImVec2(at.x + half, at.y + half);
      changed = OptionCheckbox(key, "Option", c.defaultValue, "a note");
    };
    Frame(body);
    ASSERT_EQ(Stored(key), "unset");
    // The click takes several frames: the pointer arrives, the button goes down, and only the
    // frame of the release flips the value and writes it.
    h_.MouseMove(box.x, box.y);
    Frame(body);
    h_.MouseButton(0, true);
    Frame(body);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Stored(key), "unset");  // pressed, not yet released
    h_.MouseButton(0, false);
    Frame(body);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Stored(key), c.written);
    Frame(body);
    // True for one frame only, so a caller does not react twice to one click.
    EXPECT_FALSE(changed);
    EXPECT_EQ(config_.GetBool(key, c.defaultValue), !c.defaultValue);  // read back each frame
  }
}

TEST_F(CardWidgetTest, TabStripClampsAStoredIndexAndSelectsTheClickedTab) {
  const char* labels[] = {"One", "Two", "Three"};
  struct Case {
    int stored;
    int shown;
  };
  // With three tabs, 3 is the first index out of range; it goes to 0, not to the last tab. 2 is
  // valid and stays.
  for (const Case c : {Case{7, 0}, Case{-1, 0}, Case{3, 0}, Case{2, 2}}) {
    int selected = c.stored;
    int returned = -5;
    Frame([&] { returned = DrawTabStrip("set", &selected, labels, 3); });
    EXPECT_EQ(selected, c.shown) << c.stored;
    EXPECT_EQ(returned, c.shown) << c.stored;
  }

  int selected = 0;
  auto body = [&] { DrawTabStrip("conn", &selected, labels, 3); };
  // The second button sits after the first (its label's width + 30) and 3 px of spacing.
  Frame(body);
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  const ImVec2 second(pad.x + ImGui::CalcTextSize("One").x + 30 + 3 + 10, pad.y + 10);
  h_.MouseMove(second.x, second.y);
  Frame(body);
  h_.MouseButton(0, true);
  Frame(body);
  h_.MouseButton(0, false);
  Frame(body);
  EXPECT_EQ(selected, 1);
}

TEST_F(CardWidgetTest, CardFlashFadesFromPointEightToAQuarterOverTwoSeconds) {
  struct Case {
    double left;  // seconds before the flash ends
    bool drawn;
    float alpha;
  };
  // The fade is a straight line, 0.25 + 0.55 * left / 2: 2 seconds left give 0.8, 1 gives 0.525,
  // and just above 0 gives 0.25. At exactly 0 the flash is already over.
  for (const Case c : {Case{2.0, true, 0.8f}, Case{1.0, true, 0.525f}, Case{1e-6, true, 0.25f}, Case{0.0, false, 0},
                       Case{-1.0, false, 0}}) {
    float alpha = -1.0f;
    EXPECT_EQ(CardFlashAlpha(100.0, 100.0 - c.left, &alpha), c.drawn) << c.left;
    if (c.drawn) {
      EXPECT_NEAR(alpha, c.alpha, 1e-4f) << c.left;
    }
  }
}

TEST_F(CardWidgetTest, CardKeepsItsHighlightUntilTheFlashEndsThenClearsIt) {
  auto card = [] {
    BeginCard("SESSION", -1.0f);
    ImGui::TextUnformatted("x");
    EndCard();
  };
  Frame([] {});
  HighlightCardTitle = "SESSION";
  HighlightCardUntil = ImGui::GetTime() + 2.0;
  Frame(card);
  EXPECT_EQ(HighlightCardTitle, "SESSION");
  // Another card leaves the highlight alone, even after its time.
  HighlightCardUntil = ImGui::GetTime() - 0.01;
  Frame([] {
    BeginCard("RPC TRAFFIC", -1.0f);
    EndCard();
  });
  EXPECT_EQ(HighlightCardTitle, "SESSION");
  // The time was already past in the frame before; it takes the card with the matching title to
  // notice and clear it.
  Frame(card);
  EXPECT_EQ(HighlightCardTitle, "");
}

TEST_F(CardWidgetTest, ReleaseOnlySliderWritesItsKeyOnlyWhenLetGo) {
  PendingSlider pending;
  int stored = 10;
  SliderStep step = SliderStep::Idle;
  ImVec2 min, max;
  auto body = [&] {
    ImGui::SetNextItemWidth(400);
    step = ReleaseOnlySliderInt("fps_limit", "##fps", &pending, stored, 0, 100, "%d");
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  Frame(body);
  EXPECT_EQ(pending.value, 10);
  const float y = Centre(min, max).y;
  // The press lands near the low end and the drag ends 20 px before the high end of a 400 px
  // slider over 0 to 100, hence a value above 80.
  h_.MouseMove(min.x + 20, y);
  Frame(body);
  h_.MouseButton(0, true);
  Frame(body);
  h_.MouseMove(max.x - 20, y);
  Frame(body);
  EXPECT_EQ(step, SliderStep::Dragged);
  EXPECT_GT(pending.value, 80);
  EXPECT_EQ(Stored("fps_limit"), "unset");  // nothing written while dragging
  const int dragged = pending.value;
  h_.MouseButton(0, false);
  Frame(body);
  EXPECT_EQ(step, SliderStep::Released);
  EXPECT_EQ(Stored("fps_limit"), std::to_string(dragged));
  // Idle again: the shown value follows the stored one.
  stored = 42;
  // The new value comes from outside the slider, so seeing it shows that the dragged value is not
  // held on to.
  Frame(body);
  EXPECT_EQ(step, SliderStep::Idle);
  EXPECT_EQ(pending.value, 42);
}

// The flag is read at each call, so switching language takes effect at once.
TEST_F(CardWidgetTest, TrFollowsTheLanguageOfTheMoment) {
  EXPECT_STREQ(Tr("Session", "Relace"), "Relace");
  OverlayEnglish = true;
  EXPECT_STREQ(Tr("Session", "Relace"), "Session");
}

TEST(LogFolder, CutsAtTheLastSeparatorOfEitherKind) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // The cut is at whichever separator comes last: C:\a/b\c.log keeps the / before b. A bare file
  // name has no folder and gives the current one.
  for (const Case c : {Case{"C:\\Games\\GTA\\qv-plugin.log", "C:\\Games\\GTA"}, Case{"/tmp/qv/a.log", "/tmp/qv"},
                       Case{"C:\\a/b\\c.log", "C:\\a/b"}, Case{"C:\\a\\b/c.log", "C:\\a\\b"},
                       Case{"qv-plugin.log", "."}})
    EXPECT_EQ(LogFolderOf(c.path), c.folder) << c.path;
}

// Explorer opens with the log selected; only when the shell refuses that
// does the folder open instead.
TEST(LogFolder, OpenLogFolderSelectsTheLogAndFallsBackToItsFolder) {
  // A fresh fake on each pass keeps the counts at one call, and the single log line is expected
  // whichever way the folder opened.
  for (const bool explorerStarts : {true, false}) {
    test::FakeOs os;
    os.shellRunResult = explorerStarts;
    platform::ScopedOsBinding binding{os};
    test::LogCapture log;
    OpenLogFolder();
    const std::string path = core::Log::Instance().Path();
    ASSERT_EQ(os.shellRuns.size(), 1u);
    EXPECT_EQ(os.shellRuns[0], "explorer.exe /select,\"" + path + "\"");
    if (explorerStarts) {
      EXPECT_TRUE(os.shellOpens.empty());
    } else {
      ASSERT_EQ(os.shellOpens.size(), 1u);
      EXPECT_EQ(os.shellOpens[0], std::filesystem::path(path).parent_path().string());
    }
    EXPECT_EQ(log.Count("[INF]Overlay: otevrena slozka s logy"), 1u) << explorerStarts;
  }
}

}  // namespace
}  // namespace qv::overlay
