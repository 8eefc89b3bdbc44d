// The settings window's body on the headless harness: the language toggle,
// the main tab row and its Players rule, the search field's place, the
// results page and what opening a result selects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imgui_internal.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/overlay_search.h"
#include "overlay/window/window_body.h"
#include "overlay/window/window_body_layout.h"
#include "overlay_fixture.h"
#include "plugin/wiring/overlay_wiring.h"
#include "samp/rak_connection.h"

namespace qv::overlay::testing {
namespace {

// The sources read these globals, so a test changes g_livePeers and draws one more frame to see
// the effect.
int g_livePeers = 0;
kx::sdk::ConnectionInfo g_connection;
const WindowBodySources kSources{[] { return g_livePeers; }, []() -> const kx::sdk::ConnectionInfo* { return &g_connection; }};

// Starts from the fixture's recording owners and replaces only the window body, so the real
// DrawWindowBody runs while every other owner stays a recorder.
OverlayOwners BodyOwners() {
  OverlayOwners owners = kRecordingOwners;
  owners.drawWindowBody = &DrawWindowBody;
  return owners;
}
const OverlayOwners kBodyOwners = BodyOwners();

// Draws the real window body and has it report where it put things. Tests aim the mouse at
// recorded centres instead of fixed pixels, so they hold when the layout moves.
class WindowBodyTest : public OverlayTest {
 protected:
  // Owners, sources and the layout recorder are bound before InitOverlay and the first Frame, so
  // layout is already filled when a test starts. The globals are reset because they outlive each
  // fixture object.
  void SetUp() override {
    OverlayTest::SetUp();
    g_livePeers = 0;
    g_connection = kx::sdk::ConnectionInfo{};
    BindOverlayOwners(&kBodyOwners);
    previousSources_ = BindWindowBodySources(&kSources);
    RecordWindowBodyLayout(&layout);
    HighlightCardTitle.clear();
    InitOverlay();
    O().input.visible = true;
    Frame();
  }
  // The recorder is detached because layout is a member and dies with the fixture; a later frame
  // would write through a dangling pointer. The previous sources go back so other suites are
  // unaffected.
  void TearDown() override {
    RecordWindowBodyLayout(nullptr);
    BindWindowBodySources(previousSources_);
    HighlightCardTitle.clear();
    OverlayTest::TearDown();
  }
  // Move, press and release each get their own frame, because ImGui must see the item hovered
  // before it can take the press and fire on the release. The last event moves the pointer to
  // ImGui's "no mouse" position. It is only queued, so it takes effect with the next frame.
  void Click(ImVec2 at) {
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    Frame();
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    Frame();
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    Frame();
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
  }
  // Down and up fall in separate frames, so the body sees one full key press. Two frames have
  // passed on return.
  void Press(ImGuiKey key) {
    ImGui::GetIO().AddKeyEvent(key, true);
    Frame();
    ImGui::GetIO().AddKeyEvent(key, false);
    Frame();
  }
  // Writes the search buffer directly, so no field focus is needed. The text takes effect at the
  // next Frame; snprintf cuts it to the buffer and terminates it.
  void Type(const char* text) { std::snprintf(O().searchText, sizeof(O().searchText), "%s", text); }

  // Holds what the last drawn frame reported, so read it only after a Frame.
  WindowBodyLayout layout;
  const WindowBodySources* previousSources_ = nullptr;
};

// Czech is the default, so clicking EN first and CZ second makes both clicks a real change. The
// stored setting, the overlay's flag, the global flag and Tr must all agree without a restart.
TEST_F(WindowBodyTest, LanguageToggleWritesTheSettingAndSwitchesAtOnce) {
  struct Case {
    int button;  // 0 CZ, 1 EN
    const char* stored;
    bool english;
  };
  for (const Case c : {Case{1, "en", true}, Case{0, "cz", false}}) {
    Click(layout.languageCentre[c.button]);
    EXPECT_EQ(config->GetString("overlay_lang", "unset"), c.stored);
    EXPECT_EQ(O().english, c.english);
    EXPECT_EQ(OverlayEnglish, c.english);
    EXPECT_STREQ(Tr("Assets", "Assety"), c.english ? "Assets" : "Assety");
  }
}

// Tab 2 is the Players tab and depends on the peer count. Tab 6 is the developer tab and stays
// hidden with or without peers.
TEST_F(WindowBodyTest, PlayersTabOnlyWithLivePeersAndTheDeveloperTabNever) {
  for (int tab : {0, 1, 3, 4, 5}) EXPECT_TRUE(layout.tabDrawn[tab]) << tab;
  EXPECT_FALSE(layout.tabDrawn[2]);
  EXPECT_FALSE(layout.tabDrawn[6]);

  // The count is read while drawing, so one frame is enough for the tab to appear.
  g_livePeers = 1;
  Frame();
  EXPECT_TRUE(layout.tabDrawn[2]);
  EXPECT_FALSE(layout.tabDrawn[6]);
  Click(layout.tabCentre[2]);
  EXPECT_EQ(O().currentTab, 2);

  // The last peer goes: the next frame falls back to Assets.
  g_livePeers = 0;
  Frame();
  EXPECT_EQ(O().currentTab, 0);
  EXPECT_FALSE(layout.tabDrawn[2]);
}

// Leaves text, a selection and a pending open behind, then checks that a tab click clears all
// three. The page drawn afterwards sees tab 4 with -1 as its sub tab.
TEST_F(WindowBodyTest, TabClickClearsTheSearchAndPagesSeeTheirTab) {
  Type("zz");
  O().searchSelection = 3;
  O().searchOpenRequest = true;
  Frame();
  Click(layout.tabCentre[4]);
  EXPECT_EQ(O().currentTab, 4);
  EXPECT_EQ(O().searchText[0], '\0');
  EXPECT_EQ(O().searchSelection, 0);
  EXPECT_FALSE(O().searchOpenRequest);
  EXPECT_EQ(PageTab, 4);
  EXPECT_EQ(PageSubTab, -1);
}

TEST_F(WindowBodyTest, DownOnTheLastResultWrapsAndUpOnTheFirstToo) {
  Type("prehled");  // both OVERVIEW cards
  Frame();
  ASSERT_EQ(layout.resultRows, 2);
  EXPECT_EQ(O().searchSelection, 0);
  // One Press moves the selection by one row although it spans two frames. With two rows the path
  // is 0, 1, 0 going down, then 0 to 1 going up.
  Press(ImGuiKey_DownArrow);
  EXPECT_EQ(O().searchSelection, 1);
  Press(ImGuiKey_DownArrow);
  EXPECT_EQ(O().searchSelection, 0);
  Press(ImGuiKey_UpArrow);
  EXPECT_EQ(O().searchSelection, 1);
}

TEST_F(WindowBodyTest, ClickingAResultOpensItsSubTabAndFlashesItsCard) {
  Type("relace");
  // Starts on another tab, so ending on 3 can only come from the click.
  O().currentTab = 5;
  Frame();
  ASSERT_GE(layout.resultRows, 1);
  Click(layout.resultCentre[0]);
  EXPECT_EQ(O().currentTab, 3);
  EXPECT_EQ(O().connectionSubTab, 0);
  EXPECT_EQ(HighlightCardTitle, "RELACE");  // Czech is the default language
  EXPECT_EQ(O().searchText[0], '\0');
  EXPECT_EQ(O().searchSelection, 0);
}

TEST_F(WindowBodyTest, EnterOpensTheHighlightedResult) {
  // The language is kept in two places, and both are set so that the search and the card titles
  // are English. Otherwise the flashed title would be the Czech one.
  O().english = OverlayEnglish = true;
  Type("about");
  Frame();
  ASSERT_GE(layout.resultRows, 1);
  // Sets the request directly in place of a key press. The next frame must act on it and clear it,
  // or the same result would open again.
  O().searchOpenRequest = true;
  Frame();
  EXPECT_EQ(O().currentTab, 5);
  EXPECT_EQ(O().settingsSubTab, 5);
  EXPECT_EQ(HighlightCardTitle, "ABOUT");
  EXPECT_FALSE(O().searchOpenRequest);
  EXPECT_EQ(O().searchText[0], '\0');
}

TEST_F(WindowBodyTest, OpeningTheFrameRateOptionSwitchesToPatchesWithoutAFlash) {
  std::vector<SearchResult> results;
  OverlaySearch::Run("fps", true, &results);
  // Points into results, so the vector must stay unchanged while the pointer is in use.
  const SearchResult* option = nullptr;
  for (const SearchResult& r : results)
    if (std::strcmp(r.titleEn, "Frame rate limit") == 0) option = &r;
  ASSERT_NE(option, nullptr);
  // A title left from an earlier search must be cleared, or the wrong card would flash after this
  // option opens.
  HighlightCardTitle = "stale";
  O().OpenSearchResult(*option);
  EXPECT_EQ(O().currentTab, 4);
  EXPECT_EQ(HighlightCardTitle, "");
  EXPECT_TRUE(O().highlightPatchId.empty());
}

TEST_F(WindowBodyTest, OpeningAPatchResultFlashesItsRowForThreeSeconds) {
  std::vector<SearchResult> results;
  OverlaySearch::Run("fps", true, &results);
  const SearchResult* patch = nullptr;
  for (const SearchResult& r : results)
    if (r.patchId != nullptr) patch = &r;
  ASSERT_NE(patch, nullptr);
  O().OpenSearchResult(*patch);
  EXPECT_EQ(O().currentTab, 4);
  EXPECT_EQ(O().highlightPatchId, patch->patchId);
  // The deadline is in ImGui time. No frame runs between opening and checking, so the clock stands
  // still and the tolerance can be tiny.
  EXPECT_NEAR(O().highlightPatchUntil - ImGui::GetTime(), 3.0, 1e-9);
}

// A request that finds no rows must be dropped. If it stayed pending, it would open the first
// match of a later search by itself.
TEST_F(WindowBodyTest, EmptyResultsDropAPendingOpen) {
  Type("qqqqzz");
  O().searchOpenRequest = true;
  O().currentTab = 1;
  Frame();
  EXPECT_EQ(layout.resultRows, 0);
  EXPECT_FALSE(O().searchOpenRequest);
  EXPECT_EQ(O().currentTab, 1);
}

// The window's layout rules at every resolution from 640 x 480 up, every
// UI scale, both languages, five and six tabs: the search field is drawn
// inside the window, the header rule crosses none of the header's texts,
// and the two language buttons sit on one centre line.
TEST_F(WindowBodyTest, LayoutRulesHoldAtEveryResolutionScaleLanguageAndTabCount) {
  struct Screen {
    float w, h;
  };
  // 5 screens, 4 scales, 2 languages and 2 peer counts give 80 runs, each starting from a reset
  // overlay.
  for (const Screen screen : {Screen{640, 480}, Screen{800, 600}, Screen{1280, 720}, Screen{1920, 1080},
                              Screen{2560, 1440}}) {
    for (const int percent : {75, 100, 150, 200}) {
      for (const bool english : {true, false}) {
        for (const int peers : {0, 1}) {
          // The order matters: reset, then settings and screen size, then InitOverlay, so that
          // each run starts with its own scale and language.
          O().ResetForTest();
          WriteSettings("ui_scale=" + std::to_string(percent) + "\noverlay_lang=" + (english ? "en" : "cz") + "\n");
          Backend().width = screen.w;
          Backend().height = screen.h;
          g_livePeers = peers;
          InitOverlay();
          O().input.visible = true;
          // Two frames, because ImGui sizes some things from the content measured in the frame
          // before.
          Frame();
          Frame();
          const std::string at = std::to_string(static_cast<int>(screen.w)) + "x" +
                                 std::to_string(static_cast<int>(screen.h)) + " at " + std::to_string(percent) +
                                 "% " + (english ? "en" : "cz") + (peers ? " six tabs" : " five tabs");
          ImGuiWindow* w = ImGui::FindWindowByName(kMainWindowTitle);
          ASSERT_NE(w, nullptr) << at;
          ASSERT_TRUE(layout.searchFieldDrawn) << at;
          EXPECT_GE(layout.searchMin.x, w->InnerRect.Min.x - 0.5f) << at;
          EXPECT_LE(layout.searchMax.x, w->InnerRect.Max.x + 0.5f) << at;
          EXPECT_LE(layout.searchMax.y, w->InnerRect.Max.y) << at;
          EXPECT_GT(layout.searchMax.x - layout.searchMin.x, 40.0f) << at;
          ASSERT_GE(layout.headerItems, 4) << at;  // title group, two language buttons, status
          // Each item must end above the rule or start below it. With a rule at 30..32, an item at
          // 10..30 passes and one at 10..31 fails.
          for (int i = 0; i < layout.headerItems; ++i)
            EXPECT_TRUE(layout.headerMax[i].y <= layout.ruleTop || layout.headerMin[i].y >= layout.ruleBottom)
                << at << ": header item " << i << " spans " << layout.headerMin[i].y << ".." << layout.headerMax[i].y
                << ", the rule " << layout.ruleTop << ".." << layout.ruleBottom;
          EXPECT_NEAR(layout.languageCentre[0].y, layout.languageCentre[1].y, 0.5f) << at;
        }
      }
    }
  }
}

// Ctrl+F focuses the search wherever the window's focus was, also when the
// field sits on its own line.
TEST_F(WindowBodyTest, CtrlFFocusesTheSearchField) {
  for (const float width : {1920.0f, 640.0f}) {
    O().ResetForTest();
    WriteSettings("ui_scale=150\n");
    Backend().width = width;
    Backend().height = 1080.0f;
    InitOverlay();
    O().input.visible = true;
    Frame();
    ASSERT_TRUE(layout.searchFieldDrawn) << width;
    // Both the modifier and the physical key are sent, as ImGui backends do; shortcut checks look
    // at the modifier.
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_LeftCtrl, true);
    Press(ImGuiKey_F);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_LeftCtrl, false);
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
    Frame();
    // Typing a character proves the focus: it reaches searchText only if the field is active.
    // Expecting exactly "x" also shows that the F of the shortcut was not typed.
    ImGui::GetIO().AddInputCharacter('x');
    Frame();
    Frame();
    EXPECT_STREQ(O().searchText, "x") << width;
  }
}

TEST(WindowBodyRules, TheSystemsOwnersRowDrawsThisBody) {
  EXPECT_EQ(core::ProductionOverlayOwners().drawWindowBody, &DrawWindowBody);
}

// Both limits belong to the better colour: 50 is still green and 30 still amber. Alpha is not
// compared.
TEST(WindowBodyRules, FooterFrameRateColours) {
  struct Case {
    float fps;
    ImVec4 colour;
  };
  for (const Case c : {Case{50.0f, kGreen}, Case{144.0f, kGreen}, Case{49.9f, kAmber}, Case{30.0f, kAmber},
                       Case{29.9f, kRed}, Case{0.0f, kRed}}) {
    const ImVec4 got = FpsColour(c.fps);
    EXPECT_TRUE(got.x == c.colour.x && got.y == c.colour.y && got.z == c.colour.z) << c.fps;
  }
}

// The limit is 224 units times the scale and must be exceeded: at scale 2, 448 does not fit and
// 449 does.
TEST(WindowBodyRules, SearchFieldNeedsMoreThanItsWidthAndAMargin) {
  struct Case {
    float free, s;
    bool fits;
  };
  for (const Case c : {Case{224.0f, 1.0f, false}, Case{224.5f, 1.0f, true}, Case{448.0f, 2.0f, false},
                       Case{449.0f, 2.0f, true}, Case{100.0f, 1.0f, false}})
    EXPECT_EQ(SearchFieldFits(c.free, c.s), c.fits) << c.free << " at " << c.s;
}

// Tab 6 falls back to 0 even with peers, as do indices outside the row such as -1 and 9. Tabs 3
// and 5 do not depend on peers.
TEST(WindowBodyRules, ShownTabFallsBackToAssets) {
  struct Case {
    int32_t current;
    bool peers;
    int32_t shown;
  };
  for (const Case c : {Case{2, false, 0}, Case{2, true, 2}, Case{6, true, 0}, Case{-1, true, 0}, Case{9, true, 0},
                       Case{5, false, 5}, Case{3, false, 3}})
    EXPECT_EQ(ShownTab(c.current, c.peers), c.shown) << c.current << (c.peers ? " with peers" : "");
}

}  // namespace
}  // namespace qv::overlay::testing
