// Every text the HUD draws over the game stays readable, as measured from
// what ImGui draws (each run's glyph quads and the atlas's ink under them):
// capitals of at least 8 px at every resolution, every UI scale the settings
// allow and both languages, and within one panel no text more than 1.5x
// another. The HUD's windows (download panel, toasts, update banner) and the
// settings window are held to the same rule.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game/game_layout.h"
#include "imgui_internal.h"
#include "hud_element_maker.h"
#include "overlay/display_font.h"
#include "overlay/hud/combat_log_draw.h"
#include "overlay/hud/damage_numbers_draw.h"
#include "overlay/hud/hud_draw.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/hud_text_outline.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/hud/toast_layout.h"
#include "overlay/hud/widget_download.h"
#include "overlay/hud/widget_nametags.h"
#include "overlay/hud/widget_status.h"
#include "overlay/hud/widget_style.h"
#include "overlay/hud/widget_update_banner.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/overlay_style.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/window_tables.h"
#include "plugin/wiring/overlay_wiring.h"
#include "support/drawn_text.h"
#include "widget_fixture.h"

namespace qv::overlay {
namespace {

using test::DrawnTextRun;
using testing::g_sources;
using testing::ShownElement;
using testing::WidgetTest;

struct Screen {
  float w, h;
};
constexpr Screen kScreens[] = {{640, 480}, {800, 600}, {1280, 720}, {1920, 1080}, {2560, 1440}};
// 0 is "auto"; the floor and 300 are the ends of the setting's range.
constexpr int32_t kUiScales[] = {kUiScaleMinPercent, 100, 150, 0, 300};

TEST(HudTextSize, OneRuleScalesWithTheHeightAndKeepsTheFloor) {
  EXPECT_FLOAT_EQ(HudTextPx(20.0f, 1080.0f), 20.0f);
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, 1080.0f), kHudTextMinPx);  // capitals under 8 px
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, 1440.0f), 17.0f * 1440.0f / 1080.0f);
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, 720.0f), kHudTextMinPx);  // 11.3 would be too small
  EXPECT_FLOAT_EQ(HudTextPx(42.0f, 480.0f), 42.0f * 0.55f);
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, 8000.0f), 17.0f * 1.6f);
  EXPECT_FLOAT_EQ(HudTextPx(17.0f, NAN), kHudTextMinPx);
}

// The box of the triangle whose indices start at `at` in `list`.
test::DrawnRect TriangleBox(const ImDrawList* list, int at) {
  test::DrawnRect b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int c = 0; c < 3; ++c) {
    const ImVec2 p = list->VtxBuffer[list->IdxBuffer[at + c]].pos;
    b.x0 = std::min(b.x0, p.x), b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x), b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

// The box of every vertex on the list `owner` draws (a window's name,
// "##Foreground" for the cards).
test::DrawnRect ListBox(const ImDrawData* data, const char* owner) {
  test::DrawnRect b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    if (std::string(list->_OwnerName) != owner) continue;
    for (const ImDrawVert& v : list->VtxBuffer) {
      b.x0 = std::min(b.x0, v.pos.x), b.y0 = std::min(b.y0, v.pos.y);
      b.x1 = std::max(b.x1, v.pos.x), b.y1 = std::max(b.y1, v.pos.y);
    }
  }
  return b;
}

class HudTexts : public WidgetTest {
 protected:
  static uint32_t Now() { return 5000; }
  static void Silent() {}
  void SetUp() override {
    WidgetTest::SetUp();
    // The overlay's own text font, as a machine without system fonts has it.
    const std::span<const unsigned char> ui = UiFontBytes();
    ImFontConfig cfg;
    cfg.FontData = const_cast<unsigned char*>(ui.data());
    cfg.FontDataSize = static_cast<int>(ui.size());
    cfg.FontDataOwnedByAtlas = false;
    cfg.SizePixels = kHudBaseTextPx;
    ASSERT_NE(ImGui::GetIO().Fonts->AddFont(&cfg), nullptr);
    ApplyOverlayStyle(base);
    hud.Init();
    hud.elements[0] = ShownElement(kHudText, kHudTopLeft, 0.1f, 0.1f, 0, 0, 0, "Server text");
    hud.elements[1] = ShownElement(kHudBar, kHudTopLeft, 0.1f, 0.2f, 0.2f, 0.03f, 0.6f, "HP");
    hud.elements[2] = ShownElement(kHudDial, kHudCentre, 0.5f, 0.5f, 0, 0, 0.7f, "Fuel");
    hud.elements[3] = ShownElement(kHudDial, kHudBottomRight, 0.1f, 0.1f, 0, 0, FLT_MAX, "CLIENT_KMH");
    feed.deps = CombatFeedDeps{&Silent, &Now};
    feed.Init(25);  // the smallest number scale
    O().statusHud = true;
    world.Memory().PokeValue(localPed + gta::layout::kPedHealth, 80.0f);
    world.Memory().PokeValue(localPed + gta::layout::kPedArmour, 45.0f);
    g_sources.transfers = {Transfer(5, 10, 1234), Transfer(1, 10, 77)};
    g_sources.updateAvailable = true;
    // Two players in front: 5 m and 70 m away.
    g_sources.peers = [](network::PeerRecord* r, uint16_t* ids) {
      const float away[] = {5.0f, 70.0f};
      for (int i = 0; i < 2; ++i) {
        r[i] = network::PeerRecord{};
        r[i].used = true;
        r[i].x = 100.0f + away[i];
        r[i].y = 200.0f;
        r[i].z = 10.0f;
        r[i].health = 60;
        r[i].receiveTick = 5000;
        std::snprintf(r[i].name, sizeof r[i].name, "Player_%d", i);
        ids[i] = static_cast<uint16_t>(3 + i);
      }
      return 2;
    };
    g_sources.latest = "2.4.1";
    NotificationManager::Instance().Init();
    os.tick = 10000;
    NotificationManager::Instance().Push(3, "Server error", "The server refused the model list; retrying.", 8000);
    NotificationManager::Instance().Push(1, "Saved", "Clip saved to the captures folder.", 8000);
    os.tick += 1000;  // faded in
    // The font's capitals against its size, for runs without a capital stem
    // ("25", "hit"): read from "HE14" drawn large.
    ImDrawData* data = nullptr;
    for (int frame = 0; frame < 2; ++frame)
      data = harness.Frame([] { ImGui::GetForegroundDrawList()->AddText(ImGui::GetFont(), 48.0f, ImVec2(10, 10), 0xFFFFFFFF, "HE14"); });
    const std::vector<DrawnTextRun> probe = test::DrawnTextRuns(data);
    ASSERT_EQ(probe.size(), 1u);
    capitalShare = probe[0].capitalPx / probe[0].size;
    ASSERT_GT(capitalShare, 0.4f);
    ASSERT_LT(capitalShare, 0.8f);
  }
  void TearDown() override {
    NotificationManager::Instance().Shutdown();
    UiScale = 1.0f;
    WidgetTest::TearDown();
  }
  static assets::TransferProgress Transfer(uint32_t received, uint32_t count, uint32_t id) {
    assets::TransferProgress t;
    t.receivedChunks = received;
    t.chunkCount = count;
    t.assetId = id;
    t.kind = 1;
    return t;
  }
  // The UI scale as the overlay applies it.
  void Configure(Screen screen, int32_t percent, bool english) {
    harness.SetDisplaySize(screen.w, screen.h);
    scale = AppliedUiScale(percent, screen.w, screen.h);
    O().english = english;
    where = std::to_string(static_cast<int>(screen.w)) + "x" + std::to_string(static_cast<int>(screen.h)) +
            " ui " + std::to_string(percent) + (english ? " en" : " cz");
  }
  // One panel alone, drawn until windows have sized themselves and the atlas
  // holds its glyphs; the runs of the last frame.
  std::vector<DrawnTextRun> Panel(const std::function<void()>& draw) { return test::DrawnTextRuns(ScaledFrames(draw)); }
  // Three frames at the configured scale, styled as the overlay styles them;
  // the last frame's draw data.
  ImDrawData* ScaledFrames(const std::function<void()>& draw) {
    ImDrawData* data = nullptr;
    for (int frame = 0; frame < 3; ++frame)
      data = harness.Frame([&] {
        ImGuiStyle& style = ImGui::GetStyle();
        style = base;
        style.ScaleAllSizes(scale);
        style.FontScaleMain = scale;
        UiScale = scale;
        draw();
      });
    return data;
  }
  // At least `least` runs, each with capitals of at least 8 px (measured
  // where the run has a capital stem, else its size times the font's share);
  // with `panel`, none more than 1.5x another.
  void Check(const char* what, const std::vector<DrawnTextRun>& runs, size_t least, bool panel) {
    EXPECT_GE(runs.size(), least) << what << " " << where;
    float lo = FLT_MAX, hi = 0.0f;
    for (const DrawnTextRun& r : runs) {
      const float capitals = r.capitalPx > 0.0f ? r.capitalPx : r.size * capitalShare;
      EXPECT_GE(capitals, kHudCapitalMinPx - 0.01f)
          << what << " " << where << " list " << r.list << ": capitals " << capitals << " px at size " << r.size
          << (r.capitalPx > 0.0f ? " (measured)" : "");
      lo = std::min(lo, r.size);
      hi = std::max(hi, r.size);
    }
    if (panel && !runs.empty()) {
      EXPECT_LE(hi, 1.5f * lo + 0.01f) << what << " " << where << ": " << lo << ".." << hi;
    }
  }

  ImGuiStyle base;
  float capitalShare = 0.0f;
  float scale = 1.0f;
  std::string where;
  HudManager hud;
  CombatFeed feed;
  CombatLogHistory history;
};

TEST_F(HudTexts, EveryHudTextShowsCapitalsOfAtLeastEightPixelsAndIsEvenWithinItsPanel) {
  for (const Screen screen : kScreens) {
    for (const int32_t percent : kUiScales) {
      for (const bool english : {true, false}) {
        Configure(screen, percent, english);
        HudFrame frame;
        frame.width = screen.w;
        frame.height = screen.h;
        frame.dt = test::ImGuiHarness::kStep;
        // Text, bar label and two dial labels; the server sizes them, so
        // only the floor holds across them.
        Check("server hud", Panel([&] { hud.DrawInto(ImGui::GetForegroundDrawList(), frame); }), 4, false);
        Check("status", Panel([] { DrawStatusHud(); }), 5, true);
        feed.Init(25);
        feed.OnHitEvent(kCombatHit, kCombatNoPlayer, 25);
        feed.OnHitEvent(kCombatKill, kCombatNoPlayer, 0);
        history = CombatLogHistory{};
        Check("combat log", Panel([&] {
                CombatLogFrame log;
                log.english = english;
                log.now = Now();
                log.pingMs = 40;
                DrawCombatLogPanel(log, feed, history);
              }),
              3, true);
        Check("damage numbers", Panel([&] { DrawDamageNumbersFrame(feed, Now()); }), 1, false);
        // Title, the percentage (dark over the fill, light over the track;
        // one of them while the fill is at an end) and the detail and hint
        // lines (one colour: one run).
        Check("download", Panel([] { DrawDownloadHud(); }), 3, true);
        Check("toasts", Panel([] { NotificationManager::Instance().Draw(); }), 4, true);
        // A player near and one far (the smallest tag): name, line and health number each.
        O().peerNametags = true;
        Check("name tags", Panel([] { DrawPeerNametags(); }), 6, false);
        O().peerNametags = false;
        // Headline, version, and "(you have ...)" with the hint in one colour.
        Check("banner", Panel([] { DrawUpdateBanner(); }), 3, true);
        // The settings window on every page and every Settings sub-tab: its
        // header, tab row, cards and footer (at 50 % they were 4 to 5 px).
        O().appliedScale = scale;
        const OverlayOwners* previousOwners = BindOverlayOwners(&core::ProductionOverlayOwners());
        for (int32_t tab = 0; tab < kDrawnTabCount; ++tab) {
          for (int32_t sub = 0; sub < (tab == kSettingsTab ? 6 : 1); ++sub) {
            O().currentTab = tab;
            O().settingsSubTab = sub;
            const std::string page = "window tab " + std::to_string(tab) + "." + std::to_string(sub);
            Check(page.c_str(), Panel([] { O().DrawMainWindow(); }), 2, false);
          }
        }
        BindOverlayOwners(previousOwners);
        O().appliedScale = 0.0f;
      }
    }
  }
}

// Above the floor the combat log's and the name tags' texts grow with the
// screen as the status panel's does: a text held at one size would shrink
// beside the rest of the HUD on a taller screen.
TEST_F(HudTexts, TheCombatLogAndNameTagsGrowWithTheScreenAsTheStatusPanelDoes) {
  const auto largest = [](const std::vector<DrawnTextRun>& runs) {
    float hi = 0.0f;
    for (const DrawnTextRun& r : runs) hi = std::max(hi, r.size);
    return hi;
  };
  // Both above the floor, within the rule's upper bound.
  const Screen screens[] = {{2560, 1440}, {3072, 1728}};
  float status[2] = {}, combat[2] = {}, tags[2] = {};
  for (int i = 0; i < 2; ++i) {
    Configure(screens[i], 100, true);
    status[i] = largest(Panel([] { DrawStatusHud(); }));
    O().peerNametags = true;
    tags[i] = largest(Panel([] { DrawPeerNametags(); }));
    O().peerNametags = false;
    feed.Init(25);
    feed.OnHitEvent(kCombatHit, kCombatNoPlayer, 25);
    history = CombatLogHistory{};
    combat[i] = largest(Panel([&] {
      CombatLogFrame log;
      log.english = true;
      log.now = Now();
      log.pingMs = 40;
      DrawCombatLogPanel(log, feed, history);
    }));
  }
  ASSERT_GT(status[0], 0.0f);
  ASSERT_GT(combat[0], 0.0f);
  ASSERT_GT(status[1], status[0] * 1.15f);
  EXPECT_NEAR(combat[1] / combat[0], status[1] / status[0], 0.05f)
      << "combat log " << combat[0] << " -> " << combat[1] << " px, status " << status[0] << " -> " << status[1] << " px";
  ASSERT_GT(tags[0], 0.0f);
  EXPECT_NEAR(tags[1] / tags[0], status[1] / status[0], 0.05f)
      << "name tags " << tags[0] << " -> " << tags[1] << " px, status " << status[0] << " -> " << status[1] << " px";
}

// The toasts and the update banner, drawn in the overlay's order (toasts
// first), never cover each other: the cards' shapes against the banner
// window's, at every resolution, UI scale and language.
TEST_F(HudTexts, ToastsKeepClearOfTheUpdateBanner) {
  // Three cards: the column reaches well down the screen.
  NotificationManager::Instance().Push(0, "Third", "A longer body that wraps over more than one line of the card.", 8000);
  os.tick += 1000;
  for (const Screen screen : kScreens) {
    for (const int32_t percent : kUiScales) {
      for (const bool english : {true, false}) {
        Configure(screen, percent, english);
        ImDrawData* data = ScaledFrames([&] {
          NotificationManager::Instance().Draw();
          DrawUpdateBanner();
        });
        test::DrawnRect banner{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        std::vector<test::DrawnRect> cards;
        for (int i = 0; i < data->CmdListsCount; ++i) {
          const ImDrawList* list = data->CmdLists[i];
          const bool isBanner = std::string(list->_OwnerName) == "##qv_update_banner";
          for (const ImDrawVert& v : list->VtxBuffer) {
            if (!isBanner) continue;
            banner.x0 = std::min(banner.x0, v.pos.x), banner.y0 = std::min(banner.y0, v.pos.y);
            banner.x1 = std::max(banner.x1, v.pos.x), banner.y1 = std::max(banner.y1, v.pos.y);
          }
        }
        // Each card's text runs stand inside its card: the runs of the
        // foreground list with the card body's left edge give the column.
        const std::vector<DrawnTextRun> runs = test::DrawnTextRuns(data);
        int toastRuns = 0;
        for (const DrawnTextRun& r : runs) {
          if (r.list == "##qv_update_banner") continue;
          ++toastRuns;
          EXPECT_FALSE(r.box.x0 < banner.x1 && banner.x0 < r.box.x1 && r.box.y0 < banner.y1 && banner.y0 < r.box.y1)
              << where << ": a toast's text under the banner";
        }
        EXPECT_GE(toastRuns, 6) << where;
        ASSERT_LT(banner.x0, banner.x1) << where;
        // The cards themselves: every foreground vertex (the cards' fills
        // and borders) stays out of the banner's box.
        for (int i = 0; i < data->CmdListsCount; ++i) {
          const ImDrawList* list = data->CmdLists[i];
          if (std::string(list->_OwnerName) != "##Foreground") continue;
          for (int k = 0; k + 2 < list->IdxBuffer.Size; k += 3) {
            test::DrawnRect t{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
            for (int c = 0; c < 3; ++c) {
              const ImVec2 p = list->VtxBuffer[list->IdxBuffer[k + c]].pos;
              t.x0 = std::min(t.x0, p.x), t.y0 = std::min(t.y0, p.y);
              t.x1 = std::max(t.x1, p.x), t.y1 = std::max(t.y1, p.y);
            }
            if (t.x0 < banner.x1 && banner.x0 < t.x1 && t.y0 < banner.y1 && banner.y0 < t.y1) {
              ADD_FAILURE() << where << ": a card's shape at " << t.x0 << "," << t.y0 << " under the banner "
                            << banner.x0 << "," << banner.y0 << "-" << banner.x1 << "," << banner.y1;
              break;
            }
          }
        }
      }
    }
  }
}

// The banner's right edge swept across the cards' column, a figure of the
// version at a time: a banner that reaches into the column by a few pixels
// still moves the cards below it, and one short of the column moves none.
// Only on wide screens is the banner ever short of the column.
TEST_F(HudTexts, TheCardsStepBelowTheBannerExactlyWhenItReachesTheirColumn) {
  for (const Screen screen : {Screen{1920, 1080}, Screen{2560, 1440}}) {
    Configure(screen, 100, true);
    O().updateBannerDismissed = true;
    const test::DrawnRect alone = ListBox(ScaledFrames([] { NotificationManager::Instance().Draw(); }), "##Foreground");
    O().updateBannerDismissed = false;
    ASSERT_LT(alone.x0, alone.x1) << where;
    int reaching = 0, short_ = 0;
    for (std::string latest = "2."; latest.size() < 160; latest += '0') {
      g_sources.latest = latest;
      const ImDrawData* data = ScaledFrames([] {
        NotificationManager::Instance().Draw();
        DrawUpdateBanner();
      });
      const test::DrawnRect banner = ListBox(data, "##qv_update_banner");
      const test::DrawnRect cards = ListBox(data, "##Foreground");
      ASSERT_LT(banner.x0, banner.x1) << where;
      if (banner.x1 > alone.x0 + 1.0f) {
        ++reaching;
        EXPECT_GE(cards.y0, banner.y1 + 0.5f * kToastGap)
            << where << " version of " << latest.size() << ": the banner reaches " << banner.x1 - alone.x0
            << " px into the column; the cards start " << cards.y0 - banner.y1 << " px below it";
      } else if (banner.x1 < alone.x0 - 1.0f) {
        ++short_;
        EXPECT_NEAR(cards.y0, alone.y0, 0.5f) << where << " version of " << latest.size() << ": the banner ends "
                                              << alone.x0 - banner.x1 << " px short of the column";
      }
    }
    // The sweep crossed the column's edge.
    EXPECT_GT(reaching, 0) << where;
    EXPECT_GT(short_, 0) << where;
  }
}

// The update banner, the server's elements and the toasts in one frame, as
// the overlay draws them (the server's first, the toasts last): no shape of
// the server's is under the banner or a card, at every resolution, UI scale
// and language, with a short and a long version. At 800 x 600 the taller
// banner reached over a wordmark image the server placed just below it; the
// banner keeps the top and the element steps down below it, and a card
// steps down past the server's elements in its column.
int g_serverIndices = 0;
TEST_F(HudTexts, TheBannerAndTheToastsKeepClearOfTheServersElements) {
  OverlayOwners owners = core::ProductionOverlayOwners();
  owners.drawDownloadHud = owners.drawStatusHud = owners.drawCombatLog = [] {};
  owners.drawServerHud = [] {
    DrawServerHud();
    g_serverIndices = ImGui::GetForegroundDrawList()->IdxBuffer.Size;
  };
  owners.drawPeerNametags = owners.drawDamageNumbers = [] {};
  const OverlayOwners* previousOwners = BindOverlayOwners(&owners);
  O().wordmarkTexture = 0x5EED;
  O().wordmarkWidth = 174;
  O().wordmarkHeight = 17;
  // As the picture program places them: text, bar, dials, a line, a frame,
  // a disc and the wordmark under the top edge.
  HudManager& server = HudManager::Instance();
  server.Init();
  server.elements[0] = ShownElement(kHudText, kHudTopLeft, 0.03f, 0.25f, 0, 0, 0, "Server text: Zona 3 - prezij!");
  server.elements[1] = ShownElement(kHudBar, kHudTopLeft, 0.03f, 0.32f, 0.2f, 0.03f, 0.65f, "Energie 65 %");
  server.elements[2] = ShownElement(kHudDial, kHudBottomRight, 0.02f, 0.03f, 0, 0, 0.6f, "RPM");
  server.elements[3] = ShownElement(kHudDial, kHudTopRight, 0.02f, 0.3f, 0, 0, FLT_MAX, "CLIENT_KMH");
  server.elements[4] = ShownElement(kHudLine, kHudTopLeft, 0.3f, 0.2f, 0.45f, 0.26f, 2.0f);
  server.elements[5] = ShownElement(kHudRect, kHudTopLeft, 0.3f, 0.3f, 0.4f, 0.36f, 2.0f);
  server.elements[6] = ShownElement(kHudCircle, kHudCentre, 0.35f, 0.45f, 0, 0, 18.0f);
  server.elements[7] = ShownElement(kHudImage, kHudTopLeft, 0.3f, 0.12f, 0, 0.04f, 0);
  for (int i = 0; i < 8; ++i) server.elements[static_cast<size_t>(i)].colour = 0xFFFFFFFF;
  const std::string longest = "2.4.1-beta.20261217+build.0123456789abcdef-win32-release-candidate";
  int met = 0;
  for (const std::string& latest : {std::string("2.4.1"), longest}) {
    g_sources.latest = latest;
    for (const Screen screen : kScreens) {
      for (const int32_t percent : kUiScales) {
        for (const bool english : {true, false}) {
          Configure(screen, percent, english);
          ImDrawData* data = ScaledFrames([&] { O().DrawHud(); });
          test::DrawnRect banner{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
          const ImDrawList* fg = nullptr;
          for (int i = 0; i < data->CmdListsCount; ++i) {
            const ImDrawList* list = data->CmdLists[i];
            const std::string name = list->_OwnerName;
            if (name == "##Foreground") fg = list;
            if (name != "##qv_update_banner") continue;
            for (const ImDrawVert& v : list->VtxBuffer) {
              banner.x0 = std::min(banner.x0, v.pos.x), banner.y0 = std::min(banner.y0, v.pos.y);
              banner.x1 = std::max(banner.x1, v.pos.x), banner.y1 = std::max(banner.y1, v.pos.y);
            }
          }
          ASSERT_LT(banner.x0, banner.x1) << where << ": no banner drawn";
          ASSERT_NE(fg, nullptr) << where;
          EXPECT_LE(banner.y1, screen.h) << where << " " << latest;
          // Where the server placed the wordmark, it would meet the banner.
          const HudBox placed = HudElementBox(server.elements[7], {}, 174, 17, screen.w, screen.h);
          met += placed.min.x < banner.x1 && banner.x0 < placed.max.x && placed.min.y < banner.y1 &&
                         banner.y0 < placed.max.y
                     ? 1
                     : 0;
          EXPECT_LE(banner.y0, 12.5f) << where << ": the banner left the top";
          // Every triangle the server's elements drew (the foreground list's
          // first, the cards' after them) against the banner's window and
          // against every triangle of the cards.
          const auto box = [&](int k) { return TriangleBox(fg, k); };
          const auto meet = [](const test::DrawnRect& a, const test::DrawnRect& b) {
            return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
          };
          std::vector<test::DrawnRect> cards;
          for (int k = g_serverIndices; k + 2 < fg->IdxBuffer.Size; k += 3) cards.push_back(box(k));
          EXPECT_GT(cards.size(), 20u) << where << ": no toast drawn";
          // At 640 x 480 the column holds no room for two cards between the
          // two dials at its top and foot: the card that stepping would take
          // off the screen stays, over the lower dial's edge, and is read.
          const bool room = screen.h > 480.0f;
          for (const test::DrawnRect& c : cards) EXPECT_LE(c.y1, screen.h) << where << ": a card off the screen";
          int shapes = 0, underBanner = 0, underCard = 0;
          for (int k = 0; k + 2 < g_serverIndices; k += 3) {
            const test::DrawnRect t = box(k);
            ++shapes;
            if (meet(t, banner) && underBanner++ == 0)
              ADD_FAILURE() << where << " " << latest << ": a server shape at " << t.x0 << "," << t.y0 << "-" << t.x1
                            << "," << t.y1 << " under the banner " << banner.x0 << "," << banner.y0 << "-"
                            << banner.x1 << "," << banner.y1;
            for (const test::DrawnRect& c : cards)
              if (room && meet(t, c) && underCard++ == 0)
                ADD_FAILURE() << where << " " << latest << ": a server shape at " << t.x0 << "," << t.y0 << "-"
                              << t.x1 << "," << t.y1 << " under a toast's shape at " << c.x0 << "," << c.y0 << "-"
                              << c.x1 << "," << c.y1;
          }
          EXPECT_GT(shapes, 100) << where;
        }
      }
    }
  }
  // The case is real: the server's placement met the banner somewhere.
  EXPECT_GT(met, 0);
  server.Shutdown();
  BindOverlayOwners(previousOwners);
}

// What the foreground list held before and after the combat numbers and the
// toasts drew, frame by frame: their index ranges.
struct IndexRange {
  int from, to;
};
std::vector<IndexRange> g_guarded;
void (*g_productionNumbers)() = nullptr;
void (*g_productionToasts)() = nullptr;
int g_numbersAt = 0;
void Guarded(void (*draw)()) {
  const int from = ImGui::GetForegroundDrawList()->IdxBuffer.Size;
  draw();
  g_guarded.push_back({from, ImGui::GetForegroundDrawList()->IdxBuffer.Size});
}

// The whole HUD in the overlay's own order, with a kill's number floating
// over a player's name tag and the status panel and combat log beside them:
// no shape drawn after a damage number or a toast covers it, at every
// resolution, UI scale and language.
TEST_F(HudTexts, NoPanelCoversADamageNumberOrAToast) {
  OverlayOwners owners = core::ProductionOverlayOwners();
  g_productionNumbers = owners.drawDamageNumbers;
  g_productionToasts = owners.drawToasts;
  owners.drawDamageNumbers = [] {
    g_numbersAt = static_cast<int>(g_guarded.size());
    Guarded(g_productionNumbers);
  };
  owners.drawToasts = [] { Guarded(g_productionToasts); };
  const OverlayOwners* previousOwners = BindOverlayOwners(&owners);
  HudManager::Instance().Init();
  HudManager::Instance().elements[0] = hud.elements[0];
  HudManager::Instance().elements[1] = hud.elements[1];
  CombatFeed& live = CombatFeed::Instance();
  const CombatFeedDeps productionFeed = live.deps;
  live.deps = CombatFeedDeps{&Silent, [] { return platform::Os().TickCount(); }};
  live.Init(100);
  g_sources.remotePeds[3] = world.AddPed(1, 105.0f, 200.0f, 10.0f).address;
  O().statusHud = true;
  O().statusHudPos = 1;
  O().combatLog = true;
  O().peerNametags = true;
  for (const Screen screen : kScreens) {
    for (const int32_t percent : kUiScales) {
      for (const bool english : {true, false}) {
        Configure(screen, percent, english);
        // The projected players stand where the tags and the kill's number
        // meet: mid-screen, or in the toasts' column.
        const bool inColumn = (percent == 100 || percent == 0);
        screenAt = inColumn ? gta::GameVector{screen.w - 120.0f, 0.22f * screen.h, 5.0f}
                            : gta::GameVector{0.5f * screen.w, 0.5f * screen.h, 5.0f};
        live.OnHitEvent(kCombatKill, 3, 100);
        live.OnHitEvent(kCombatHit, kCombatNoPlayer, 25);
        ImDrawData* data = ScaledFrames([&] {
          g_guarded.clear();
          O().DrawHud();
        });
        const ImDrawList* fg = nullptr;
        for (int i = 0; i < data->CmdListsCount; ++i)
          if (std::string(data->CmdLists[i]->_OwnerName) == "##Foreground") fg = data->CmdLists[i];
        ASSERT_NE(fg, nullptr) << where;
        ASSERT_EQ(g_guarded.size(), 2u) << where;
        // Whichever was drawn first, numbers or toasts: `numbers` notes it.
        const IndexRange numbers = g_guarded[g_numbersAt], toasts = g_guarded[1 - g_numbersAt];
        ASSERT_GT(numbers.to, numbers.from) << where << ": no damage number drawn";
        ASSERT_GT(toasts.to, toasts.from) << where << ": no toast drawn";
        // A number may pass over a toast: what covers a toast is checked
        // against everything else, what covers a number against all but itself.
        const auto guarded = [&](int at) { return at >= numbers.from && at < numbers.to; };
        const auto box = [&](int at) { return TriangleBox(fg, at); };
        // The list's indices are laid out in drawing order (one list, no
        // channels): a later index is a later shape.
        int covered = 0;
        for (const IndexRange& r : {numbers, toasts}) {
          for (int at = r.from; at + 2 < r.to; at += 3) {
            const test::DrawnRect mine = box(at);
            for (int later = r.to; later + 2 < fg->IdxBuffer.Size; later += 3) {
              if (r.from == toasts.from && guarded(later)) continue;
              const test::DrawnRect b = box(later);
              if (b.x0 < mine.x1 && mine.x0 < b.x1 && b.y0 < mine.y1 && mine.y0 < b.y1) ++covered;
            }
          }
        }
        EXPECT_EQ(covered, 0) << where << ": shapes drawn over a damage number or a toast";
      }
    }
  }
  live.Shutdown();
  live.deps = productionFeed;
  HudManager::Instance().Shutdown();
  BindOverlayOwners(previousOwners);
}

// The index ranges of the foreground list each panel drew in the last frame.
IndexRange g_statusDrawn, g_logDrawn, g_tagsDrawn, g_toastsDrawn;
void (*g_productionStatus)() = nullptr;
void (*g_productionLog)() = nullptr;
void (*g_productionTags)() = nullptr;
void Ranged(IndexRange* range, void (*draw)()) {
  range->from = ImGui::GetForegroundDrawList()->IdxBuffer.Size;
  draw();
  range->to = ImGui::GetForegroundDrawList()->IdxBuffer.Size;
}

// The whole HUD at every resolution and allowed UI scale, a player's tag
// where the status panel stands, one where the download panel does and one
// where the toast cards do: every panel, card, tag and the open window
// wholly on the screen, no toast or tag shape over a panel's, no tag shape
// under or over a card's, and the speedometer's widest label inside its dial.
TEST_F(HudTexts, EveryPanelCardTagAndTheWindowStayOnTheScreen) {
  OverlayOwners owners = core::ProductionOverlayOwners();
  g_productionStatus = owners.drawStatusHud;
  g_productionLog = owners.drawCombatLog;
  g_productionTags = owners.drawPeerNametags;
  g_productionToasts = owners.drawToasts;
  owners.drawStatusHud = [] { Ranged(&g_statusDrawn, g_productionStatus); };
  owners.drawCombatLog = [] { Ranged(&g_logDrawn, g_productionLog); };
  owners.drawPeerNametags = [] { Ranged(&g_tagsDrawn, g_productionTags); };
  owners.drawToasts = [] { Ranged(&g_toastsDrawn, g_productionToasts); };
  const OverlayOwners* previousOwners = BindOverlayOwners(&owners);
  HudManager::Instance().Init();
  HudManager::Instance().elements[0] = hud.elements[0];
  CombatFeed& live = CombatFeed::Instance();
  const CombatFeedDeps productionFeed = live.deps;
  live.deps = CombatFeedDeps{&Silent, [] { return platform::Os().TickCount(); }};
  live.Init(100);
  O().statusHud = true;
  O().statusHudPos = 1;  // left middle, under the chat
  O().combatLog = true;
  O().peerNametags = true;
  // The download panel at its tallest, with the wordmark.
  O().wordmarkTexture = 0x5EED;
  O().wordmarkWidth = 174;
  O().wordmarkHeight = 17;
  NotificationManager::Instance().Push(0, "Third", "A longer body that wraps over more than one line of the card.", 8000);
  os.tick += 1000;
  const ImU32 nameColour = IM_COL32(240, 248, 255, 255);
  const auto within = [](const test::DrawnRect& b, const Screen& s) {
    return b.x0 >= -1.5f && b.y0 >= -1.5f && b.x1 <= s.w + 1.5f && b.y1 <= s.h + 1.5f;
  };
  for (const Screen screen : kScreens) {
    for (const int32_t percent : kUiScales) {
      Configure(screen, percent, true);
      live.OnHitEvent(kCombatKill, 3, 100);
      const StatusMetrics m = StatusPanelMetrics(screen.h, 0.0f, false);
      const StatusPlacement at = PlaceStatusPanel(1, 0, 0, screen.w, screen.h, m.width, m.height);
      // A tag anchored just under the status panel's top, one in the
      // combat log under it, one over the download panel, one amid the
      // toast cards as the frame before drew them: each meets a panel or a
      // card where the player stands.
      test::DrawnRect cards{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
      for (int row = 0; row < 4; ++row) {
        const gta::GameVector anchors[] = {{at.x + m.width * 0.5f, at.y + 40.0f, 5.0f},
                                           {at.x + m.width * 0.5f, at.y + m.height + 80.0f, 5.0f},
                                           {0.5f * screen.w, 0.9f * screen.h, 5.0f},
                                           {0.5f * (cards.x0 + cards.x1), 0.5f * (cards.y0 + cards.y1), 5.0f}};
        screenAt = anchors[row];
        ImDrawData* data = ScaledFrames([&] { O().DrawHud(); });
        const ImDrawList* fg = nullptr;
        for (int i = 0; i < data->CmdListsCount; ++i) {
          const ImDrawList* list = data->CmdLists[i];
          if (std::string(list->_OwnerName) == "##Foreground") fg = list;
          // Every window the HUD opens (download panel, banner) whole.
          test::DrawnRect b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
          for (const ImDrawVert& v : list->VtxBuffer) {
            b.x0 = std::min(b.x0, v.pos.x), b.y0 = std::min(b.y0, v.pos.y);
            b.x1 = std::max(b.x1, v.pos.x), b.y1 = std::max(b.y1, v.pos.y);
          }
          const std::string owner = list->_OwnerName;
          if (list->VtxBuffer.Size > 0 && owner != "##Foreground" && owner != "##Background") {
            EXPECT_TRUE(within(b, screen)) << where << " " << list->_OwnerName << " " << b.x0 << "," << b.y0 << "-"
                                           << b.x1 << "," << b.y1;
          }
        }
        ASSERT_NE(fg, nullptr) << where;
        // The panels: the download window's vertices and the status
        // panel's and combat log's shapes.
        std::vector<test::DrawnRect> panels;
        for (int i = 0; i < data->CmdListsCount; ++i) {
          const ImDrawList* list = data->CmdLists[i];
          if (std::string(list->_OwnerName) != "##qv_dl_hud") continue;
          test::DrawnRect b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
          for (const ImDrawVert& v : list->VtxBuffer) {
            b.x0 = std::min(b.x0, v.pos.x), b.y0 = std::min(b.y0, v.pos.y);
            b.x1 = std::max(b.x1, v.pos.x), b.y1 = std::max(b.y1, v.pos.y);
          }
          panels.push_back(b);
        }
        ASSERT_EQ(panels.size(), 1u) << where << ": no download panel";
        for (const IndexRange& r : {g_statusDrawn, g_logDrawn})
          for (int k = r.from; k + 2 < r.to; k += 3) panels.push_back(TriangleBox(fg, k));
        ASSERT_GT(panels.size(), 3u) << where;
        const auto meet = [](const test::DrawnRect& a, const test::DrawnRect& b) {
          // A shared anti-aliasing fringe is not a cover.
          return a.x0 + 1.0f < b.x1 && b.x0 + 1.0f < a.x1 && a.y0 + 1.0f < b.y1 && b.y0 + 1.0f < a.y1;
        };
        std::vector<test::DrawnRect> toastShapes;
        cards = test::DrawnRect{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (int k = g_toastsDrawn.from; k + 2 < g_toastsDrawn.to; k += 3) {
          const test::DrawnRect t = toastShapes.emplace_back(TriangleBox(fg, k));
          cards.x0 = std::min(cards.x0, t.x0), cards.y0 = std::min(cards.y0, t.y0);
          cards.x1 = std::max(cards.x1, t.x1), cards.y1 = std::max(cards.y1, t.y1);
        }
        int overPanel = 0, offScreen = 0, overCard = 0;
        for (const IndexRange& r : {g_tagsDrawn, g_toastsDrawn, g_statusDrawn, g_logDrawn})
          for (int k = r.from; k + 2 < r.to; k += 3) {
            const test::DrawnRect t = TriangleBox(fg, k);
            if (!within(t, screen) && offScreen++ == 0)
              ADD_FAILURE() << where << ": a shape off the screen at " << t.x0 << "," << t.y0 << "-" << t.x1 << ","
                            << t.y1;
            if (r.from == g_statusDrawn.from || r.from == g_logDrawn.from) continue;
            for (const test::DrawnRect& p : panels)
              if (meet(t, p) && overPanel++ == 0)
                ADD_FAILURE() << where << (r.from == g_tagsDrawn.from ? ": a tag's" : ": a toast's") << " shape at "
                              << t.x0 << "," << t.y0 << "-" << t.x1 << "," << t.y1 << " over a panel at " << p.x0
                              << "," << p.y0 << "-" << p.x1 << "," << p.y1;
            if (r.from != g_tagsDrawn.from) continue;
            for (const test::DrawnRect& c : toastShapes)
              if (meet(t, c) && overCard++ == 0)
                ADD_FAILURE() << where << " row " << row << ": a tag's shape at " << t.x0 << "," << t.y0 << "-"
                              << t.x1 << "," << t.y1 << " meets a toast card's at " << c.x0 << "," << c.y0 << "-"
                              << c.x1 << "," << c.y1;
          }
        EXPECT_GT(g_toastsDrawn.to, g_toastsDrawn.from) << where << ": no toast drawn";
        // The tag moved clear, not dropped.
        int names = 0;
        for (const DrawnTextRun& r : test::DrawnTextRuns(data)) names += r.colour == nameColour ? 1 : 0;
        EXPECT_GE(names, 1) << where << ": the player's tag was dropped";
      }
      // The open window at the scale applied.
      O().appliedScale = scale;
      O().input.visible = true;
      ScaledFrames([&] { O().DrawMainWindow(); });
      O().input.visible = false;
      const ImGuiWindow* w = ImGui::FindWindowByName(kMainWindowTitle);
      ASSERT_NE(w, nullptr) << where;
      EXPECT_TRUE(w->Pos.x >= 0.0f && w->Pos.y >= 0.0f && w->Pos.x + w->Size.x <= screen.w &&
                  w->Pos.y + w->Size.y <= screen.h)
          << where << ": the window at " << w->Pos.x << "," << w->Pos.y << " size " << w->Size.x << "x" << w->Size.y;
    }
    // The speedometer's widest reading inside its dial (clear of the ring
    // inside the scale, 4.5 px in).
    HudElement speedo = ShownElement(kHudDial, kHudBottomRight, 0.02f, 0.03f, 0, 0, FLT_MAX, "CLIENT_KMH");
    HudFrame f;
    f.width = screen.w;
    f.height = screen.h;
    f.moveSpeed = [] { return 190.4f / 179.28625f; };
    float needle = 0.0f;
    Configure(screen, 100, true);
    ImDrawData* data = ScaledFrames([&] {
      DrawHudElement(ImGui::GetForegroundDrawList(), speedo, needle, render::BandArray{}, f);
    });
    const float r = HudDialRadius(speedo, screen.w, screen.h);
    const HudVec c = HudDialCentre(speedo, r, screen.w, screen.h);
    int labels = 0;
    for (const DrawnTextRun& run : test::DrawnTextRuns(data)) {
      if (run.glyphs < 8) continue;  // "190 km/h", its outline copies alike
      ++labels;
      for (const float x : {run.box.x0, run.box.x1})
        for (const float y : {run.box.y0, run.box.y1})
          EXPECT_LE(std::hypot(x - c.x, y - c.y), r - 4.5f) << where << ": the label's corner " << x << "," << y;
    }
    EXPECT_GE(labels, 1) << where << ": no label drawn";
  }
  O().wordmarkTexture = 0;
  live.Shutdown();
  live.deps = productionFeed;
  HudManager::Instance().Shutdown();
  BindOverlayOwners(previousOwners);
}

// Screen pixels per source texel, up and down, of every textured quad of
// `data` that draws the wordmark: quads of its image, and its letters (the
// only glyphs drawn with a gradient from top to bottom). Also the header
// text's, when `header` is set: the glyphs of the one display-font run.
struct Magnified {
  int quads = 0;
  float most = 0.0f;
};
Magnified WordmarkMagnification(const ImDrawData* data, ImTextureID wordmark, uint32_t wordmarkHeight, bool header) {
  Magnified m;
  for (int li = 0; li < data->CmdListsCount; ++li) {
    const ImDrawList* list = data->CmdLists[li];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      const ImTextureData* atlas = cmd.TexRef._TexData;
      const bool image = atlas == nullptr && cmd.TexRef._TexID == wordmark;
      if (!image && atlas == nullptr) continue;
      for (unsigned at = cmd.IdxOffset; at + 6 <= cmd.IdxOffset + cmd.ElemCount; at += 6) {
        const ImDrawIdx* idx = list->IdxBuffer.Data + at;
        if (idx[3] != idx[0] || idx[4] != idx[2]) continue;
        const ImDrawVert& a = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[0])];
        const ImDrawVert& c = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[2])];
        const float texels = (c.uv.y - a.uv.y) * static_cast<float>(image ? wordmarkHeight : atlas->Height);
        if (!(texels > 0.0f)) continue;  // solid fills sample one texel
        const bool shaded = a.col != c.col;
        if (!image && shaded == header) continue;
        if (!image && !header && !shaded) continue;
        ++m.quads;
        m.most = std::max(m.most, (c.pos.y - a.pos.y) / texels);
      }
    }
  }
  return m;
}

// The wordmark's letters as sharp as the header's display-font text where
// it is drawn largest: the server's image element, the download panel and
// the About card, at 1080 and 1440 lines. Stretched from its 17-pixel file
// they were two to three and a half times magnified, and blurred.
TEST_F(HudTexts, TheWordmarkIsAsSharpAsTheHeaderText) {
  const std::span<const unsigned char> bytes = DisplayFontBytes();
  ImFontConfig cfg;
  cfg.FontData = const_cast<unsigned char*>(bytes.data());
  cfg.FontDataSize = static_cast<int>(bytes.size());
  cfg.FontDataOwnedByAtlas = false;
  cfg.SizePixels = 26.0f;
  ImFont* display = ImGui::GetIO().Fonts->AddFont(&cfg);
  ASSERT_NE(display, nullptr);
  O().displayFont = display;
  const ImTextureID kWordmark = 0x5EED;
  O().wordmarkTexture = static_cast<uintptr_t>(kWordmark);
  O().wordmarkWidth = 174;
  O().wordmarkHeight = 17;
  hud.elements[0] = ShownElement(kHudImage, kHudTopLeft, 0.3f, 0.12f, 0, 0.04f, 0, "");
  for (int i = 1; i < 4; ++i) hud.elements[i].active = false;
  for (const Screen screen : {Screen{1920, 1080}, Screen{2560, 1440}}) {
    Configure(screen, 100, true);
    const auto frames = [&](const std::function<void()>& draw) {
      ImDrawData* data = nullptr;
      for (int frame = 0; frame < 3; ++frame) data = harness.Frame(draw);
      return data;
    };
    const Magnified header = WordmarkMagnification(frames([&] {
      ImGui::Begin("header");
      ImGui::PushFont(display, display->LegacySize);
      ImGui::TextUnformatted("RE VOZADU");
      ImGui::PopFont();
      ImGui::End();
    }), kWordmark, 17, true);
    ASSERT_GE(header.quads, 8) << where;
    HudFrame frame;
    frame.width = screen.w;
    frame.height = screen.h;
    frame.wordmark = O().wordmarkTexture;
    frame.wordmarkWidth = 174;
    frame.wordmarkHeight = 17;
    frame.wordmarkFont = display;
    PageTab = 5;
    PageSubTab = 5;
    const struct {
      const char* what;
      std::function<void()> draw;
    } places[] = {
        {"server image element", [&] { hud.DrawInto(ImGui::GetForegroundDrawList(), frame); }},
        {"download panel", [] { DrawDownloadHud(); }},
        {"About card", [] {
           ImGui::SetNextWindowSize(ImVec2(800, 600));
           ImGui::Begin("about");
           Overlay::Instance().DrawSettingsAbout();
           ImGui::End();
         }},
    };
    for (const auto& place : places) {
      const Magnified m = WordmarkMagnification(frames(place.draw), kWordmark, 17, false);
      EXPECT_GE(m.quads, 8) << place.what << " " << where << ": the wordmark's eight letters not drawn";
      EXPECT_LE(m.most, 1.5f * header.most) << place.what << " " << where << ": the wordmark magnified " << m.most
                                            << "x, the header's text " << header.most << "x";
    }
    PageTab = -1;
    PageSubTab = -1;
  }
  O().displayFont = nullptr;
}

// On a narrow screen, or with a long version from the update manifest, the
// banner stays on the screen with a margin and wraps its text: every glyph
// drawn inside the screen and inside the banner's own clip, none cut off.
TEST_F(HudTexts, TheUpdateBannerStaysOnANarrowScreenAndWrapsItsText) {
  const std::string longest = "2.4.1-beta.20261217+build.0123456789abcdef0123456789abcdef-win32-release-candidate";
  for (const std::string& latest : {std::string("2.4.1"), longest}) {
    g_sources.latest = latest;
    for (const Screen screen : kScreens) {
      for (const bool english : {true, false}) {
        Configure(screen, 100, english);
        std::vector<DrawnTextRun> runs;
        ImDrawData* data = nullptr;
        for (int frame = 0; frame < 3; ++frame) data = harness.Frame([] { DrawUpdateBanner(); });
        runs = test::DrawnTextRuns(data);
        int glyphs = 0;
        float lowest = 0.0f;
        for (const DrawnTextRun& r : runs) {
          if (r.list != "##qv_update_banner") continue;
          glyphs += r.glyphs;
          lowest = std::max(lowest, r.box.y1);
          EXPECT_GE(r.box.x0, 0.0f) << where << " " << latest;
          EXPECT_LE(r.box.x1, screen.w) << where << " " << latest;
          EXPECT_GE(r.box.x0, r.clip.x0 - 0.5f) << where << " " << latest << ": a line cut at the banner's left";
          EXPECT_LE(r.box.x1, r.clip.x1 + 0.5f) << where << " " << latest << ": a line cut at the banner's right";
          EXPECT_LE(r.box.y1, r.clip.y1 + 0.5f) << where << " " << latest << ": a line cut at the banner's foot";
        }
        // Every letter of the four texts, less their spaces.
        const UpdateBannerTexts t = MakeUpdateBannerTexts(latest, "1.0.0", english);
        int letters = 0;
        for (const std::string& text : {std::string(t.headline), t.latest, t.yourVersion, std::string(t.hint)})
          for (size_t i = 0; i < text.size(); ++i)
            letters += text[i] != ' ' && (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 ? 1 : 0;
        EXPECT_EQ(glyphs, letters) << where << " " << latest;
        UpdateBannerBox box;
        ASSERT_TRUE(CurrentUpdateBannerBox(&box));
        EXPECT_GE(box.x0, 0.0f) << where;
        EXPECT_LE(box.x1, screen.w) << where << " " << latest;
        // No empty line under the text: the banner is as tall as what it says.
        EXPECT_LT(box.y1 - lowest, box.px) << where << " " << latest << ": the banner ends " << box.y1 - lowest
                                           << " px under its last line";
      }
    }
  }
}

// The banner as drawn is its text and its padding (14 x 8 px at the base
// text size, grown with the text): centred, 8 px clear of a narrow screen's
// edges, its first line side by side wherever it fits, and a padding's
// depth of background under the last line, neither cut nor an empty line.
TEST_F(HudTexts, TheUpdateBannerIsItsTextAndItsPadding) {
  struct Case {
    Screen screen;
    const char* latest;
    bool firstLineWhole;  // headline, version and "(you have ...)" side by side
  };
  constexpr float kBannerEdge = 8.0f;  // from the screen's edges at the banner's widest
  // The middle version makes the first line the widest text (the hint shorter),
  // the longest one wraps on a narrow screen.
  const char* const mid = "2.4.1-beta.20261217+build.0123456789";
  const char* const longest = "2.4.1-beta.20261217+build.0123456789abcdef0123456789abcdef-win32-release-candidate";
  const Case cases[] = {
      {{640, 480}, "2.4.1", true},   {{1920, 1080}, "2.4.1", true},  {{2560, 1440}, "2.4.1", true},
      {{640, 480}, mid, true},       {{1920, 1080}, mid, true},      {{1280, 720}, longest, true},
      {{2560, 1440}, longest, true}, {{640, 480}, longest, false},   {{800, 600}, longest, false},
  };
  for (const Case& c : cases) {
    for (const bool english : {true, false}) {
      g_sources.latest = c.latest;
      Configure(c.screen, 100, english);
      const ImDrawData* data = ScaledFrames([] { DrawUpdateBanner(); });
      const test::DrawnRect box = ListBox(data, "##qv_update_banner");
      test::DrawnRect ink{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
      std::vector<DrawnTextRun> lines;
      for (const DrawnTextRun& r : test::DrawnTextLines(data)) {
        if (r.list != "##qv_update_banner") continue;
        lines.push_back(r);
        ink.x0 = std::min(ink.x0, r.box.x0), ink.y0 = std::min(ink.y0, r.box.y0);
        ink.x1 = std::max(ink.x1, r.box.x1), ink.y1 = std::max(ink.y1, r.box.y1);
      }
      const std::string at = where + " " + c.latest;
      ASSERT_GE(lines.size(), 4u) << at;
      const float px = lines[0].size;
      const float padX = 14.0f * px / kHudBaseTextPx, padY = 8.0f * px / kHudBaseTextPx;
      // Centred (ImGui places a window at whole pixels), and clear of the
      // edges when as wide as it gets.
      EXPECT_NEAR(box.x0 + box.x1, c.screen.w, 3.0f) << at;
      EXPECT_GE(box.x0, kBannerEdge - 1.0f) << at;
      EXPECT_LE(box.x1, c.screen.w - kBannerEdge + 1.0f) << at;
      // The text within the padding on every side.
      EXPECT_GE(ink.x0, box.x0 + padX - 1.0f) << at;
      EXPECT_LE(ink.x1, box.x1 - padX + 1.5f) << at;
      EXPECT_GE(ink.y0, box.y0 + padY - 1.0f) << at;
      // ImGui starts each line at a whole pixel, so the text may stand up to a
      // pixel or two higher than laid out: more room below, never less.
      EXPECT_GE(box.y1 - ink.y1, padY - 1.0f) << at << ": the last line reaches into the padding";
      EXPECT_LT(box.y1 - ink.y1, padY + 0.5f * px) << at << ": room for more under the last line";
      // Side by side, the version's line is the headline's.
      const auto lineOf = [&](const std::string& text) {
        for (const DrawnTextRun& r : lines)
          if (r.text.find(text) != std::string::npos) return r.box.y1;
        ADD_FAILURE() << at << ": no line with " << text;
        return 0.0f;
      };
      const float headline = lineOf(english ? "REVozadu" : "RE");
      const float version = lineOf("2.4.1");
      if (c.firstLineWhole) {
        EXPECT_NEAR(version, headline, 0.25f * px) << at << ": the first line stacked though it fits";
        // Nothing wraps: the widest line spans the banner, padding aside.
        EXPECT_GT(ink.x1, box.x1 - padX - 3.0f) << at << ": the banner is wider than its text";
      } else {
        EXPECT_GT(version, headline + 0.5f * px) << at;
      }
    }
  }
}

// The download panel: one scale for its text and its spacing, so it stands
// as tall at every UI scale (it was 94, 128 and 158 px at 50, 100 and 150 %
// on 800 x 600, its text one size); and hidden while the window is open,
// which it peeked out from under, still counting meanwhile.
TEST_F(HudTexts, TheDownloadPanelKeepsOneScaleAndHidesUnderTheOpenWindow) {
  // With its wordmark, as wide as the panel lets it be.
  const std::span<const unsigned char> bytes = DisplayFontBytes();
  ImFontConfig cfg;
  cfg.FontData = const_cast<unsigned char*>(bytes.data());
  cfg.FontDataSize = static_cast<int>(bytes.size());
  cfg.FontDataOwnedByAtlas = false;
  cfg.SizePixels = 26.0f;
  O().displayFont = ImGui::GetIO().Fonts->AddFont(&cfg);
  ASSERT_NE(O().displayFont, nullptr);
  O().wordmarkTexture = 0x5EED;
  O().wordmarkWidth = 174;
  O().wordmarkHeight = 17;
  const auto panelHeight = [&]() {
    ImDrawData* data = ScaledFrames([&] { DrawDownloadHud(); });
    float y0 = FLT_MAX, y1 = -FLT_MAX;
    for (int i = 0; i < data->CmdListsCount; ++i) {
      const ImDrawList* list = data->CmdLists[i];
      if (std::string(list->_OwnerName) != "##qv_dl_hud") continue;
      for (const ImDrawVert& v : list->VtxBuffer) y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
      // Nothing of it (the wordmark's letters among it) runs past its clip.
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        for (unsigned k = cmd.IdxOffset; k < cmd.IdxOffset + cmd.ElemCount; ++k) {
          const ImVec2 p = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(k)])].pos;
          if (p.x < cmd.ClipRect.x - 0.5f || p.x > cmd.ClipRect.z + 0.5f) {
            ADD_FAILURE() << where << ": the panel draws past its edge at x " << p.x;
            return y1 > y0 ? y1 - y0 : 0.0f;
          }
        }
    }
    return y1 > y0 ? y1 - y0 : 0.0f;
  };
  for (const Screen screen : kScreens) {
    Configure(screen, 100, true);
    const float at100 = panelHeight();
    ASSERT_GT(at100, 0.0f) << where;
    for (const int32_t percent : kUiScales) {
      Configure(screen, percent, true);
      EXPECT_NEAR(panelHeight(), at100, 1.0f) << where;
    }
  }
  O().input.visible = true;
  O().downloadShown = 0.0f;
  EXPECT_EQ(panelHeight(), 0.0f) << "drawn under the open window";
  EXPECT_GT(O().downloadShown, 0.0f) << "the progress stood still while hidden";
  O().input.visible = false;
  EXPECT_GT(panelHeight(), 0.0f);
  O().displayFont = nullptr;
}

// A player's tag where the status panel, the combat log or a toast card
// stands moves clear of it, whole (the panel drawn over it sliced it at
// 800 x 600, and then it was dropped: a player beside you had no tag; the
// "Saved" card covered it at 640 x 480); elsewhere it stays.
TEST_F(HudTexts, ANameTagWhereAFixedPanelStandsMovesClearOfIt) {
  OverlayOwners owners = core::ProductionOverlayOwners();
  g_productionToasts = owners.drawToasts;
  owners.drawToasts = [] { Ranged(&g_toastsDrawn, g_productionToasts); };
  const OverlayOwners* previousOwners = BindOverlayOwners(&owners);
  O().statusHud = true;
  O().statusHudPos = 1;  // left middle: from 16, 0.4 H
  O().combatLog = true;
  O().peerNametags = true;
  const ImU32 nameColour = IM_COL32(240, 248, 255, 255);
  for (const Screen screen : {Screen{640, 480}, Screen{800, 600}, Screen{1920, 1080}}) {
    Configure(screen, 100, true);
    test::DrawnRect cards{};  // every toast shape's box, as last drawn
    const auto tagName = [&](float sx, float sy) {
      screenAt = gta::GameVector{sx, sy, 5.0f};
      ImDrawData* data = ScaledFrames([&] { O().DrawHud(); });
      test::DrawnRect name{};
      int names = 0;
      for (const DrawnTextRun& r : test::DrawnTextRuns(data))
        if (r.colour == nameColour) name = r.box, ++names;
      EXPECT_EQ(names, 1) << where;
      cards = test::DrawnRect{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
      for (int i = 0; i < data->CmdListsCount; ++i) {
        if (std::string(data->CmdLists[i]->_OwnerName) != "##Foreground") continue;
        for (int k = g_toastsDrawn.from; k + 2 < g_toastsDrawn.to; k += 3) {
          const test::DrawnRect t = TriangleBox(data->CmdLists[i], k);
          cards.x0 = std::min(cards.x0, t.x0), cards.y0 = std::min(cards.y0, t.y0);
          cards.x1 = std::max(cards.x1, t.x1), cards.y1 = std::max(cards.y1, t.y1);
        }
      }
      return name;
    };
    const StatusMetrics m = StatusPanelMetrics(screen.h, 0.0f, false);
    const StatusPlacement at = PlaceStatusPanel(1, 0, 0, screen.w, screen.h, m.width, m.height);
    // Anchored just under the panel's top: the card above the anchor would
    // meet it, and stands above or below the panel instead.
    const test::DrawnRect moved = tagName(100.0f, 0.4f * screen.h + 60.0f);
    EXPECT_TRUE(moved.y1 <= at.y || moved.y0 >= at.y + m.height)
        << where << ": the name at " << moved.y0 << "-" << moved.y1 << ", the panel " << at.y << "-"
        << at.y + m.height;
    // Away from every panel and toast card it stands where the player is:
    // centred above him.
    const test::DrawnRect stays = tagName(0.45f * screen.w, 0.5f * screen.h);
    EXPECT_NEAR(0.5f * (stays.x0 + stays.x1), 0.45f * screen.w, 1.5f) << where;
    EXPECT_LT(stays.y1, 0.5f * screen.h) << where;
    EXPECT_GT(stays.y0, 0.5f * screen.h - 120.0f) << where;
    // Anchored amid the two cards: above or below them, still over the
    // player; the cards stand where they stood.
    ASSERT_LT(cards.y0, cards.y1) << where << ": no toast drawn";
    const test::DrawnRect column = cards;
    const float cx = 0.5f * (column.x0 + column.x1);
    const test::DrawnRect cleared = tagName(cx, 0.5f * (column.y0 + column.y1));
    EXPECT_TRUE(cleared.y1 <= column.y0 || cleared.y0 >= column.y1)
        << where << ": the name at " << cleared.y0 << "-" << cleared.y1 << ", the cards " << column.y0 << "-"
        << column.y1;
    EXPECT_NEAR(0.5f * (cleared.x0 + cleared.x1), cx, 1.5f) << where;
    EXPECT_TRUE(cards.x0 == column.x0 && cards.y0 == column.y0 && cards.x1 == column.x1 && cards.y1 == column.y1)
        << where << ": the cards moved for the tag";
  }
  BindOverlayOwners(previousOwners);
}

// A damage number's 3 px outline runs all round: its copies stand no more
// than 30 degrees apart around the number (eight at 45 degrees left streaks
// along the figures' curves), read from the glyph quads drawn.
TEST_F(HudTexts, ADamageNumbersOutlineRunsAllRound) {
  Configure({1920, 1080}, 100, true);
  feed.Init(100);
  feed.OnHitEvent(kCombatHit, kCombatNoPlayer, 47);
  ImDrawData* data = nullptr;
  for (int frame = 0; frame < 3; ++frame) data = harness.Frame([&] { DrawDamageNumbersFrame(feed, Now()); });
  const std::vector<DrawnTextRun> runs = test::DrawnTextRuns(data);
  const DrawnTextRun* outline = nullptr;
  const DrawnTextRun* number = nullptr;
  for (const DrawnTextRun& r : runs) {
    if ((r.colour & 0x00FFFFFFu) == 0 && outline == nullptr) outline = &r;
    else if ((r.colour & 0x00FFFFFFu) != 0 && outline != nullptr) number = &r;
  }
  ASSERT_NE(outline, nullptr);
  ASSERT_NE(number, nullptr);
  const int letters = 2;  // "47"
  const std::vector<test::DrawnGlyph> ring = test::DrawnGlyphsOf(data, *outline);
  const std::vector<test::DrawnGlyph> text = test::DrawnGlyphsOf(data, *number);
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(ring.size() % letters, 0u);
  std::vector<float> angles;
  for (size_t k = 0; k < ring.size(); k += letters) {
    const float dx = ring[k].box.x0 - text[0].box.x0, dy = ring[k].box.y0 - text[0].box.y0;
    EXPECT_LE(std::hypot(dx, dy), 3.5f) << "a copy " << dx << "," << dy << " away";
    angles.push_back(std::atan2(dy, dx) * 57.29578f);
  }
  std::sort(angles.begin(), angles.end());
  ASSERT_GE(angles.size(), 2u);
  float gap = angles.front() + 360.0f - angles.back();
  for (size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
  EXPECT_LE(gap, 30.0f) << angles.size() << " copies";
}

// An outlined text is ringed on every side of each of its copies (the heavy
// one is drawn twice, a pixel apart) by copies in black or white, whichever
// stands out from its colour; read from the glyph quads drawn.
TEST_F(HudTexts, AnOutlinedTextIsRingedInTheColourThatStandsOutFromIt) {
  Configure({1920, 1080}, 100, true);
  for (const ImU32 colour : {IM_COL32(255, 255, 255, 255), IM_COL32(0, 0, 0, 255), IM_COL32(255, 210, 0, 255),
                             IM_COL32(30, 60, 160, 255), IM_COL32(128, 128, 128, 200), IM_COL32(255, 80, 80, 255),
                             IM_COL32(60, 100, 255, 255), IM_COL32(255, 210, 74, 0x80)}) {
    for (const bool heavy : {false, true}) {
      char what[64];
      std::snprintf(what, sizeof what, "colour %08X%s", colour, heavy ? " heavy" : "");
      ImDrawData* data = nullptr;
      for (int frame = 0; frame < 2; ++frame)
        data = harness.Frame([&] {
          AddOutlinedText(ImGui::GetForegroundDrawList(), ImGui::GetFont(), 20.0f, ImVec2(100, 100), colour, "H",
                          nullptr, heavy);
        });
      // Each copy of the one letter is one glyph quad; offsets in whole pixels.
      // The text in its own hue, at least 7.5:1 from its ring (a mid tone
      // moved away from it), no fainter than the floor alpha.
      const std::vector<DrawnTextRun> runs = test::DrawnTextRuns(data);
      ASSERT_FALSE(runs.empty()) << what;
      const ImU32 shown = runs.back().colour;
      EXPECT_GE(shown >> IM_COL32_A_SHIFT, std::max(colour >> IM_COL32_A_SHIFT, kHudTextAlphaFloor)) << what;
      std::vector<std::pair<int, int>> text, ring;
      for (const DrawnTextRun& r : runs) {
        if (r.colour != shown) {
          EXPECT_GE(test::ContrastRatio(r.colour | IM_COL32_A_MASK, shown | IM_COL32_A_MASK), 7.4f)
              << what << std::hex << ": outline " << r.colour << " text " << shown;
          EXPECT_EQ(r.colour & IM_COL32_A_MASK, IM_COL32_A_MASK) << what << ": a translucent text's ring stays opaque";
        }
        for (const test::DrawnGlyph& g : test::DrawnGlyphsOf(data, r))
          (r.colour == shown ? text : ring).emplace_back(int(std::lround(g.box.x0)), int(std::lround(g.box.y0)));
      }
      // The hue kept: the order of its channels stands.
      const auto channel = [](ImU32 c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
      EXPECT_EQ(channel(shown, IM_COL32_R_SHIFT) >= channel(shown, IM_COL32_G_SHIFT),
                channel(colour, IM_COL32_R_SHIFT) >= channel(colour, IM_COL32_G_SHIFT)) << what;
      EXPECT_EQ(channel(shown, IM_COL32_G_SHIFT) >= channel(shown, IM_COL32_B_SHIFT),
                channel(colour, IM_COL32_G_SHIFT) >= channel(colour, IM_COL32_B_SHIFT)) << what;
      ASSERT_EQ(text.size(), heavy ? 2u : 1u) << what;
      ASSERT_FALSE(ring.empty()) << what;
      const auto drawn = [&](int x, int y) {
        const std::pair<int, int> at{x, y};
        return std::find(text.begin(), text.end(), at) != text.end() ||
               std::find(ring.begin(), ring.end(), at) != ring.end();
      };
      for (const auto& [x, y] : text)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            EXPECT_TRUE(drawn(x + dx, y + dy)) << what << ": nothing at " << dx << "," << dy << " from a copy";
    }
  }
}

// On a narrow screen the toasts keep to the right 40 % of it, their texts
// wrapping inside the narrower cards, the larger text notwithstanding.
TEST_F(HudTexts, ToastsKeepToTheirShareOfANarrowScreen) {
  for (const Screen screen : {Screen{640, 480}, Screen{800, 600}}) {
    Configure(screen, 100, true);
    ImDrawData* data = nullptr;
    for (int frame = 0; frame < 3; ++frame) data = harness.Frame([] { NotificationManager::Instance().Draw(); });
    int runs = 0;
    for (const DrawnTextRun& r : test::DrawnTextRuns(data)) {
      ++runs;
      EXPECT_GE(r.box.x0, screen.w * (1.0f - kToastMaxWidthShare) - 2.0f) << where;  // an outline pixel
      EXPECT_LE(r.box.x1, screen.w) << where;
    }
    EXPECT_GE(runs, 4) << where;
  }
}

// The server's own size is its fraction of the screen height applied once:
// the UI scale does not multiply it again.
TEST_F(HudTexts, ServerTextIgnoresTheUiScale) {
  HudFrame frame;
  frame.width = 1920;
  frame.height = 1080;
  std::vector<DrawnTextRun> at[2];
  for (int i = 0; i < 2; ++i) {
    Configure({1920, 1080}, i == 0 ? 100 : 200, true);
    at[i] = Panel([&] { hud.DrawInto(ImGui::GetForegroundDrawList(), frame); });
  }
  ASSERT_FALSE(at[0].empty());
  ASSERT_EQ(at[0].size(), at[1].size());
  for (size_t i = 0; i < at[0].size(); ++i) EXPECT_NEAR(at[0][i].size, at[1][i].size, 0.05f) << i;
  EXPECT_NEAR(at[0][0].size, HudTextPx(kHudBaseTextPx, 1080.0f), 0.05f);
}

// "50%" on the download bar: dark where the accent fill is behind it, light
// over the track, each at least 4.5:1 against what is drawn under it.
TEST_F(HudTexts, DownloadPercentReadsOnTheFillAndOnTheTrack) {
  // Half, and a share whose edge falls inside a pixel.
  for (const uint32_t done : {500u, 489u})
  for (const Screen screen : kScreens) {
    Configure(screen, 100, true);
    O().downloadShown = static_cast<float>(done) / 1000.0f;
    g_sources.transfers = {Transfer(done, 1000, 1234)};
    ImDrawData* data = nullptr;
    for (int frame = 0; frame < 3; ++frame) data = harness.Frame([] { DrawDownloadHud(); });
    const std::vector<DrawnTextRun> runs = test::DrawnTextRuns(data);
    const std::vector<test::DrawnFill> fills = test::DrawnFills(data);
    int checked = 0;
    for (const DrawnTextRun& r : runs) {
      // Each visible part of a run, against the last solid fill drawn under
      // it before the text (the window's own body is behind everything).
      const float x0 = std::max(r.box.x0, r.clip.x0), x1 = std::min(r.box.x1, r.clip.x1);
      if (x1 <= x0) continue;
      const float cx = 0.5f * (x0 + x1), cy = 0.5f * (r.box.y0 + r.box.y1);
      ImU32 below = ImGui::GetColorU32(ImGuiCol_WindowBg) | IM_COL32_A_MASK;
      bool onFill = false;
      for (const test::DrawnFill& f : fills) {
        if (f.listIndex != r.listIndex || f.firstIndex >= r.firstIndex) continue;
        if (!f.box.Contains(cx, cy) || !f.clip.Contains(cx, cy)) continue;
        below = test::Over(f.colour, below);
        onFill = true;
      }
      if (!onFill) continue;  // the lines above and below the bar
      ++checked;
      EXPECT_GE(test::ContrastRatio(r.colour, below), 4.5f)
          << screen.w << "x" << screen.h << " run at " << cx << "," << cy << std::hex << " text " << r.colour
          << " on " << below;
    }
    EXPECT_EQ(checked, 2) << screen.w << "x" << screen.h;  // one part over the fill, one over the track
    // The fill and the two halves' clips meet at one whole pixel: the DX9
    // back end truncates a clip, and at a fractional split the light half
    // showed over the fill's last column.
    const test::DrawnFill* accent = nullptr;
    for (const test::DrawnFill& f : fills)
      if (f.colour == ImGui::GetColorU32(kHudAccent)) accent = &f;
    ASSERT_NE(accent, nullptr) << screen.w << "x" << screen.h;
    const float edge = accent->box.x1;
    EXPECT_EQ(edge, std::round(edge)) << screen.w << "x" << screen.h;
    int halves = 0;
    for (const DrawnTextRun& r : runs) {
      if (!(r.box.y0 < accent->box.y1 && accent->box.y0 < r.box.y1)) continue;
      // The dark half ends at the edge, the light half starts there.
      if (r.clip.x1 == edge && r.clip.x0 < edge) ++halves;
      if (r.clip.x0 == edge && r.clip.x1 > edge) ++halves;
    }
    EXPECT_EQ(halves, 2) << screen.w << "x" << screen.h;
  }
}

}  // namespace
}  // namespace qv::overlay
