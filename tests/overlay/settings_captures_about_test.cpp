// The Captures, System and About sub-tabs: the format and bit-rate mappings,
// which action buttons are usable, the hotkey rows, the open-folder hand-off
// to its thread, and the About card's SA:MP build and RakNet rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/settings/config.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/settings_captures.h"
#include "network/rpc/hello_message.h"
#include "overlay/window/settings_system_about.h"
#include "render/capture/capture_manager.h"
#include "samp/pools/samp_pool_tables.h"
#include "samppool/samp_pool_fixture.h"
#include "support/fake_os.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"

namespace qv::overlay::captures_test {
namespace {

TEST(CapturesFormat, OnlyLowerCaseJpgOrJpegShowsJpegAndChoosingJpegWritesJpg) {
  struct Case {
    const char* stored;
    int index;
  };
  for (const Case c : {Case{"png", 0}, Case{"jpg", 1}, Case{"jpeg", 1}, Case{"JPG", 0}, Case{"JPEG", 0},
                       Case{"", 0}, Case{"jpg ", 0}, Case{"bmp", 0}})
    EXPECT_EQ(CaptureFormatIndex(c.stored), c.index) << "'" << c.stored << "'";
  EXPECT_STREQ(CaptureFormatValue(1), "jpg");
  EXPECT_STREQ(CaptureFormatValue(0), "png");
}

TEST(CapturesBitrate, StoredBitsShowAsWholeMegabitsAtLeastOneAndWriteBackTimesAMillion) {
  struct Shown {
    int stored, mbps;
  };
  for (const Shown c : {Shown{500000, 1}, Shown{8000000, 8}, Shown{8999999, 8}, Shown{0, 1}, Shown{-3000000, 1},
                        Shown{40000000, 40}})
    EXPECT_EQ(BitrateShownMbps(c.stored), c.mbps) << c.stored;
  EXPECT_EQ(BitrateToWrite(2), 2000000);
  EXPECT_EQ(BitrateToWrite(40), 40000000);
  EXPECT_EQ(BitrateToWrite(5000), 40000000);  // a typed-in value is held to the range
  EXPECT_EQ(BitrateToWrite(0), 1000000);
}

TEST(CapturesButtons, ScreenshotNeedsPermissionAndStopStaysUsableWhileRecording) {
  struct Case {
    bool screenshots, video, recording;
    bool shotEnabled, recordEnabled;
    const char* label;
  };
  for (const Case c : {
           Case{true, true, false, true, true, "Record video"},
           Case{false, true, false, false, true, "Record video"},
           Case{true, false, false, true, false, "Record video"},
           Case{true, false, true, true, true, "Stop recording"},  // video disallowed mid-clip: Stop still works
           Case{false, false, true, false, true, "Stop recording"},
       }) {
    SCOPED_TRACE(::testing::Message() << c.screenshots << c.video << c.recording);
    const CaptureButtons b = CaptureButtonsOf(c.screenshots, c.video, c.recording);
    EXPECT_EQ(b.screenshotEnabled, c.shotEnabled);
    EXPECT_EQ(b.recordEnabled, c.recordEnabled);
    EXPECT_STREQ(RecordButtonLabel(b, true), c.label);
  }
  EXPECT_STREQ(RecordButtonLabel(CaptureButtonsOf(true, true, true), false), "Zastavit záznam");

  EXPECT_TRUE(StopsRecordingAfterVideoToggle(true, false, true));
  EXPECT_FALSE(StopsRecordingAfterVideoToggle(true, true, true));    // turned back on
  EXPECT_FALSE(StopsRecordingAfterVideoToggle(false, false, true));  // not toggled this frame
  EXPECT_FALSE(StopsRecordingAfterVideoToggle(true, false, false));  // nothing running

  EXPECT_NEAR(RecordingPulseAlpha(0.0), 0.725f, 1e-6f);
  EXPECT_NEAR(RecordingPulseAlpha(M_PI / 8), 1.0f, 1e-6f);
  EXPECT_NEAR(RecordingPulseAlpha(3 * M_PI / 8), 0.45f, 1e-6f);
}

using network::kPoolR1;
using network::kPoolR5;
using network::kPoolUnknown;
using network::SampPoolVersionName;

TEST(AboutRows, SampBuildIsGreenWhenVerifiedAmberWhenUnverifiedAndUnknownWithoutOne) {
  const char* r5 = SampPoolVersionName(kPoolR5);
  struct Case {
    uint8_t build;
    bool unverified;
    const char* name;
    bool english;
    const char* text;
    Tone tone;
  };
  for (const Case c : {
           Case{kPoolR5, true, r5, true, "0.3.7-R5 (unverified offsets)", Tone::kAmber},
           Case{kPoolR5, true, r5, false, "0.3.7-R5 (neověřené offsety)", Tone::kAmber},
           Case{kPoolR5, false, r5, true, "0.3.7-R5", Tone::kGreen},
           Case{kPoolUnknown, false, SampPoolVersionName(kPoolUnknown), true, "unknown", Tone::kAmber},
           Case{kPoolUnknown, true, SampPoolVersionName(kPoolUnknown), false, "nezjištěno", Tone::kAmber},
           Case{kPoolR1, false, "", true, "unknown", Tone::kAmber},
           Case{kPoolR1, false, nullptr, true, "unknown", Tone::kAmber},
       }) {
    const Cell cell = SampClientCell(c.build, c.unverified, c.name, c.english);
    EXPECT_EQ(cell.text, c.text);
    EXPECT_EQ(cell.tone, c.tone) << c.text;
  }
  EXPECT_EQ(RakNetCell(true, true).text, "hooked");
  EXPECT_EQ(RakNetCell(true, true).tone, Tone::kGreen);
  EXPECT_EQ(RakNetCell(false, false).text, "nenapojeno");
  EXPECT_EQ(RakNetCell(false, false).tone, Tone::kAmber);
  EXPECT_EQ(AboutVersionText("1.0.0"), "v1.0.0  (build 1)");
  // The number the hello sends first, not a second constant.
  EXPECT_EQ(AboutProtocolText(), "v" + std::to_string(rpc::BuildHello(0, "", 0)[0]));
  EXPECT_FLOAT_EQ(WordmarkWidthAt(30.0f, 0x1000, 200, 60), 100.0f);
  EXPECT_FLOAT_EQ(WordmarkWidthAt(30.0f, 0, 200, 60), 0.0f);
  EXPECT_FLOAT_EQ(WordmarkWidthAt(30.0f, 0x1000, 200, 0), 0.0f);
  EXPECT_FLOAT_EQ(WordmarkWidthAt(30.0f, 0x1000, 0, 60), 0.0f);
}

// SA:MP pools laid out over simulated memory, the fallback setting "R5".
class AboutSampRow : public test::SampPoolFixture, public ::testing::Test {};

TEST_F(AboutSampRow, AnUnrecognisedSampDllOnAssumedR5OffsetsReadsAmberUnverifiedAndNoneReadsUnknown) {
  test::SimPoolLayout unknown = test::SimPoolLayoutOf(kPoolR5);
  unknown.signature = {0xAA, 0xBB};  // no build's marks
  unknown.headerOffset = 0;
  test::SimSampPools sim(mem_, unknown, true);
  network::SampPool pool(test::ScriptedPoolDeps());
  ASSERT_TRUE(pool.Init(test::SimSampPools::kSampBase, test::SimSampPools::kSampSize));
  const Cell assumed = SampClientCellOf(pool, true);
  EXPECT_EQ(assumed.text, "0.3.7-R5 (unverified offsets)");
  EXPECT_EQ(assumed.tone, Tone::kAmber);

  const Cell known = SampClientCellOf(Start(kPoolR5), true);
  EXPECT_EQ(known.text, "0.3.7-R5");
  EXPECT_EQ(known.tone, Tone::kGreen);

  const network::SampPool none(test::ScriptedPoolDeps());  // no samp.dll seen
  EXPECT_EQ(SampClientCellOf(none, true).text, "unknown");
  EXPECT_EQ(SampClientCellOf(none, false).tone, Tone::kAmber);
}

// The shell call reached from the open-folder thread, counted and handed back.
class CapturesShellOs : public test::FakeOs {
 public:
  std::shared_ptr<std::promise<std::string>> reached = std::make_shared<std::promise<std::string>>();
  std::atomic<int> opens{0};
  bool ShellOpen(const std::string& target) override {
    auto keep = reached;
    ++opens;
    keep->set_value(target);
    return true;
  }
};

class CapturesPage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(ini_, std::ios::binary | std::ios::trunc) << "";
    ASSERT_TRUE(config_.Load(ini_));
    Overlay::Instance().SetDeps(OverlayDeps{nullptr, nullptr, &config_, nullptr});
    Overlay::Instance().input.captureRebindMode = 0;
    OverlayEnglish = true;
    UiScale = 1.0f;
  }
  void TearDown() override {
    Overlay::Instance().input.captureRebindMode = 0;
    Overlay::Instance().SetDeps(OverlayDeps{});
    std::remove(ini_.c_str());
  }
  void Frame(const std::function<void()>& body) {
    h_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 700));
      ImGui::Begin("captures", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
    });
  }
  // Press and release at `at`, a frame for each step.
  void ClickAt(ImVec2 at, const std::function<void()>& body) {
    h_.MouseMove(at.x, at.y);
    Frame(body);
    h_.MouseButton(0, true);
    Frame(body);
    h_.MouseButton(0, false);
    Frame(body);
  }
  std::string Stored(const char* key) { return config_.GetString(key, "unset"); }

  test::LogCapture log_;
  test::ImGuiHarness h_;
  // A case that binds this: config_'s writer reaches the file seam on its own
  // thread, and ~Config waits that write out, so the fake must outlive config_.
  test::FakeOs os_;
  core::Config config_;
  std::string ini_ = std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/qv-captures-" + std::to_string(::getpid()) + ".ini";
};

TEST_F(CapturesPage, WithScreenshotsDisallowedTheHotkeyRowStillRebindsAndResets) {
  config_.Set("capture_screenshots_enabled", "0");
  config_.Set("capture_key", "ctrl+F5");
  ASSERT_FALSE(CaptureButtonsOf(config_.GetBool("capture_screenshots_enabled", true), true, false).screenshotEnabled);
  ImVec2 defaultMin, defaultMax;
  auto row = [&] {
    KeyRebindRow("Screenshot", "capture_key", "F11", 1);
    defaultMin = ImGui::GetItemRectMin();
    defaultMax = ImGui::GetItemRectMax();
  };
  Frame(row);
  ClickAt(ImVec2((defaultMin.x + defaultMax.x) / 2, (defaultMin.y + defaultMax.y) / 2), row);
  EXPECT_EQ(Stored("capture_key"), "F11");
  EXPECT_EQ(Overlay::Instance().input.captureRebindMode, 0);

  // Rebind stands just left of Default (moved with the shorter key text), one item spacing apart.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float rebindWidth = ImGui::CalcTextSize("Rebind").x + 2 * style.FramePadding.x;
  Frame(row);
  ClickAt(ImVec2(defaultMin.x - style.ItemSpacing.x - rebindWidth / 2, (defaultMin.y + defaultMax.y) / 2), row);
  EXPECT_EQ(Overlay::Instance().input.captureRebindMode, 1);
  EXPECT_EQ(Stored("capture_key"), "F11");
  // While waiting for the key the row shows the prompt instead of its buttons.
  ImGuiID defaultId = 0;
  Frame([&] {
    KeyRebindRow("Screenshot", "capture_key", "F11", 1);
    defaultId = ImGui::GetItemID();
  });
  EXPECT_EQ(defaultId, 0u);  // the last item is the prompt text, not a button
}

TEST_F(CapturesPage, OpenFolderCreatesTheNestedFolderAndReachesTheShellOnceFromItsThread) {
  CapturesShellOs os;
  platform::ScopedOsBinding binding{os};
  test::TempFolder dir;
  const std::string folder = dir.Path() + "\\shots\\2026\\march";
  core::Config captureConfig;
  captureConfig.Set("capture_dir", "  " + folder + "\t");
  render::CaptureDeps deps;
  deps.config = &captureConfig;
  render::CaptureManager capture(deps);
  auto reached = os.reached->get_future();

  const CaptureButtons buttons = CaptureButtonsOf(true, true, false);
  ImVec2 min, max;
  auto body = [&] {
    DrawCaptureButtons(capture, buttons);  // Open folder is the row's last button
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  Frame(body);
  const ImVec2 open((min.x + max.x) / 2, (min.y + max.y) / 2);
  ClickAt(open, body);
  ASSERT_EQ(reached.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reached.get(), folder);
  EXPECT_TRUE(os.files.Exists(folder));
  EXPECT_EQ(os.opens.load(), 1);
  EXPECT_EQ(std::count(os.files.ops.begin(), os.files.ops.end(), "mkdirs " + folder), 1);

  // No thread: the folder is not opened, and the copy is freed (the leak check would tell).
  os.failStartThread = true;
  ClickAt(open, body);
  Frame(body);
  EXPECT_EQ(os.opens.load(), 1);
}

TEST_F(CapturesPage, EverySubTabDrawsInBothLanguagesWithItsCardsIndexed) {
  platform::ScopedOsBinding binding{os_};
  Overlay& o = Overlay::Instance();
  struct Case {
    int sub;
    void (Overlay::*draw)();
  };
  config_.Set("capture_format", "jpeg");  // the quality slider shows too
  for (const Case c : {Case{3, &Overlay::DrawSettingsCaptures}, Case{5, &Overlay::DrawSettingsAbout}}) {
    PageTab = 5;
    PageSubTab = c.sub;
    for (const bool english : {true, false}) {
      OverlayEnglish = english;
      for (int i = 0; i < 3; ++i) Frame([&] { (o.*c.draw)(); });
    }
  }
  // System's LOGS card has no row in the search index; only SYSTEM is checked.
  PageSubTab = 4;
  for (const bool english : {true, false}) {
    OverlayEnglish = english;
    Frame([&] { o.DrawSettingsSystem(); });
  }
  EXPECT_EQ(log_.Count("is not in the search index"), log_.Count("card 'LOG"));
  EXPECT_EQ(log_.Count("card 'SYSTEM'"), 0u);
  EXPECT_EQ(Stored("capture_format"), "jpeg");  // drawing alone writes nothing
  PageTab = -1;
  PageSubTab = -1;
}

}  // namespace
}  // namespace qv::overlay::captures_test
