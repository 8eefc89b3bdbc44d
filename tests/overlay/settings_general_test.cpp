// The Settings page frame and its General sub-tab on the headless harness:
// the memory read-out's thresholds, the streaming warning's limit, the budget
// slider that follows a drag live but writes its key once, "Stock", and the
// toggle key's reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "core/memwatch/mem_watch.h"
#include "core/settings/config.h"
#include "fixes/streaming/streaming_budget.h"
#include "overlay/overlay.h"
#include "overlay/window/window_body_layout.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/settings_general.h"
#include "imgui_internal.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"

// One program holds every sub-tab's tests, built as one unit: a namespace of its own.
namespace qv::overlay::general_subtab {
namespace {

// Both addresses lie inside the two pages that SetUp maps, 0x8A5000 and 0x8E4000. An address moved
// to another page needs its own Map call there.
constexpr uint32_t kBudgetAddr = 0x8A5A80, kUsedAddr = 0x8E4CB4;
constexpr uint64_t kMb = 1048576;

// Member order matters, since members are destroyed in reverse: mem_ must exist before bind_ takes
// it and outlive it. The Overlay is a single shared instance that holds a pointer to config_, so
// TearDown detaches it before the members go.
class GeneralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Load("");
    OverlayEnglish = true;
    UiScale = 1.0f;
    mem_.Map(0x8A5000, 0x1000);
    mem_.Map(0x8E4000, 0x1000);
    // 25600000 bytes is 24.4 MB, so the stock budget reads as 24 once shifted down to whole
    // megabytes.
    mem_.PokeValue<uint32_t>(kBudgetAddr, 25600000);
    mem_.PokeValue<uint32_t>(kUsedAddr, 12u << 20);
  }
  void TearDown() override {
    Overlay::Instance().input = InputFlags{};
    Overlay::Instance().SetDeps(OverlayDeps{});
    std::remove(ini_.c_str());
  }
  // Replaces the whole ini file and reads it back, so a test may call this again to start from
  // other stored keys. An empty text leaves no key stored.
  void Load(const std::string& text) {
    std::ofstream(ini_, std::ios::binary | std::ios::trunc) << text;
    ASSERT_TRUE(config_.Load(ini_));
    Overlay::Instance().SetDeps(OverlayDeps{nullptr, nullptr, &config_, nullptr});
  }
  // The window has a fixed place and size, so an item's rectangle from one frame is still a valid
  // mouse target in the next. Input queued on h_ beforehand takes effect in the frame drawn here.
  void Frame(const std::function<void()>& body) {
    h_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
    });
  }
  // The fallback "unset" tells a key that was never written from one stored as "0".
  std::string Stored(const char* key) { return config_.GetString(key, "unset"); }
  uint32_t BudgetMb() { return mem_.PeekValue<uint32_t>(kBudgetAddr) >> 20; }

  test::SimMemory mem_;
  test::ScopedMemBinding bind_{mem_};
  test::LogCapture log_;
  test::ImGuiHarness h_;
  core::Config config_;
  // TMPDIR is used if set and not empty; the null test comes before the dereference. The process
  // id keeps test programs running side by side from sharing one file.
  std::string ini_ = std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/qv-settings-general-" + std::to_string(::getpid()) + ".ini";
};

core::MemSnapshot Snap(bool walkOk, bool laa, uint64_t freeBytes, uint64_t privateBytes = 300 * kMb) {
  core::MemSnapshot s;
  s.walkOk = walkOk;
  s.largeAddressAware = laa;
  s.largestFreeBlock = freeBytes;
  s.privateBytes = privateBytes;
  return s;
}

TEST(GeneralMemory, TheFreeBlockTurnsAmberWithItsNoteJustBelow192Megabytes) {
  // 191.9 MB is not a whole number of bytes and the cast drops the fraction, hence the tolerance
  // on freeMb below. Exactly 192 MB is no longer low.
  const MemoryReadout low = MemoryReadoutOf(Snap(true, true, static_cast<uint64_t>(191.9 * kMb)));
  EXPECT_TRUE(low.measured);
  EXPECT_TRUE(low.lowFree);
  EXPECT_NEAR(low.freeMb, 191.9, 0.001);
  const MemoryReadout enough = MemoryReadoutOf(Snap(true, true, 192 * kMb, 640 * kMb));
  EXPECT_FALSE(enough.lowFree);
  EXPECT_DOUBLE_EQ(enough.freeMb, 192.0);
  EXPECT_DOUBLE_EQ(enough.usedMb, 640.0);
  EXPECT_FALSE(enough.noLaa);
}

TEST(GeneralMemory, AFailedWalkShowsNothingMeasuredAndNoAddressSpaceNotes) {
  // 10 MB free and no large-address flag would each raise a note after a good walk, so the false
  // results come from the failed walk alone.
  const MemoryReadout r = MemoryReadoutOf(Snap(false, false, 10 * kMb));
  EXPECT_FALSE(r.measured);
  EXPECT_FALSE(r.lowFree);
  EXPECT_FALSE(r.noLaa);
}

TEST(GeneralMemory, TheStreamingWarningStartsAt1024OnlyForAMeasuredGameWithoutLaa) {
  struct Case {
    bool walkOk, laa;
    int limit;
  };
  // The lower limit needs both a good walk and a missing flag. A failed walk gives 2048 even with
  // the flag false, since nothing was really measured.
  for (const Case c : {Case{true, false, 1024}, Case{true, true, 2048}, Case{false, false, 2048},
                       Case{false, true, 2048}}) {
    SCOPED_TRACE(::testing::Message() << c.walkOk << c.laa);
    EXPECT_EQ(StreamingWarnLimitMb(MemoryReadoutOf(Snap(c.walkOk, c.laa, 900 * kMb))), c.limit);
  }
}

TEST_F(GeneralTest, ADragMovesTheBudgetLiveButWritesAndLogsOnceAtRelease) {
  fixes::Streaming streaming;
  ASSERT_TRUE(streaming.Probe());
  PendingSlider pending;
  SliderStep step = SliderStep::Idle;
  ImVec2 min, max;
  // The rectangle is read right after the slider, while it is still the last item. The first frame
  // runs without input just to learn where the slider is.
  auto body = [&] {
    ImGui::SetNextItemWidth(400);
    step = DrawStreamingSlider(streaming, &pending);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  Frame(body);
  EXPECT_EQ(pending.value, 24);  // the stock budget, shown as it is
  const float y = (min.y + max.y) / 2;
  // The mouse moves, presses and releases in frames of their own, so ImGui sees the slider hovered
  // before the button goes down.
  h_.MouseMove(min.x + 10, y);
  Frame(body);
  h_.MouseButton(0, true);
  Frame(body);
  std::vector<uint32_t> seen;
  for (const float x : {min.x + 200, max.x - 60, max.x - 5}) {
    h_.MouseMove(x, y);
    Frame(body);
    seen.push_back(BudgetMb());
    EXPECT_EQ(static_cast<int>(BudgetMb()), pending.value);  // live, while dragging
  }
  EXPECT_LT(seen.front(), seen.back());
  // Three frames of dragging have changed the budget in game memory, yet nothing is stored or
  // logged while the button is held.
  EXPECT_EQ(Stored("streaming_memory_mb"), "unset");
  EXPECT_EQ(log_.Count("Streaming: ms_memoryAvailable set to"), 0u);
  h_.MouseButton(0, false);
  Frame(body);
  EXPECT_EQ(step, SliderStep::Released);
  EXPECT_EQ(Stored("streaming_memory_mb"), std::to_string(pending.value));
  EXPECT_EQ(static_cast<int>(BudgetMb()), pending.value);
  EXPECT_EQ(log_.Count("Streaming: ms_memoryAvailable set to"), 1u);
  // A further frame without input proves that the release is handled once and not repeated while
  // the slider rests.
  Frame(body);
  EXPECT_EQ(log_.Count("Streaming: ms_memoryAvailable set to"), 1u);
}

TEST_F(GeneralTest, AFailingBudgetWriteStillStoresTheChosenValueAtRelease) {
  fixes::Streaming streaming;
  ASSERT_TRUE(streaming.Probe());
  // Protected after Probe, so the stock budget has been read and every later write to that page
  // fails. The direct Dragged step that follows must cope with such a failure before the slider is
  // used at all.
  mem_.Protect(0x8A5000, 0x1000, test::SimMemory::kRead);
  ApplyStreamingSliderStep(SliderStep::Dragged, 512, streaming);
  PendingSlider pending;
  ImVec2 min, max;
  auto body = [&] {
    ImGui::SetNextItemWidth(400);
    DrawStreamingSlider(streaming, &pending);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  Frame(body);
  const float y = (min.y + max.y) / 2;
  h_.MouseMove(min.x + 10, y);
  Frame(body);
  h_.MouseButton(0, true);
  Frame(body);
  h_.MouseMove(max.x - 100, y);
  Frame(body);
  // Taken while the button is still down, so the stored key is compared with the value dragged to.
  // Being above 25 proves that the slider really left the stock 24.
  const int chosen = pending.value;
  h_.MouseButton(0, false);
  Frame(body);
  EXPECT_GT(chosen, 25);
  EXPECT_EQ(Stored("streaming_memory_mb"), std::to_string(chosen));
  EXPECT_EQ(BudgetMb(), 24u);  // the game's value is untouched
}

TEST_F(GeneralTest, StockRestoresTheProbedBudgetAndStoresZero) {
  Load("streaming_memory_mb=768\n");
  fixes::Streaming streaming;
  ASSERT_TRUE(streaming.Probe());
  ASSERT_TRUE(streaming.SetBudgetMb(768));
  RestoreStockBudget(streaming);
  // The exact byte count must return. Rebuilding it from the rounded 24 MB would give 25165824
  // instead.
  EXPECT_EQ(mem_.PeekValue<uint32_t>(kBudgetAddr), 25600000u);
  EXPECT_EQ(Stored("streaming_memory_mb"), "0");
}

TEST_F(GeneralTest, ResetStoresAltSEvenWhenItIsTheKeyAlready) {
  Overlay& o = Overlay::Instance();
  struct Case {
    const char* ini;
    Hotkey current;
  };
  // The default key without a stored line, a stored spelling of the same key,
  // and another key.
  for (const Case& c : {Case{"", kDefaultToggleKey}, Case{"overlay_key=alt+s\n", kDefaultToggleKey},
                        Case{"overlay_key=CTRL+F1\n", Hotkey{1, 0, 0, 0x70}}}) {
    SCOPED_TRACE(c.ini);
    Load(c.ini);
    o.input.toggleKey = c.current;
    // A fresh capture per case starts the count at zero, so one message is expected each time
    // round and not a growing total.
    test::LogCapture log;
    ResetToggleKey(o);
    EXPECT_EQ(Stored("overlay_key"), "ALT+S");
    EXPECT_EQ(o.input.toggleKey, kDefaultToggleKey);
    EXPECT_EQ(log.Count("Overlay: toggle key reset to default"), 1u);
  }
}

TEST_F(GeneralTest, ThePageSelectsItsSubTabAndDrawsEveryGeneralCardInBothLanguages) {
  Overlay& o = Overlay::Instance();
  for (const bool english : {true, false}) {
    OverlayEnglish = english;
    // 0, 1 and 5 are valid and stay; 6 and -2 lie outside 0 to 5 and fall back to 0. PageTab and
    // PageSubTab are set to -1 first, so the values checked afterwards must come from the draw
    // itself.
    for (const int stored : {0, 1, 5, 6, -2}) {
      SCOPED_TRACE(::testing::Message() << english << " " << stored);
      o.settingsSubTab = stored;
      PageTab = -1;
      PageSubTab = -1;
      Frame([&] { o.DrawSettingsPage(); });
      const int shown = stored >= 0 && stored < 6 ? stored : 0;
      EXPECT_EQ(o.settingsSubTab, shown);
      EXPECT_EQ(PageTab, 5);
      EXPECT_EQ(PageSubTab, shown);
    }
    // Draws the General sub-tab once more in its waiting-for-a-key state, then clears the flag so
    // the second language starts from the normal view.
    o.input.rebindingToggleKey = true;
    o.settingsSubTab = 0;
    Frame([&] { o.DrawSettingsPage(); });
    o.input.rebindingToggleKey = false;
  }
}

// "Interface language" once sat above its buttons' text line.
TEST_F(GeneralTest, TheLanguageLabelSharesItsButtonsCentreLine) {
  WindowBodyLayout layout;
  // The recorder keeps a pointer to this local, so it must be set back to null before the function
  // returns; later frames would otherwise write to a dead object.
  RecordWindowBodyLayout(&layout);
  Overlay& o = Overlay::Instance();
  o.settingsSubTab = 0;
  Frame([&] { o.DrawSettingsPage(); });
  EXPECT_NEAR(layout.languageLabelCentre.y, layout.languageCentre[0].y, 1.0f);
  EXPECT_NEAR(layout.languageCentre[0].y, layout.languageCentre[1].y, 0.5f);
  RecordWindowBodyLayout(nullptr);
}

TEST_F(GeneralTest, DisplayCheckboxesWriteTheirKeysAndLog) {
  Overlay& o = Overlay::Instance();
  // The Overlay instance is shared between tests, so the flag is set before the click and put back
  // at the end. The expected "1" depends on starting from false.
  o.borderlessFullscreen = false;
  o.settingsSubTab = 0;
  ImVec2 box;
  // The DISPLAY card's first checkbox opens the card; the cards size to
  // their content in the frame after their first.
  Frame([&] { o.DrawSettingsPage(); });
  Frame([&] { o.DrawSettingsPage(); });
  ImGuiWindow* card = nullptr;
  // The card is found by its title inside ImGui's window names, which is why imgui_internal.h is
  // needed.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string(w->Name).find("DISPLAY") != std::string::npos) card = w;
  ASSERT_NE(card, nullptr);
  // The centre of the first checkbox: the card's corner, plus its padding, plus half a frame
  // height, as a checkbox is a square of that height. Another item placed above it in the card
  // would make this click miss.
  box = ImVec2(card->Pos.x + card->WindowPadding.x + ImGui::GetFrameHeight() / 2,
               card->Pos.y + card->WindowPadding.y + ImGui::GetFrameHeight() / 2);
  h_.MouseMove(box.x, box.y);
  Frame([&] { o.DrawSettingsPage(); });
  h_.MouseButton(0, true);
  Frame([&] { o.DrawSettingsPage(); });
  h_.MouseButton(0, false);
  Frame([&] { o.DrawSettingsPage(); });
  EXPECT_TRUE(o.borderlessFullscreen);
  EXPECT_EQ(Stored("borderless_fullscreen"), "1");
  EXPECT_EQ(log_.Count("Overlay: borderless_fullscreen = 1"), 1u);
  o.borderlessFullscreen = false;
}

}  // namespace
}  // namespace qv::overlay::general_subtab
