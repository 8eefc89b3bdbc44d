// The Patches page over a private catalogue and stand-in owners: the filter
// and its headings, the frame-rate steps and what the slider sets and writes,
// the LAA card by state and its one read, a row's 3 s flash and scroll, the
// per-fix status tooltip and the checkboxes' live switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/settings/config.h"
#include "fixes/patches/gta_patches.h"
#include "fixes/patches/hook_slots.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/overlay_search.h"
#include "overlay/window/patches_page.h"
#include "overlay/window/patches_page_layout.h"
#include "support/fake_os.h"
#include "support/imgui_harness.h"
#include "support/sim_memory.h"

namespace qv::overlay {
namespace {

using fixes::PatchEntry;
using fixes::PatchStatus;

// What the stand-in owners answer and what they were asked.
struct Owners {
  // A plain integer, cast to the enum when it is handed out.
  int32_t laa = fixes::kLaaWritable;
  int laaReads = 0;
  bool enableAnswer = true;
  int enables = 0;
  std::string status;
  // Stands for the address of the settings while connected; 0 means not connected yet.
  uint32_t settings = 0x30000000;
  bool haveLimit = true;
  int32_t limit = 60;
  bool setAnswer = true;
  // Every value the page asked to set, including those refused while setAnswer is false.
  std::vector<int32_t> sets;
  // Values the page reported after a set; the tests expect none for a set that failed.
  std::vector<int32_t> notes;
  bool setterKnown = true;
  bool limiterOn = true;
  int limiterEnables = 0;
  bool fpsInstall = true;
  bool fpsUninstall = true;
};
Owners g;
core::Config* g_config = nullptr;
fixes::GtaPatches* g_catalogue = nullptr;

bool FpsInstall() { return g.fpsInstall; }
bool FpsUninstall() { return g.fpsUninstall; }
// Gives samp_fps_unlock an install and uninstall whose outcome a test picks through g, so no real
// hook is placed.
const fixes::HookSlot kSlots[] = {{"samp_fps_unlock", &FpsInstall, &FpsUninstall}};

// Both settings callbacks go through g_config, which must point to a live config whenever the
// catalogue may read or write a setting.
bool WriteSetting(std::string_view key, std::string_view value) { return g_config->Set(key, value); }
bool ReadSetting(std::string_view key, bool def) { return g_config->GetBool(key, def); }

// The entries are matched to the fields by position. They answer from g and record what was asked
// there, so a test changes an answer between two frames simply by assigning to g.
const PatchesPageDeps kFakeOwners{
    [] () -> fixes::GtaPatches& { return *g_catalogue; },
    [] {
      ++g.laaReads;
      return static_cast<fixes::LaaState>(g.laa);
    },
    [] {
      ++g.enables;
      return g.enableAnswer;
    },
    [] { return g.status; },
    [] { return std::string("C:\\Games\\GTA\\gta_sa.exe.qv-backup"); },
    [] { return g.settings; },
    [](uint32_t settings, int32_t* out) {
      // Refuses any address but the one handed out by the entry above, so the page has to pass on
      // what it was given.
      if (settings != g.settings || !g.haveLimit) return false;
      *out = g.limit;
      return true;
    },
    [](int32_t fps) {
      g.sets.push_back(fps);
      // An accepted value becomes the limit that is read back, as with a working setter. Without
      // this the idle slider would jump back to the old limit on the next frame.
      if (g.setAnswer) g.limit = fps;
      return g.setAnswer;
    },
    [](int32_t fps) { g.notes.push_back(fps); },
    [] { return g.setterKnown; },
    [] { return g.limiterOn; },
    [] { ++g.limiterEnables; },
};

class PatchesPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Owners{};
    std::ofstream(ini_, std::ios::binary | std::ios::trunc) << "";
    ASSERT_TRUE(config_.Load(ini_));
    // The globals are set before Init and before any SetEnabled, because the catalogue's setting
    // callbacks go through g_config.
    g_config = &config_;
    g_catalogue = &catalogue_;
    catalogue_.Init(0);
    // The row counts in the tests below rest on this number; a patch added to the catalogue
    // changes it here and there.
    ASSERT_EQ(catalogue_.Entries().size(), 29u);
    // The page is drawn straight into the harness, so no device or back end is needed, only the
    // config.
    Overlay::Instance().SetDeps(OverlayDeps{nullptr, nullptr, &config_, nullptr});
    Overlay& o = Overlay::Instance();
    // The filter and the highlight live in the overlay singleton and would carry over from an
    // earlier test.
    o.patchFilter[0] = '\0';
    o.highlightPatchId.clear();
    o.highlightPatchUntil = 0.0;
    OverlayEnglish = true;
    UiScale = 1.0f;
    previous_ = BindPatchesPageDeps(&kFakeOwners);
    ResetPatchesPageForTest();
    // From here on each drawn page writes its positions and rows into the layout member, which the
    // tests use for aiming the mouse.
    RecordPatchesPageLayout(&layout);
  }
  void TearDown() override {
    // Recording stops first, since the layout it writes to dies with the fixture.
    RecordPatchesPageLayout(nullptr);
    BindPatchesPageDeps(previous_);
    ResetPatchesPageForTest();
    Overlay::Instance().patchFilter[0] = '\0';
    Overlay::Instance().highlightPatchId.clear();
    Overlay::Instance().SetDeps(OverlayDeps{});
    g_catalogue = nullptr;
    g_config = nullptr;
    std::remove(ini_.c_str());
  }

  // One frame of the page in a 800x600 window; returns the ImGui time it ran at.
  double Frame(bool drawPage = true) {
    double now = 0.0;
    h_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      // Read inside the frame, so it is the same clock value that the page uses for its flash.
      now = ImGui::GetTime();
      // Without the page the window still stands, which imitates a switch to another tab.
      if (drawPage) Overlay::Instance().DrawPatchesPage();
      ImGui::End();
    });
    return now;
  }
  // Cut to 63 characters and a terminator, so a longer filter in a test would silently be
  // shortened.
  void Filter(const char* text) { std::snprintf(Overlay::Instance().patchFilter, 64, "%s", text); }
  PatchEntry& Entry(const char* id) {
    for (PatchEntry& e : catalogue_.Entries())
      if (std::string_view(e.id) == id) return e;
    // A reference has to be returned, so an unknown id is recorded as a failure and the first
    // entry stands in; the test goes on.
    ADD_FAILURE() << id;
    return catalogue_.Entries()[0];
  }
  // Moves there, presses and lets go; the frame after the click shows its effect.
  void Click(ImVec2 at) {
    // The move gets a frame of its own so that the item is hovered before the press. Press and
    // release also fall in separate frames, since ImGui's buttons answer to the release.
    h_.MouseMove(at.x, at.y);
    Frame();
    h_.MouseButton(0, true);
    Frame();
    h_.MouseButton(0, false);
    Frame();
    Frame();
  }
  // The frame-limit row alone, with the unlock fix on.
  void FrameLimitOnly() {
    // The frame-limit block is usable only while this fix is on, and the filter brings its row to
    // the top, where the mouse can reach it.
    ASSERT_TRUE(catalogue_.SetEnabled("samp_fps_unlock", true));
    Filter("samp_fps_unlock");
    Settle();
    ASSERT_TRUE(layout.frameLimitDrawn);
  }
  // A few frames, so the auto-sized LAA card above has its final height.
  void Settle() {
    for (int i = 0; i < 3; ++i) Frame();
  }
  // "unset" is the answer for a key that was not written, which tells it apart from a written "0".
  std::string Written(const char* key) { return config_.GetString(key, "unset"); }

  test::FakeOs os_;
  platform::ScopedOsBinding osBinding_{os_};
  test::SimMemory mem_;
  test::ScopedMemBinding memBinding_{mem_};
  test::ImGuiHarness h_;
  core::Config config_;
  // Declared after the memory and its binding, so it is destroyed while the simulated memory is
  // still bound.
  fixes::GtaPatches catalogue_{fixes::GtaPatchesDeps{nullptr, &WriteSetting, &ReadSetting, kSlots}};
  PatchesPageLayout layout;
  const PatchesPageDeps* previous_ = nullptr;
  std::string ini_ = std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/qv-patchpage-" + std::to_string(::getpid()) + ".ini";
};

// ---- Filter ----

PatchEntry& Fake(PatchEntry& e, const char* nameEn, const char* descEn, const char* id) {
  // The ids and English texts vary by caller while the Czech ones are fixed, so a Czech match
  // always rests on the same name and description.
  e.id = id;
  e.nameCz = "Pád: dopravní cedule";
  e.nameEn = nameEn;
  e.descCz = "Opraví pád.";
  e.descEn = descEn;
  return e;
}

TEST(PatchFilter, FoldedContiguousMatchOverNamesDescriptionsAndId) {
  PatchEntry e;
  Fake(e, "Crash: heap corruption", "Removes a call that corrupts the heap.", "heap_corruption");
  struct Case {
    const char* filter;
    bool match;
  } cases[] = {
      {"", true},
      {"q", true},  // shorter than 2 bytes: everything
      {"heap corruption", true},
      {"heap  corruption", false},  // not split into words: exactly one space
      {"corruption heap", false},
      {"heap_corruption", true},  // the id
      {"dopravni cedule", true},  // the Czech name, diacritics folded
      {"corrupts the heap", true},
      {"xyz", false},
  };
  // The filter has to arrive already folded; the function folds the entry's texts itself, which is
  // how "dopravni cedule" finds the Czech name with its diacritics.
  for (const Case& c : cases)
    EXPECT_EQ(PatchMatchesFilter(OverlaySearch::Fold(c.filter), e), c.match) << c.filter;
  EXPECT_EQ(PatchMatchesFilter(OverlaySearch::Fold("CRASH"), e), PatchMatchesFilter(OverlaySearch::Fold("crash"), e));
}

TEST_F(PatchesPageTest, NoFilterOrOneCharacterShowsEveryRowUnderThreeHeadings) {
  Frame();
  EXPECT_EQ(layout.rows.size(), 29u);
  EXPECT_EQ(layout.headings, (std::vector<int32_t>{0, 1, 2}));  // no entry is AUDIO
  Filter("z");
  Frame();
  EXPECT_EQ(layout.rows.size(), 29u);
  // Rows are in catalogue order inside their category.
  std::vector<std::string> expected;
  // The expected order is category first and catalogue order within it, built by walking the whole
  // catalogue once for each of the three categories.
  for (int32_t c = 0; c < 3; ++c)
    for (const PatchEntry& e : catalogue_.Entries())
      if (e.category == c) expected.emplace_back(e.id);
  EXPECT_EQ(layout.rows, expected);
}

TEST_F(PatchesPageTest, FilterIgnoresCaseAndDropsHeadingsWithoutMatches) {
  Filter("crash");
  Frame();
  const std::vector<std::string> lower = layout.rows;
  Filter("CRASH");
  Frame();
  EXPECT_EQ(layout.rows, lower);
  // Two empty lists would also be equal, so the filter must be shown to match something, and below
  // to leave something out.
  ASSERT_FALSE(lower.empty());
  EXPECT_LT(lower.size(), 29u);
  for (const std::string& id : lower) EXPECT_TRUE(PatchMatchesFilter("crash", Entry(id.c_str()))) << id;

  Filter("muzzle");
  Frame();
  EXPECT_EQ(layout.rows, (std::vector<std::string>{"muzzleflash"}));
  // Only the heading of the matching row's category remains; the other two have no rows left.
  EXPECT_EQ(layout.headings, (std::vector<int32_t>{1}));
  Filter("nothing matches this");
  Frame();
  EXPECT_TRUE(layout.rows.empty());
  EXPECT_TRUE(layout.headings.empty());
}

// ---- Frame limit ----

TEST(FrameLimit, StepsAreTheDistinctMillisecondRates) {
  const int32_t typed[40] = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,  33,  34,  35,  37,  38,  40,  41,
                             43, 45, 47, 50, 52, 55, 58, 62, 66, 71, 76, 83, 90, 100, 111, 125, 142, 166, 200, 250};
  EXPECT_TRUE(std::equal(kFpsSteps.begin(), kFpsSteps.end(), std::begin(typed), std::end(typed)));
  std::set<int32_t> rates;
  // The limit works in whole milliseconds, so only the rates 1000 / k can occur. From 4 to 50 ms
  // that is 250 down to 20, and the set drops repeats: 48, 49 and 50 ms all give 20.
  for (int32_t k = 4; k <= 50; ++k) rates.insert(1000 / k);
  EXPECT_TRUE(std::equal(kFpsSteps.begin(), kFpsSteps.end(), rates.begin(), rates.end()));
  EXPECT_EQ(kFpsSteps[kStockFpsIndex], 50);
}

TEST(FrameLimit, SampsLimitShowsAsTheRateItReallyGives) {
  struct Case {
    bool have;
    int32_t limit;
    int32_t step;
  } cases[] = {
      {true, 60, 62},    // 1000/60 = 16 ms, 1000/16 = 62
      {true, 144, 166},  // 6 ms
      {true, 1001, 250},  // under 1 ms: left as it is, nearest is the top
      {true, 90, 90},
      {true, 1, 20},
      {true, 0, 50},  // no usable limit: stock
      {true, -5, 50},
      {false, 0, 50},
  };
  for (const Case& c : cases) {
    // An index of -1 means that nothing was shown before. A limit of 90 gives 1000 / 90 = 11 ms
    // and 1000 / 11 = 90 again, so it stays; a limit of 1 gives 1, whose nearest step is the
    // lowest, 20.
    const int32_t i = FrameLimitIndex(-1, false, c.have, c.limit);
    ASSERT_GE(i, 0);
    EXPECT_EQ(kFpsSteps[static_cast<size_t>(i)], c.step) << c.limit;
  }
  EXPECT_EQ(FrameLimitIndex(30, true, true, 60), 30);   // held while dragged
  EXPECT_EQ(FrameLimitIndex(30, false, false, 0), 30);  // no limit: kept
  EXPECT_EQ(NearestFpsStepIndex(36), 15);  // 35 and 37 are as near: the first
  // The extremes must land on the first and last step. The distance from 20 to INT32_MIN does not
  // fit in 32 bits, so it cannot be taken in plain int32_t.
  EXPECT_EQ(NearestFpsStepIndex(INT32_MIN), 0);
  EXPECT_EQ(NearestFpsStepIndex(INT32_MAX), 39);
}

TEST_F(PatchesPageTest, TheSliderFollowsSampsLimitWhileIdle) {
  FrameLimitOnly();
  EXPECT_EQ(kFpsSteps[static_cast<size_t>(PatchesPageSlider().index)], 62);
  g.limit = 144;
  Frame();
  EXPECT_EQ(kFpsSteps[static_cast<size_t>(PatchesPageSlider().index)], 166);
  EXPECT_TRUE(g.sets.empty());  // reading sets nothing
  EXPECT_EQ(Written("fps_limit"), "unset");
}

TEST_F(PatchesPageTest, ADragSetsEachChangeLiveAndWritesOnceAtRelease) {
  FrameLimitOnly();
  ASSERT_TRUE(layout.frameLimitUsable);
  const float y = (layout.sliderMin.y + layout.sliderMax.y) / 2;
  const float x0 = layout.sliderMin.x;
  const float w = layout.sliderMax.x - layout.sliderMin.x;
  // The mouse rests on the slider for one frame before the press, so that the press lands on a
  // hovered item.
  h_.MouseMove(x0 + 4, y);
  Frame();
  h_.MouseButton(0, true);
  std::vector<int32_t> expected;
  // The index before the drag is the baseline; the press itself may already move the slider and
  // then counts as the first change.
  int32_t last = PatchesPageSlider().index;
  // The place 0.3 comes twice on purpose: holding the mouse still must not set the same rate
  // again.
  for (const float at : {0.02f, 0.3f, 0.3f, 0.6f, 0.95f}) {
    h_.MouseMove(x0 + w * at, y);
    Frame();
    const int32_t now = PatchesPageSlider().index;
    // The expected calls are built from the index the slider really shows, so the test does not
    // depend on how a mouse position is turned into a step.
    if (now != last) expected.push_back(kFpsSteps[static_cast<size_t>(now)]);
    last = now;
    EXPECT_TRUE(PatchesPageSlider().pending);
    EXPECT_EQ(Written("fps_limit"), "unset");
  }
  // Guards against a drag that hardly moved, for which the comparison would say little.
  ASSERT_GE(expected.size(), 3u);
  EXPECT_EQ(g.sets, expected);  // one live call per change
  EXPECT_EQ(g.notes, expected);  // each taken as seen by the periodic check
  h_.MouseButton(0, false);
  Frame();
  Frame();
  const int32_t final = kFpsSteps[static_cast<size_t>(last)];
  // The release sets the last value again and is the one moment at which the setting is written.
  expected.push_back(final);
  EXPECT_EQ(g.sets, expected);  // the release applies it once more
  EXPECT_EQ(Written("fps_limit"), std::to_string(final));
  EXPECT_FALSE(PatchesPageSlider().pending);
  // The sentinel is put back by hand; a write repeated on the following frame would replace it.
  config_.Set("fps_limit", "unset");
  Frame();
  EXPECT_EQ(Written("fps_limit"), "unset");  // written once
}

TEST_F(PatchesPageTest, ADragCutShortByLeavingThePageStopsHoldingTheIndex) {
  FrameLimitOnly();
  const float y = (layout.sliderMin.y + layout.sliderMax.y) / 2;
  h_.MouseMove(layout.sliderMin.x + 4, y);
  Frame();
  h_.MouseButton(0, true);
  h_.MouseMove(layout.sliderMax.x - 4, y);
  Frame();
  ASSERT_TRUE(PatchesPageSlider().pending);
  // The page is not drawn while the button goes up, so the slider does not see its own release and
  // the drag has to be given up in another way.
  for (int i = 0; i < 3; ++i) Frame(false);  // another tab while the button is held
  h_.MouseButton(0, false);
  for (int i = 0; i < 3; ++i) Frame(false);
  g.limit = 30;  // the player types /fpslimit 30
  Frame();
  Frame();
  // The abandoned drag must neither hold the old index nor write it; the slider follows the limit
  // again, and 30 is a step of its own (33 ms, 1000 / 33 = 30).
  EXPECT_FALSE(PatchesPageSlider().pending);
  EXPECT_EQ(kFpsSteps[static_cast<size_t>(PatchesPageSlider().index)], 30);
  EXPECT_EQ(Written("fps_limit"), "unset");
}

TEST_F(PatchesPageTest, AFailingSetWritesNothing) {
  FrameLimitOnly();
  g.setAnswer = false;
  const float y = (layout.sliderMin.y + layout.sliderMax.y) / 2;
  h_.MouseMove(layout.sliderMin.x + 4, y);
  Frame();
  h_.MouseButton(0, true);
  h_.MouseMove(layout.sliderMax.x - 4, y);
  Frame();
  h_.MouseButton(0, false);
  Frame();
  // One attempt comes from the drag and one from the release. Both are refused, so nothing may be
  // noted or written.
  EXPECT_GE(g.sets.size(), 2u);
  EXPECT_TRUE(g.notes.empty());
  EXPECT_EQ(Written("fps_limit"), "unset");
  // The stock button obeys the same rule: it tries 50, is refused and leaves the setting alone.
  Click(layout.stockCentre);
  EXPECT_EQ(g.sets.back(), 50);
  EXPECT_TRUE(g.notes.empty());
  EXPECT_EQ(Written("fps_limit"), "unset");
}

TEST_F(PatchesPageTest, StockSetsAndWritesFifty) {
  // 200 is 5 ms and a step of its own, so the slider starts well away from stock.
  g.limit = 200;
  FrameLimitOnly();
  Click(layout.stockCentre);
  EXPECT_EQ(g.sets, std::vector<int32_t>{50});
  EXPECT_EQ(g.notes, std::vector<int32_t>{50});
  EXPECT_EQ(Written("fps_limit"), "50");
  // The index arrives at stock because the accepted set changed the limit that the idle slider
  // reads.
  EXPECT_EQ(PatchesPageSlider().index, kStockFpsIndex);
}

TEST_F(PatchesPageTest, TheBlockIsDisabledUntilUsableAndTheNoteSaysWhy) {
  Filter("samp_fps_unlock");
  Settle();
  EXPECT_FALSE(layout.frameLimitUsable);
  EXPECT_EQ(layout.note, FrameLimitNote::kTurnFixOn);
  // The button is still drawn when disabled, so its recorded centre is valid and the click really
  // lands on it.
  Click(layout.stockCentre);
  EXPECT_TRUE(g.sets.empty());  // disabled: no live call
  EXPECT_EQ(Written("fps_limit"), "unset");

  ASSERT_TRUE(catalogue_.SetEnabled("samp_fps_unlock", true));
  g.settings = 0;  // not connected yet
  Frame();
  EXPECT_FALSE(layout.frameLimitUsable);
  EXPECT_EQ(layout.note, FrameLimitNote::kConnectFirst);
  g.settings = 0x30000000;
  // With the settings there but the setter not known, the block gives the same note as before
  // connecting, since a live set needs both.
  g.setterKnown = false;
  Frame();
  EXPECT_EQ(layout.note, FrameLimitNote::kConnectFirst);
  g.setterKnown = true;
  Frame();
  EXPECT_TRUE(layout.frameLimitUsable);
  EXPECT_EQ(layout.note, FrameLimitNote::kRemembered);
  g.limiterOn = false;
  Frame();
  EXPECT_EQ(layout.note, FrameLimitNote::kLimiterOff);
  EXPECT_EQ(FrameLimitNoteFor(true, true, false), FrameLimitNote::kLimiterOff);
  EXPECT_NE(std::string(FrameLimitNoteText(FrameLimitNote::kLimiterOff, false)).find("Frame Limiter je"),
            std::string::npos);
}

// ---- LAA ----

TEST(LaaCard, TextPerState) {
  // The texts are paired by state. The three unreadable ones, 0, -1 and 77, must all end in the
  // same muted text, so an unknown number is not taken for enabled or disabled.
  struct Case {
    int32_t state;
    const char* en;
    const char* cz;
    bool green, muted, button, locked;
  } cases[] = {
      {1, "Enabled - the game has 4 GB.", "Zapnuto - hra má 4 GB.", true, false, false, false},
      {2, "Disabled - the game has only 2 GB.", "Vypnuto - hra má jen 2 GB.", false, false, true, false},
      {3, "Disabled - and it cannot be done at runtime.", "Vypnuto - a za běhu to zapnout nejde.", false, false,
       false, true},
      {4, "Disabled, and gta_sa.exe is not writable even outside the game. Run as administrator.",
       "Vypnuto, a gta_sa.exe nejde zapsat ani mimo běh hry. Spusť jako správce.", false, false, false, false},
      {0, "Could not read the state.", "Stav se nepodařilo zjistit.", false, true, false, false},
      {-1, "Could not read the state.", "Stav se nepodařilo zjistit.", false, true, false, false},
      {77, "Could not read the state.", "Stav se nepodařilo zjistit.", false, true, false, false},
  };
  for (const Case& c : cases) {
    for (const bool en : {true, false}) {
      const LaaCardText t = LaaCardFor(c.state, en);
      EXPECT_STREQ(t.state, en ? c.en : c.cz) << c.state;
      EXPECT_EQ(t.stateGreen, c.green) << c.state;
      EXPECT_EQ(t.stateMuted, c.muted) << c.state;
      EXPECT_EQ(t.enableButton, c.button) << c.state;
      // The reason and the advice belong to the locked state and come together; one without the
      // other fails the comparison.
      EXPECT_EQ(t.why != nullptr && t.advice != nullptr, c.locked) << c.state;
    }
  }
  // The locked state's advice differs between the languages.
  EXPECT_STREQ(LaaCardFor(3, true).advice,
               "Close the game and use the RE Vozadu installer, which applies it with the game shut down.");
  EXPECT_NE(std::string(LaaCardFor(3, false).advice).find("hned po startu"), std::string::npos);
}

TEST(LaaCard, TheStateIsReadOnceAcrossThreads) {
  // Static because the reader passed to Get below has no captures and could not reach a local
  // counter.
  static std::atomic<int> reads{0};
  // Reset on entry, so the count also holds when the test is repeated in one process.
  reads = 0;
  LaaShownState shown;
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      sum += shown.Get([] {
        ++reads;
        return fixes::kLaaWritable;
      });
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(reads.load(), 1);
  // One read is not enough: each of the 8 threads must also have received the value, including
  // those that came while it was being read.
  EXPECT_EQ(sum.load(), 8 * fixes::kLaaWritable);
}

TEST_F(PatchesPageTest, EnableLaaShowsEnabledOnlyAfterSuccess) {
  // The first attempt is made to fail, so that showing "enabled" right after the click, without
  // looking at the answer, would be caught.
  g.enableAnswer = false;
  g.status = "gta_sa.exe is not writable - run as administrator";
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(layout.laaState, fixes::kLaaWritable);
  ASSERT_TRUE(layout.enableLaaDrawn);
  Click(layout.enableLaaCentre);
  EXPECT_EQ(g.enables, 1);
  EXPECT_EQ(layout.laaState, fixes::kLaaWritable);  // a failure leaves the state shown
  g.enableAnswer = true;
  Click(layout.enableLaaCentre);
  EXPECT_EQ(g.enables, 2);
  EXPECT_EQ(layout.laaState, fixes::kLaaEnabled);
  // The button goes away with the state that offered it.
  EXPECT_FALSE(layout.enableLaaDrawn);
  g.laa = fixes::kLaaLocked;  // a change outside the game is not seen
  Frame();
  EXPECT_EQ(layout.laaState, fixes::kLaaEnabled);
  // The single read covers the whole test: the later state comes from the successful enable, not
  // from asking again.
  EXPECT_EQ(g.laaReads, 1);
}

// ---- Flash ----

TEST(RowFlash, LastsThreeSecondsAndFades) {
  RowFlashAlpha a;
  // The arguments are the highlighted id, the end of its flash, the row's id and the time now.
  // With 3 s left the fill is 0.1 and the outline 0.8; towards the end they fall to 0 and 0.25.
  ASSERT_TRUE(PatchRowFlash("muzzleflash", 13.0, "muzzleflash", 10.0, &a));
  EXPECT_FLOAT_EQ(a.fill, 0.1f);
  EXPECT_FLOAT_EQ(a.outline, 0.8f);
  ASSERT_TRUE(PatchRowFlash("muzzleflash", 13.0, "muzzleflash", 12.999, &a));
  EXPECT_NEAR(a.fill, 0.0f, 1e-3);
  EXPECT_NEAR(a.outline, 0.25f, 1e-3);
  // The end itself is excluded: at exactly 13.0 the flash is over.
  EXPECT_FALSE(PatchRowFlash("muzzleflash", 13.0, "muzzleflash", 13.0, &a));
  EXPECT_FALSE(PatchRowFlash("muzzleflash", 13.0, "heap_corruption", 10.0, &a));
  EXPECT_FALSE(PatchRowFlash("", 13.0, "muzzleflash", 10.0, &a));
}

TEST_F(PatchesPageTest, ARowFromASearchFlashesForThreeSecondsAtAThirdOfTheHeight) {
  Overlay& o = Overlay::Instance();
  // The end of the flash is counted from the clock of a drawn frame, the one the page compares
  // with.
  const double now = Frame();
  o.highlightPatchId = "pednobody_crash";  // far below the window's first screen
  o.highlightPatchUntil = now + kPatchRowFlashSeconds;
  // The scroll needs a few frames to take effect before the row's position can be measured.
  for (int i = 0; i < 4; ++i) Frame();
  ASSERT_EQ(layout.flashingRow, "pednobody_crash");
  // The row's distance from the top as a share of the visible body, so the check does not depend
  // on the window's size.
  const float at = (layout.flashRowTop - layout.bodyTop) / layout.bodyHeight;
  EXPECT_NEAR(at, kPatchRowScrollRatio, 0.05f);
  // Still flashing just before the three seconds are up, then not.
  double t = now;
  while (t + test::ImGuiHarness::kStep < now + kPatchRowFlashSeconds - 0.02) t = Frame();
  // The loop above stops when one more step would come within 0.02 s of the end, so the row must
  // still be lit; the frames that follow carry the clock past it.
  EXPECT_EQ(layout.flashingRow, "pednobody_crash");
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_EQ(layout.flashingRow, "");
}

// In the settings window the page is the body of a child without padding,
// which clips at its own left edge: the flash's box, reaching left of its
// row, is drawn whole inside it.
TEST_F(PatchesPageTest, TheFlashsBoxLiesInsideTheBodysClip) {
  Overlay& o = Overlay::Instance();
  o.highlightPatchId = "muzzleflash";
  o.highlightPatchUntil = 1e9;  // fully opaque
  ImDrawData* data = nullptr;
  for (int i = 0; i < 4; ++i) {
    // Builds its own window in place of the Frame helper, because the clip in question is that of
    // the child the page sits in.
    data = h_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("window", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ImGui::BeginChild("##qv_body", ImVec2(0.0f, 0.0f));
      o.DrawPatchesPage();
      ImGui::EndChild();
      ImGui::End();
    });
  }
  ASSERT_EQ(layout.flashingRow, "muzzleflash");
  ASSERT_NE(data, nullptr);
  // Matches only vertices at full alpha. An ordinary flash starts with an outline of 0.8 and would
  // not be found, which is why the end above is set so far ahead.
  const ImU32 orange = IM_COL32(255, 138, 0, 255);
  int boxVertices = 0;
  for (const ImDrawList* list : data->CmdLists) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      // The vertices are reached through each command's indices, because the clip rectangle
      // belongs to the command; walking the vertex buffer alone would not tell which clip applies.
      // VtxOffset shifts the indices to the command's own part of the buffer.
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const ImDrawVert& v = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(i)])];
        if (v.col != orange) continue;
        ++boxVertices;
        EXPECT_GE(v.pos.x, cmd.ClipRect.x) << "clipped away at the left";
        EXPECT_LE(v.pos.x, cmd.ClipRect.z) << "clipped away at the right";
      }
    }
  }
  // Without a single box vertex the bounds checks above would pass without having checked
  // anything.
  EXPECT_GT(boxVertices, 0);
  o.highlightPatchId.clear();
  o.highlightPatchUntil = 0.0;
}

// ---- Status tooltip ----

TEST(StatusTooltip, BulletsByStatus) {
  EXPECT_EQ(PatchStatusBullets(PatchStatus::kActive, {}, true), std::vector<std::string>{"Status: active"});
  // The label follows the language while the status name stays in English.
  EXPECT_EQ(PatchStatusBullets(PatchStatus::kNotImplemented, {}, false),
            std::vector<std::string>{"Stav: not implemented"});
  const std::vector<std::string> verify = PatchStatusBullets(PatchStatus::kVerifyFailed, {0x8B, 0x0D, 0x00}, true);
  ASSERT_EQ(verify.size(), 3u);
  EXPECT_EQ(verify[0], "Status: verify failed");
  // Bytes are shown as two upper-case hex digits each, so zero is "00". An empty list means that
  // nothing could be read and is named as such.
  EXPECT_EQ(verify[2], "Bytes found: 8B 0D 00");
  EXPECT_EQ(PatchStatusBullets(PatchStatus::kVerifyFailed, {}, true).back(), "Bytes found: unreadable");
  for (const PatchStatus s : {PatchStatus::kFoundPatched, PatchStatus::kRevertFailed, PatchStatus::kInstallFailed,
                              PatchStatus::kWriteFailed}) {
    const std::vector<std::string> b = PatchStatusBullets(s, {}, true);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], std::string("Status: ") + fixes::PatchStatusName(s));
  }
  EXPECT_EQ(PatchStatusBullets(PatchStatus::kFoundPatched, {}, false)[0], "Stav: found patched");
}

class TooltipTest : public PatchesPageTest {
 protected:
  // Hovers the row's checkbox and returns the tooltip's bullets.
  std::vector<std::string> Hover(const char* id) {
    Filter(id);
    Settle();
    // ASSERT cannot be used in a function that returns a value, so the count is an EXPECT and the
    // early return below guards the access to the first checkbox.
    EXPECT_EQ(layout.rows.size(), 1u);
    if (layout.rows.empty()) return {};
    h_.MouseMove(layout.checkboxCentre[0].x, layout.checkboxCentre[0].y);
    // Tooltips open after a short hover delay.
    for (int i = 0; i < 90; ++i) Frame();
    return layout.tooltip;
  }
  void MapSite(const fixes::ByteEdit& edit, const std::vector<uint8_t>& bytes) {
    // Maps from the start of the page and for two pages, so an edit that crosses a page boundary,
    // say 5 bytes at offset 0xFFE, is still wholly mapped.
    mem_.Map(edit.address & ~0xFFFu, 0x2000, test::SimMemory::kReadCode);
    mem_.Poke(edit.address, bytes.data(), bytes.size());
  }
};

TEST_F(TooltipTest, VerifyFailedShowsTheBytesFound) {
  PatchEntry& e = Entry("heap_corruption");
  ASSERT_FALSE(e.edits.empty());
  // Filler of the right length that is meant to equal neither the expected nor the patched bytes,
  // so the fix must refuse to write over it.
  std::vector<uint8_t> other(e.edits[0].expected.size(), 0xCC);
  MapSite(e.edits[0], other);
  EXPECT_FALSE(catalogue_.SetEnabled("heap_corruption", true));
  ASSERT_EQ(e.status.load(), PatchStatus::kVerifyFailed);
  const std::vector<std::string> bullets = Hover("heap_corruption");
  ASSERT_EQ(bullets.size(), 3u);
  EXPECT_EQ(bullets[0], "Status: verify failed");
  std::string hex;
  // The tooltip lists at most 16 bytes, so the expected text stops there as well.
  for (size_t i = 0; i < other.size() && i < 16; ++i) hex += i == 0 ? "CC" : " CC";
  EXPECT_EQ(bullets[2], "Bytes found: " + hex);
}

TEST_F(TooltipTest, FoundPatchedAndRevertFailedAreNamed) {
  PatchEntry& e = Entry("heap_corruption");
  // The site already holds the patched bytes before the fix is switched on, as if something else
  // had applied them.
  MapSite(e.edits[0], e.edits[0].patched);
  catalogue_.SetEnabled("heap_corruption", true);
  ASSERT_EQ(e.status.load(), PatchStatus::kFoundPatched);
  EXPECT_EQ(Hover("heap_corruption").at(0), "Status: found patched");

  g.fpsUninstall = false;
  ASSERT_TRUE(catalogue_.SetEnabled("samp_fps_unlock", true));
  // The call reports the state that results, not success: the uninstall was refused, so the fix is
  // still on.
  EXPECT_TRUE(catalogue_.SetEnabled("samp_fps_unlock", false));  // stays active
  const std::vector<std::string> bullets = Hover("samp_fps_unlock");
  ASSERT_EQ(bullets.size(), 2u);
  EXPECT_EQ(bullets[0], "Status: revert failed");
  EXPECT_EQ(bullets[1], "Switching it off failed - the fix stays active.");
}

// ---- Rows ----

TEST_F(PatchesPageTest, ACheckboxSwitchesTheFixLiveAndAPlannedOneIsLocked) {
  Filter("samp_fps_unlock");
  Settle();
  ASSERT_EQ(layout.rows.size(), 1u);
  Click(layout.checkboxCentre[0]);
  EXPECT_TRUE(Entry("samp_fps_unlock").applied.load());
  // The key is "patch_" followed by the id, and it is written at the click, not when the page
  // closes.
  EXPECT_EQ(Written("patch_samp_fps_unlock"), "1");
  EXPECT_EQ(PatchRowStatusWord(Entry("samp_fps_unlock"), true).text, std::string("active"));
  EXPECT_TRUE(PatchRowStatusWord(Entry("samp_fps_unlock"), true).green);
  Click(layout.checkboxCentre[0]);
  EXPECT_FALSE(Entry("samp_fps_unlock").applied.load());
  EXPECT_EQ(Written("patch_samp_fps_unlock"), "0");
  EXPECT_STREQ(PatchRowStatusWord(Entry("samp_fps_unlock"), false).text, "vypnuto");

  Filter("keyboard_latency");
  Settle();
  ASSERT_EQ(layout.rows.size(), 1u);
  Click(layout.checkboxCentre[0]);
  // A planned fix has nothing to switch, so the click must not leave a setting behind either.
  EXPECT_EQ(Written("patch_keyboard_latency"), "unset");
  EXPECT_STREQ(PatchRowStatusWord(Entry("keyboard_latency"), true).text, "planned");
}

}  // namespace
}  // namespace qv::overlay
