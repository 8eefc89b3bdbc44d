// The HUD & Net sub-tab: the rate shown and highlighted, the status line's
// divisions, the automatic UI scale, the position fractions and combo values,
// and what the rate buttons, the custom rate slider and the presence switch
// hand to their owners, and when.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>

#include "core/presence/discord_rpc.h"
#include "core/settings/config.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/settings_hudnet.h"
#include "support/drawn_text.h"
#include "support/fake_os.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"

namespace qv::overlay::hudnet_test {
namespace {

// 1000 / 15 is 66 in whole numbers, so a usable interval decides the rate and the stored 30 is
// ignored. The highlight is an index into kSyncRatePresets, here 0, and the status text is checked
// in both languages.
TEST(HudNetRate, IntervalOfFifteenMsIsSixtySixHzWithExcellentLitAndEveryFifteenMs) {
  EXPECT_EQ(CurrentSyncRate(15, 30), 66);
  EXPECT_EQ(HighlightedSyncPreset(66), 0);
  EXPECT_STREQ(kSyncRatePresets[0].en, "Excellent");
  EXPECT_EQ(SyncStatusText(15, true), "Now: 66 Hz (one report every 15 ms)");
  EXPECT_EQ(SyncStatusText(15, false), "Teď: 66 Hz (jeden report každých 15 ms)");
}

// The rate shown falls back to the stored setting when 1000 / interval gives nothing usable: an
// interval of 0, or 2000, where the whole-number division yields 0. The status line has no such
// fallback and reads zero for both. A lit value of -1 means that no preset matches the rate.
TEST(HudNetRate, WithoutAUsableIntervalTheStoredRateIsShownAndTheStatusLineReadsZero) {
  struct Case {
    uint32_t interval;
    int stored;
    int rate;
    int lit;
    const char* status;
  };
  for (const Case c : {
           Case{0, 30, 30, 1, "Now: 0 Hz (one report every 0 ms)"},        // not set yet
           Case{2000, 20, 20, 2, "Now: 0 Hz (one report every 0 ms)"},     // over a second: r < 1
           Case{100, 66, 10, 3, "Now: 10 Hz (one report every 100 ms)"},   // the interval wins over the setting
           Case{30, 66, 33, -1, "Now: 33 Hz (one report every 30 ms)"}, // 1000 / 33 = 30, no preset lit
           Case{1000, 66, 1, -1, "Now: 1 Hz (one report every 1000 ms)"},
       }) {
    SCOPED_TRACE(c.interval);
    EXPECT_EQ(CurrentSyncRate(c.interval, c.stored), c.rate);
    EXPECT_EQ(HighlightedSyncPreset(c.rate), c.lit);
    EXPECT_EQ(SyncStatusText(c.interval, true), c.status);
  }
  EXPECT_EQ(SyncPresetTooltip(kSyncRatePresets[3], true), "10 Hz - mobile data, ping 150+");
  EXPECT_EQ(SyncPresetTooltip(kSyncRatePresets[2], false), "20 Hz - wifi, vyšší ping");
}

// The automatic scale grows with the screen height: 1440 rows against 1080 is 1.333, shown as 133.
// Unchecking automatic stores the scale that was just shown, so the window keeps its size;
// checking it stores 0, the value that means automatic.
TEST(HudNetScale, UncheckingAutoOnAFourteenFortyRowDisplayStoresOneThirtyThree) {
  EXPECT_EQ(UiScaleShown(0, 2560.0f, 1440.0f), 133);
  EXPECT_EQ(UiScaleAfterAutoToggle(false, UiScaleShown(0, 2560.0f, 1440.0f)), 133);
  EXPECT_EQ(UiScaleAfterAutoToggle(true, 133), 0);
  // The scale drawn: automatic's or the manual one, within the floor and
  // the room the screen leaves the window.
  struct Case {
    int32_t percent;
    float width, height;
    int shown;
  };
  // Automatic never drops under 106 here, even for a zero or negative size, and 4320 rows stop at
  // 200 instead of 400. A manual 150 is kept on a large screen but cut to 119 at 640x480, and 300
  // is cut to 194 at 1280x720.
  for (const Case c : {Case{0, 1920.0f, 1080.0f, 106}, Case{0, 0.0f, 0.0f, 106}, Case{0, -5.0f, -5.0f, 106},
                       Case{0, 800.0f, 600.0f, 106}, Case{0, 7680.0f, 4320.0f, 200}, Case{150, 2560.0f, 1440.0f, 150},
                       Case{150, 640.0f, 480.0f, 119}, Case{300, 1280.0f, 720.0f, 194}, Case{106, 0.0f, 0.0f, 106}})
    EXPECT_EQ(UiScaleShown(c.percent, c.width, c.height), c.shown) << c.percent << " at " << c.width << "x" << c.height;
}

TEST(HudNetPositions, PercentsWriteAsFourDecimalFractionsAndCombosFallBackToZero) {
  EXPECT_EQ(FractionText(37), "0.3700");
  EXPECT_EQ(FractionText(0), "0.0000");
  EXPECT_EQ(FractionText(100), "1.0000");
  EXPECT_EQ(PercentOfFraction(0.37f), 37);
  EXPECT_EQ(PercentOfFraction(0.02f), 2);
  // 0.555 is 55.5 percent and comes out as 56, so the conversion rounds instead of cutting off.
  EXPECT_EQ(PercentOfFraction(0.555f), 56);
  // Converting NaN or infinity to an integer is undefined in C++, so both have to be caught before
  // the conversion; they give 0.
  EXPECT_EQ(PercentOfFraction(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(PercentOfFraction(std::numeric_limits<float>::infinity()), 0);

  struct Case {
    int value, count, written;
  };
  // A combo with count entries accepts 0 to count - 1. For a count of 6, 5 is written as it is,
  // while 6 and -1 both become 0.
  for (const Case c : {Case{-1, 6, 0}, Case{6, 6, 0}, Case{5, 6, 5}, Case{4, 6, 4}, Case{2, 2, 0}, Case{1, 2, 1},
                       Case{99, 2, 0}})
    EXPECT_EQ(ComboValueToWrite(c.value, c.count), c.written) << c.value << " of " << c.count;
  EXPECT_STREQ(StatusHudPositionName(4, true), "Custom position");
  EXPECT_STREQ(StatusHudPositionName(1, false), "Vlevo pod chatem");
  EXPECT_STREQ(CombatLogPositionName(0, true), "Auto (under status HUD)");
  // An index with no name gives an empty string, not null; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(StatusHudPositionName(6, true), "");
}

// A private peer manager and presence client; the page's controls drive them.
const network::PeerSyncDeps& HudNetPeerDeps() {
  // Static, so the reference handed out stays valid after the call returns. The callbacks are
  // fixed stubs, except that the last one hands out the process-wide LagCompClient.
  static const network::PeerSyncDeps deps{
      [] { return 0u; },
      [] { return 0; },
      [] { return 200; },
      []() -> uint32_t { return 0; },
      [] { return true; },
      [](uint32_t* w, uint32_t* h) { *w = *h = 0; },
      [](RakNet::BitStream*, uint8_t) { return false; },
      []() -> network::LagCompClient& { return network::LagCompClient::Instance(); },
  };
  return deps;
}

// Each test gets an empty settings file, a Config loaded from it and the shared Overlay pointed at
// that Config. A key therefore reads "unset" until a control writes it, which is how the tests
// tell a write from no write.
class HudNetPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, closed at the end of this statement, so the emptied file is on
    // disk before Load reads it.
    std::ofstream(ini_, std::ios::binary | std::ios::trunc) << "";
    ASSERT_TRUE(config_.Load(ini_));
    Overlay::Instance().SetDeps(OverlayDeps{nullptr, nullptr, &config_, nullptr});
    // These two are globals that outlive a test, so each test sets them again; the expected texts
    // and pixel widths depend on them.
    OverlayEnglish = true;
    UiScale = 1.0f;
  }
  void TearDown() override {
    // Overlay outlives the fixture. Its pointer to config_ has to go here, because the fixture's
    // members are destroyed right after TearDown.
    Overlay::Instance().SetDeps(OverlayDeps{});
    std::remove(ini_.c_str());
  }
  // Draws `body` in one window of fixed place, size and name. Mouse positions measured in one
  // frame stay right in the next, and widget ids stay the same between frames.
  void Frame(const std::function<void()>& body) {
    h_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 700));
      ImGui::Begin("hudnet", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
    });
  }
  // Press and release on the last item of `body`, a frame for each step.
  void ClickLastItem(const std::function<void()>& body) {
    ImVec2 min, max;
    // Reads the rectangle right after the body, so the control to be clicked must be the last item
    // the body submits.
    auto traced = [&] {
      body();
      min = ImGui::GetItemRectMin();
      max = ImGui::GetItemRectMax();
    };
    // The first frame only finds out where the item is. The mouse then moves to its centre and
    // gets a frame to hover before the press, and an ImGui button reports its click in the frame
    // of the release.
    Frame(traced);
    h_.MouseMove((min.x + max.x) / 2, (min.y + max.y) / 2);
    Frame(traced);
    h_.MouseButton(0, true);
    Frame(traced);
    h_.MouseButton(0, false);
    Frame(traced);
  }
  std::string Stored(const char* key) { return config_.GetString(key, "unset"); }

  test::LogCapture log_;
  test::ImGuiHarness h_;
  core::Config config_;
  // TMPDIR is used when it is set and not empty, otherwise /tmp. The process id keeps test
  // programs running at the same time off each other's file.
  std::string ini_ = std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/qv-hudnet-" + std::to_string(::getpid()) + ".ini";
};

TEST_F(HudNetPage, CustomRateChangesNothingWhileDraggedThenOneSetRateAndOneWriteAtRelease) {
  network::PeerSyncManager peers(HudNetPeerDeps());
  // This call logs the first rate line. The count of 2 at the end of the test thus leaves exactly
  // one for the whole drag.
  peers.SetRate(30);
  ASSERT_EQ(log_.Count("self-report rate now"), 1u);
  const uint32_t before = peers.selfReportInterval();
  // Lives outside the body because it carries the dragged value from frame to frame until the
  // release.
  PendingSlider pending;
  ImVec2 min, max;
  auto body = [&] {
    DrawCustomSyncRate(peers, &pending, CurrentSyncRate(peers.selfReportInterval(), 66));
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  Frame(body);
  // 30 comes from the manager's own interval; the 66 passed as the stored rate would show only if
  // that interval were unusable.
  EXPECT_EQ(pending.value, 30);
  EXPECT_NEAR(max.x - min.x, 220.0f, 0.5f);
  const float y = (min.y + max.y) / 2;
  h_.MouseMove(min.x + 4, y);
  Frame(body);
  h_.MouseButton(0, true);
  // The button stays down over three positions from left to right, and after each one both the
  // manager and the settings file must be untouched.
  for (const float x : {min.x + 60, min.x + 150, max.x - 10}) {
    h_.MouseMove(x, y);
    Frame(body);
    EXPECT_EQ(peers.selfReportInterval(), before) << x;
    EXPECT_EQ(Stored("peer_sync_rate_hz"), "unset") << x;
  }
  const int dragged = pending.value;
  // Well away from the starting 30, so the checks after the release cannot pass with the old rate
  // still in place.
  ASSERT_GT(dragged, 50);
  h_.MouseButton(0, false);
  Frame(body);
  EXPECT_EQ(peers.selfReportInterval(), network::SelfReportIntervalForRate(dragged));
  EXPECT_EQ(Stored("peer_sync_rate_hz"), std::to_string(dragged));
  // Idle frames after the release, to catch a slider that would apply its value again.
  Frame(body);
  Frame(body);
  EXPECT_EQ(log_.Count("self-report rate now"), 2u);  // exactly one SetRate for the drag
}

TEST_F(HudNetPage, APresetClickSetsTheRateAndWritesIt) {
  network::PeerSyncManager peers(HudNetPeerDeps());
  peers.SetRate(66);
  // The last button is "Very weak", 10 Hz.
  ClickLastItem([&] { DrawSyncPresetButtons(peers, CurrentSyncRate(peers.selfReportInterval(), 66)); });
  // 1000 / 10 is 100 ms, far from the interval the starting 66 Hz gives.
  EXPECT_EQ(peers.selfReportInterval(), 100u);
  EXPECT_EQ(Stored("peer_sync_rate_hz"), "10");
}

// The spawn callback counts the work handed to it and drops it, so nothing is run. It captures
// `this`, so a rig must stay where it was built and not be copied or moved.
struct PresenceRig {
  int spawns = 0;
  core::DiscordRpc rpc{core::DiscordRpc::Deps{nullptr, nullptr, nullptr, [this](std::function<void()>) { ++spawns; }}};
};

TEST_F(HudNetPage, PresenceSwitchTellsTheOwnerAndWritesEvenWhenItRefuses) {
  {
    PresenceRig with;
    with.rpc.Configure(false, "1234");
    ClickLastItem([&] { DrawPresenceToggle(with.rpc); });
    EXPECT_TRUE(with.rpc.Enabled());
    EXPECT_EQ(with.spawns, 1);
    EXPECT_EQ(Stored("discord_enable"), "1");
    ClickLastItem([&] { DrawPresenceToggle(with.rpc); });
    EXPECT_FALSE(with.rpc.Enabled());
    EXPECT_EQ(Stored("discord_enable"), "0");
  }
  // The key holds "0" from the block above, so the "1" read at the end can only come from this
  // click.
  PresenceRig without;
  without.rpc.Configure(false, "");
  ClickLastItem([&] { DrawPresenceToggle(without.rpc); });
  EXPECT_FALSE(without.rpc.Enabled());  // no client id: the owner stays off
  EXPECT_EQ(without.spawns, 0);
  EXPECT_EQ(Stored("discord_enable"), "1");
}

TEST_F(HudNetPage, WholeSubTabDrawsInBothLanguagesWithEveryCardIndexed) {
  test::FakeOs os;
  // Declared after `os`, so the binding is undone before the fake it refers to is destroyed.
  platform::ScopedOsBinding binding{os};
  PageTab = 5;
  PageSubTab = 2;
  Overlay& o = Overlay::Instance();
  // Overlay is shared by every test in the program, so its fields are saved and put back at the
  // end. Only EXPECT checks stand in between; a failing ASSERT would return early and skip the
  // restoring.
  const int32_t savedStatusPos = o.statusHudPos, savedLogPos = o.combatLogPos, savedScale = o.uiScalePercent;
  const bool savedCombatLog = o.combatLog;
  o.statusHudPos = kStatusHudCustomPos;
  o.combatLog = true;
  o.combatLogPos = kCombatLogCustomPos;
  o.uiScalePercent = 125;
  for (const bool english : {true, false}) {
    OverlayEnglish = english;
    for (int i = 0; i < 3; ++i) Frame([&] { o.DrawSettingsHudNet(); });
  }
  // Counted over all six draws, three in each language, so a card missing from the index under
  // either language fails here.
  EXPECT_EQ(log_.Count("is not in the search index"), 0u);
  EXPECT_EQ(Stored("ui_scale"), "unset");  // drawing alone writes nothing
  EXPECT_EQ(Stored("peer_sync_rate_hz"), "unset");
  o.statusHudPos = savedStatusPos;
  o.combatLog = savedCombatLog;
  o.combatLogPos = savedLogPos;
  o.uiScalePercent = savedScale;
  PageTab = -1;
  PageSubTab = -1;
}

// The scale line under the slider, read from the glyphs drawn: on a screen
// too small for the chosen scale it says the scale drawn; where the scale
// fits, no such line.
TEST_F(HudNetPage, TheScaleLineSaysTheScaleDrawnWhenTheScreenCapsIt) {
  test::FakeOs os;
  platform::ScopedOsBinding binding{os};
  Overlay& o = Overlay::Instance();
  const int32_t savedScale = o.uiScalePercent;
  struct Case {
    int32_t percent;
    float width, height;
    const char* line;  // its glyphs, spaces drawing none; "" for no line
  };
  // The two capped rows give the same 119 and 194 that UiScaleShown returns for these sizes. The
  // last two rows are manual scales that fit, so no line may appear.
  for (const Case c : {Case{150, 640.0f, 480.0f, "drawnat119%tofitthescreen"},
                       Case{300, 1280.0f, 720.0f, "drawnat194%tofitthescreen"}, Case{150, 2560.0f, 1440.0f, ""},
                       Case{120, 1024.0f, 768.0f, ""}}) {
    h_.SetDisplaySize(c.width, c.height);
    o.uiScalePercent = c.percent;
    for (int i = 0; i < 2; ++i) Frame([&] { o.DrawSettingsHudNet(); });
    std::string said;
    // rfind with position 0 is a test for how the text starts. With no such run `said` stays empty
    // and equals the "" of the cases that expect no line.
    for (const test::DrawnTextRun& r : test::DrawnTextLines(ImGui::GetDrawData()))
      if (r.text.rfind("drawnat", 0) == 0) said = r.text;
    EXPECT_EQ(said, c.line) << c.percent << " % at " << c.width << "x" << c.height;
  }
  h_.SetDisplaySize(test::ImGuiHarness::kWidth, test::ImGuiHarness::kHeight);
  o.uiScalePercent = savedScale;
  // The cap affects only what is drawn; the chosen percentage is not replaced in the settings by
  // the smaller one.
  EXPECT_EQ(Stored("ui_scale"), "unset");
}

}  // namespace
}  // namespace qv::overlay::hudnet_test
