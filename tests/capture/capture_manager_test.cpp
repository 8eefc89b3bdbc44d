// The capture manager over fakes: the clock, the files (a temporary folder),
// the device, the encoder, the clip writer, the loopback and the toasts.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_fakes.h"
#include "core/settings/config.h"
#include "render/capture/capture_manager.h"
#include "support/fake_os.h"
#include "support/log_capture.h"

namespace qv::render {
namespace {

using test::FakeCaptureDevice;
using test::FakeClipSink;
using test::FakeImageEncoder;
using test::FakeLoopback;
using test::LoopbackPacket;
using test::LoopbackScript;
using test::SinkRecord;

// Any nonzero value will do as long as it differs from 0, which OnPresent treats as "no device".
constexpr uintptr_t kDevice = 0xD3D9;
// The HRESULT E_NOTIMPL. Its high bit is set, so a setup step that returns it counts as failed.
constexpr uint32_t kNotImplemented = 0x80004001u;

class CaptureManagerTest : public ::testing::Test {
 protected:
  CaptureManagerTest() {
    // At 1,000,000 counts per second one count is a microsecond, so the 1000 counts PresentFor
    // adds per step make one millisecond.
    os_.perfFrequency = 1000000;
    os_.perfCounter = 1000000;
    config_.Set("capture_dir", dir_.Path());
    // Sound is off by default so that no loopback thread runs and sink_->audio stays empty. The
    // tests about sound switch it on themselves.
    config_.Set("capture_video_audio", "0");
    // The source alpha is 0 on purpose: the screenshot test can then see that the saved alpha of
    // 255 was set by the capture and not copied.
    dev_.Fill32(0x00302010);  // B 0x10, G 0x20, R 0x30, alpha 0
    deps_.device = &dev_;
    deps_.encoder = &enc_;
    // The lambda reads sink_ when a clip opens, not now. A test may therefore put a new SinkRecord
    // into sink_, and the next writer will report to that one.
    deps_.makeSink = [this] { return std::make_unique<FakeClipSink>(sink_); };
    deps_.makeLoopback = [this] { return std::make_unique<FakeLoopback>(loop_); };
    // Returns a copy of mem_ as it is at the time of the call, so a test can fill mem_ after the
    // manager was built.
    deps_.memSnapshot = [this] { return mem_; };
    deps_.config = &config_;
    // Built last, once every dependency is filled in. A test that changes deps_ later builds and
    // initialises a new manager to have the change used.
    manager_ = std::make_unique<CaptureManager>(deps_);
    manager_->Init();
  }

  // One Present per millisecond of the fake counter.
  void PresentFor(int ms) {
    for (int i = 0; i < ms; ++i) {
      // The counter moves before the Present, so PresentFor(1000) makes 1000 Presents from 1 ms to
      // 1000 ms. A frame at t = 0 needs an OnPresent of its own beforehand. os_.tick is left
      // alone, so no length or retry limit runs out in here.
      os_.perfCounter += 1000;
      manager_->OnPresent(kDevice);
    }
  }
  // The request is only taken up by the next Present, so both calls are needed to get a file.
  void Shot() {
    manager_->RequestScreenshot();
    manager_->OnPresent(kDevice);
  }
  std::string FileText(const std::string& path) {
    std::string bytes;
    // Reads at most 64 bytes, so compare the result only with contents no longer than that. The
    // marker keeps a file that cannot be read apart from one that is empty.
    if (!os_.files.ReadPrefix(path, 64, &bytes)) return "<missing>";
    return bytes;
  }
  // Swaps the four characters of ".mp4" for ".next.mp4": "qv_1.mp4" gives "qv_1.next.mp4". The
  // name must have at least four characters, or the unsigned subtraction wraps round.
  static std::string NextWindow(const std::string& clip) { return clip.substr(0, clip.size() - 4) + ".next.mp4"; }
  // A looping clip of 5 s recorded past its first wrap: the first window is
  // finished as the clip, the next one is being written.
  std::pair<std::string, std::string> LoopIntoItsNextWindow() {
    config_.Set("capture_video_max_sec", "1");  // at least 5
    config_.Set("capture_video_loop", "1");
    manager_->StartRecording();
    PresentFor(100);
    // Copied before the wrap, because afterwards opens.back() is the name of the next window.
    const std::string path = sink_->opens.back(), next = NextWindow(path);
    // The tick alone reaches the limit of 5000 ms. The manager notices it at a Present, which is
    // why PresentFor has to follow.
    os_.tick += 5000;
    PresentFor(100);
    return {path, next};
  }
  size_t ToastsTitled(const std::string& title) const {
    size_t n = 0;
    // The comparison adds 1 or 0, so only toasts whose whole title is equal are counted.
    for (const auto& t : toasts_.seen) n += t.title == title;
    return n;
  }

  test::FakeOs os_;
  // Declared after os_, which it refers to, and before manager_. Members are destroyed in reverse
  // order, so the binding still holds while the manager is being destroyed.
  platform::ScopedOsBinding bind_{os_};
  test::TempFolder dir_;
  test::LogCapture log_;
  test::RecordingToasts toasts_;
  core::Config config_;
  FakeCaptureDevice dev_;
  FakeImageEncoder enc_;
  // Shared with each writer that makeSink creates, so the record can still be read after the
  // manager has closed and dropped the writer.
  std::shared_ptr<SinkRecord> sink_ = std::make_shared<SinkRecord>();
  std::shared_ptr<LoopbackScript> loop_ = std::make_shared<LoopbackScript>();
  core::MemSnapshot mem_;
  CaptureDeps deps_;
  // Keep this the last member: it is then destroyed first, while the config, device and encoder
  // that deps_ points to still exist.
  std::unique_ptr<CaptureManager> manager_;
};

TEST_F(CaptureManagerTest, ScreenshotsOfOneSecondAreNumberedAndOpaque) {
  // The clock stands still between the three shots, so all of them want the same name and the
  // second and third fall back to _2 and _3.
  for (int i = 0; i < 3; ++i) Shot();
  const std::string base = dir_.Path() + "\\qv_20260309_140307";
  ASSERT_EQ(enc_.paths, (std::vector<std::string>{base + ".png", base + "_2.png", base + "_3.png"}));
  EXPECT_FALSE(enc_.images[0].jpeg);
  ASSERT_GE(enc_.pixels[0].size(), 4u);
  // Pixels are stored as B, G, R, A: byte 0 is the blue 0x10, byte 2 the red 0x30, and byte 3 the
  // alpha, raised from 0 to 255.
  EXPECT_EQ(enc_.pixels[0][0], 0x10);
  EXPECT_EQ(enc_.pixels[0][2], 0x30);
  EXPECT_EQ(enc_.pixels[0][3], 255);
  // Rows are tightly packed: 64 pixels of 4 bytes make 256 bytes.
  EXPECT_EQ(enc_.images[0].stride, 64u * 4);
  EXPECT_EQ(manager_->LastCapturePath(), base + "_3.png");
  ASSERT_EQ(toasts_.seen.size(), 3u);
  EXPECT_EQ(toasts_.seen[0].type, ToastType::Success);
  EXPECT_EQ(toasts_.seen[0].title, "Snímek obrazovky");
  EXPECT_EQ(toasts_.seen[0].body, base + ".png");
  EXPECT_EQ(toasts_.seen[0].ms, 4000u);
  EXPECT_EQ(log_.Count("CaptureManager: screenshot saved -> " + base + "_2.png"), 1u);

  // JPEG in capitals: "jpg" with the clamped quality, English title.
  config_.Set("capture_format", "JPEG");
  config_.Set("capture_jpeg_quality", "150");
  config_.Set("overlay_lang", "en");
  Shot();
  // No number this time although it is still the same second: a name is taken only together with
  // its extension, and no .jpg exists yet.
  EXPECT_EQ(enc_.paths.back(), base + ".jpg");
  EXPECT_TRUE(enc_.images.back().jpeg);
  EXPECT_EQ(enc_.images.back().quality, 100);
  EXPECT_EQ(toasts_.seen.back().title, "Screenshot");
}

// The first Present uses the request up. If it stayed pending, each later frame would save another
// file.
TEST_F(CaptureManagerTest, OneRequestSavesOneScreenshotHoweverManyPresentsFollow) {
  manager_->RequestScreenshot();
  manager_->OnPresent(kDevice);
  manager_->OnPresent(kDevice);
  EXPECT_EQ(enc_.paths.size(), 1u);
  EXPECT_EQ(toasts_.seen.size(), 1u);
}

TEST_F(CaptureManagerTest, EncodeFailureGivesNoToastAndNoPath) {
  enc_.result = false;
  Shot();
  EXPECT_EQ(log_.Count("CaptureManager: screenshot encode FAILED"), 1u);
  EXPECT_TRUE(toasts_.seen.empty());
  // A screenshot's path is remembered only once the encoder has succeeded. Clips differ: a failed
  // one does become the last path, as the loop window test below shows.
  EXPECT_EQ(manager_->LastCapturePath(), "");
}

TEST_F(CaptureManagerTest, EveryNameTakenFailsWithoutWriting) {
  const std::string base = dir_.Path() + "\\qv_20260309_140307";
  test::WriteWholeFile(dir_.File("qv_20260309_140307.png"), "old");
  // The plain name plus _2 to _99 makes 99 taken names, and that is where the search for a free
  // one ends.
  for (int n = 2; n <= 99; ++n) test::WriteWholeFile(dir_.File("qv_20260309_140307_" + std::to_string(n) + ".png"), "old");
  Shot();
  EXPECT_TRUE(enc_.paths.empty());
  EXPECT_TRUE(toasts_.seen.empty());
  EXPECT_EQ(log_.Count("every capture name of this second is taken"), 1u);
  // The last candidate still has its old bytes, so running out of names does not end in
  // overwriting one.
  EXPECT_EQ(test::ReadWholeFile(dir_.File("qv_20260309_140307_99.png")), "old");
}

TEST_F(CaptureManagerTest, APathOver260CharactersIsRefusedNotCut) {
  // The folder part alone is already longer than 260 characters, so whatever file name is added,
  // the path cannot fit.
  config_.Set("capture_dir", dir_.Path() + "\\" + std::string(260, 'd'));
  Shot();
  EXPECT_TRUE(enc_.paths.empty());
  EXPECT_EQ(log_.Count("would exceed 260 characters"), 1u);
}

TEST_F(CaptureManagerTest, NestedNonAsciiFolderIsTrimmedMadeAndKept) {
  const std::string folder = dir_.Path() + "\\sn\xC3\xADmky\\\xC5\xBElut\xC3\xA9";
  // Blanks and tabs surround the folder. They have to go before it is used, or they would end up
  // in the created folder's name.
  config_.Set("capture_dir", "  \t" + folder + " \t");
  EXPECT_EQ(manager_->GetCaptureDir(), folder);
  Shot();
  ASSERT_EQ(enc_.paths.size(), 1u);
  EXPECT_EQ(enc_.paths[0], folder + "\\qv_20260309_140307.png");
  EXPECT_EQ(test::ReadWholeFile(platform::NativePath(enc_.paths[0])), "img");
  const auto& ops = os_.files.ops;
  // Both missing levels are made by one request that carries the whole trimmed path.
  EXPECT_NE(std::find(ops.begin(), ops.end(), "mkdirs " + folder), ops.end());
}

TEST_F(CaptureManagerTest, DefaultFolderIsTheDataFoldersCaptures) {
  // A lone blank is trimmed to nothing and so counts as "not set", which selects the default
  // folder.
  config_.Set("capture_dir", " ");
  os_.environment["LOCALAPPDATA"] = "C:\\Users\\p\\AppData\\Local";
  EXPECT_EQ(manager_->GetCaptureDir(), "C:\\Users\\p\\AppData\\Local\\qv-plugin\\captures");
}

TEST_F(CaptureManagerTest, APresentWithNothingDueLeavesTheDeviceAlone) {
  manager_->OnPresent(kDevice);
  // Present runs for each frame of the game, so the idle path must not cost a single device call.
  EXPECT_EQ(dev_.calls, 0);
  manager_->StartRecording();
  manager_->OnPresent(kDevice);  // the first frame is due
  const int afterFirst = dev_.calls;
  EXPECT_GT(afterFirst, 0);
  os_.perfCounter += 1000;  // 1 ms: no frame due at 30 fps
  manager_->OnPresent(kDevice);
  EXPECT_EQ(dev_.calls, afterFirst);
  manager_->OnPresent(0);  // no device: nothing
  EXPECT_EQ(dev_.calls, afterFirst);
}

TEST_F(CaptureManagerTest, UnsupportedFormatIsLoggedOnceThenGrabbingStaysOff) {
  dev_.desc.format = 113;  // a float back buffer
  Shot();
  const int calls = dev_.calls;
  Shot();
  // The first shot found out the format. The second request is dropped before the device is
  // touched, so neither the call count nor the log grows.
  EXPECT_EQ(dev_.calls, calls);
  EXPECT_EQ(log_.Count("CaptureManager: unsupported backbuffer format 113 - capture disabled"), 1u);
  EXPECT_TRUE(enc_.paths.empty());
}

TEST_F(CaptureManagerTest, MultisampledBackBufferIsResolvedFirstAndSurfacesLiveOn) {
  dev_.desc.multiSampleType = 4;
  Shot();
  Shot();
  // Direct3D 9 cannot read a multisampled surface back into system memory, so it is first
  // stretched into a plain render target. The first shot creates the two surfaces, and the second
  // only repeats the stretch and the read.
  EXPECT_EQ(dev_.ops, (std::vector<std::string>{"sysmem", "resolve", "stretch back->resolve", "read resolve->sysmem",
                                                "stretch back->resolve", "read resolve->sysmem"}));
  manager_->DeleteGrab();
  // DeleteGrab gives up both surfaces, the resolve target and the system memory copy. The next
  // shot makes two new ones, hence 2 + 2 = 4 created in total.
  EXPECT_EQ(dev_.released, 2);
  Shot();
  EXPECT_EQ(dev_.created, 4);
}

TEST_F(CaptureManagerTest, RefusalsAreLoggedAtMostEveryTenSeconds) {
  config_.Set("capture_screenshots_enabled", "0");
  EXPECT_FALSE(manager_->ScreenshotsEnabled());
  const char* line = "Capture: screenshot refused - screenshots are turned off in Settings > Screenshots";
  manager_->RequestScreenshot();
  // The first refusal is logged at once. One at 9999 ms is still silent, and the one at exactly
  // 10000 ms is logged again.
  os_.tick += 9999;
  manager_->RequestScreenshot();
  EXPECT_EQ(log_.Count(line), 1u);
  os_.tick += 1;
  manager_->RequestScreenshot();
  EXPECT_EQ(log_.Count(line), 2u);
  manager_->OnPresent(kDevice);
  // A refused request leaves nothing pending, so the next Present has no reason to touch the
  // device.
  EXPECT_EQ(dev_.calls, 0);

  config_.Set("capture_video_enabled", "0");
  manager_->StartRecording();
  EXPECT_FALSE(manager_->IsRecording());
  // The tick has not moved since the last screenshot refusal, yet this line appears: the two kinds
  // of refusal do not hold each other back.
  EXPECT_EQ(log_.Count("Capture: recording refused - video recording is turned off"), 1u);
}

TEST_F(CaptureManagerTest, HotkeysVideoKeyFirst) {
  config_.Set("capture_key", "ctrl + shift + p");
  // Shift is missing here. The modifiers follow the key as ctrl, shift, alt, and they must match
  // the setting exactly.
  EXPECT_FALSE(manager_->HandleHotkey('P', true, false, false));
  EXPECT_TRUE(manager_->HandleHotkey('P', true, true, false));
  // The hotkey only files the request. As with Shot, the picture is taken at the Present.
  manager_->OnPresent(kDevice);
  EXPECT_EQ(enc_.paths.size(), 1u);
  // Both keys alike: the recording toggle wins.
  config_.Set("capture_video_key", "ctrl + shift + p");
  EXPECT_TRUE(manager_->HandleHotkey('P', true, true, false));
  EXPECT_TRUE(manager_->IsRecording());
  config_.Set("capture_video_key", "F13");
  config_.Set("capture_key", "F0");
  // 124 is the virtual key code of F13. The parser knows only F1 to F12, so "F13" and "F0" leave
  // both actions without a key and nothing matches.
  EXPECT_FALSE(manager_->HandleHotkey(124, false, false, false));
  manager_->Shutdown();
  EXPECT_FALSE(manager_->HandleHotkey('P', true, true, false));
}

TEST_F(CaptureManagerTest, ClipPacedAt30FpsOverOneSecond) {
  manager_->StartRecording();
  ASSERT_TRUE(manager_->IsRecording());
  ASSERT_EQ(toasts_.seen.size(), 1u);
  EXPECT_EQ(toasts_.seen[0].title, "Nahrávání");
  EXPECT_EQ(toasts_.seen[0].body, "Nahrávání spuštěno");
  manager_->OnPresent(kDevice);  // frame at t = 0
  PresentFor(1000);
  // One frame at t = 0 plus 30 more. The interval is 33333 counts, and 30 * 33333 = 999990 still
  // fits into the second. This relies on the pacing moving on by whole intervals: if it restarted
  // at each Present, frames would come every 34 ms and only 29 would follow the first.
  EXPECT_EQ(sink_->frames.size(), 31u);
  ASSERT_EQ(sink_->video.size(), 1u);
  EXPECT_EQ(sink_->video[0].width, 64);
  EXPECT_EQ(sink_->video[0].fps, 30);
  EXPECT_EQ(sink_->video[0].bitrate, 8000000);
  // Durations are in units of 100 ns: 10000000 / 30 = 333333.
  EXPECT_EQ(sink_->durations[0], 333333);
  for (size_t i = 1; i < sink_->times.size(); ++i) EXPECT_GT(sink_->times[i], sink_->times[i - 1]);
  EXPECT_EQ(log_.Count("CaptureManager: recording 64x32 @30fps -> " + dir_.Path() + "\\qv_20260309_140307.mp4"), 1u);
  EXPECT_TRUE(sink_->audio.empty());

  manager_->StopRecording();
  EXPECT_EQ(sink_->finalizes, 1);
  EXPECT_EQ(ToastsTitled("Nahrávka uložena"), 1u);
  EXPECT_EQ(log_.Count("CaptureManager: clip saved (1.0s) -> "), 1u);
  EXPECT_EQ(manager_->LastCapturePath(), dir_.Path() + "\\qv_20260309_140307.mp4");
}

TEST_F(CaptureManagerTest, ScaledFramesAreResampledAndBottomUp) {
  config_.Set("capture_video_scale", "50");
  dev_.desc = {64, 32, kGrabFmtX8R8G8B8, 0};
  dev_.Fill32(0);
  for (uint32_t y = 0; y < 32; ++y) dev_.bits[y * dev_.pitch] = uint8_t(y);  // row number in pixel 0's blue
  manager_->StartRecording();
  manager_->OnPresent(kDevice);
  ASSERT_EQ(sink_->frames.size(), 1u);
  EXPECT_EQ(sink_->video[0].width, 32);
  EXPECT_EQ(sink_->video[0].height, 16);
  const std::vector<uint8_t>& f = sink_->frames[0];
  // Halving the height makes nearest-neighbour output row 15 read source row 15 * 2 = 30, not 31.
  EXPECT_EQ(f[0], 30);                  // first written row: the last output row, source row 30
  EXPECT_EQ(f[size_t(15) * 32 * 4], 0);  // last written row: source row 0
}

// Each way a clip's writer can fail to open, and the line it logs.
struct OpenFailure {
  ClipOpen open;
  // HRESULTs for the two steps after a successful open, where 0 lets the step pass. They matter
  // only when open is ClipOpen::Ok.
  uint32_t addVideo, begin;
  const char* line;
};
// In the first two cases no writer comes into being; in the last two one exists and has to be
// closed. The log lines all differ, so each can be counted on its own across a whole loop of
// cases.
const OpenFailure kOpenFailures[] = {
    {ClipOpen::StartupFailed, 0, 0, "CaptureManager: MFStartup failed"},
    {ClipOpen::WriterFailed, 0, 0, "CaptureManager: MFCreateSinkWriterFromURL failed"},
    {ClipOpen::Ok, kNotImplemented, 0, "CaptureManager: SinkWriter setup failed hr=0x80004001"},
    {ClipOpen::Ok, 0, 0x8000FFFFu, "CaptureManager: SinkWriter setup failed hr=0x8000FFFF"},
};

TEST_F(CaptureManagerTest, SetupFailureLeavesNoRecordingNoToastNoFile) {
  sink_->holdsFileIn = &os_.files;  // a delete before the writer is closed fails
  for (const OpenFailure& c : kOpenFailures) {
    sink_->openResult = c.open;
    sink_->addVideoHr = c.addVideo;
    sink_->beginHr = c.begin;
    toasts_.seen.clear();
    manager_->StartRecording();
    manager_->OnPresent(kDevice);
    EXPECT_FALSE(manager_->IsRecording()) << c.line;
    EXPECT_EQ(log_.Count(c.line), 1u) << c.line;
    // The start toast is shown by StartRecording, but the writer is opened only at the first
    // Present. The refusal therefore comes after the toast and adds none of its own.
    EXPECT_EQ(toasts_.seen.size(), 1u) << c.line;  // only "Recording started"
    EXPECT_FALSE(os_.files.Exists(dir_.Path() + "\\qv_20260309_140307.mp4")) << c.line;
    EXPECT_TRUE(sink_->frames.empty());
    EXPECT_EQ(sink_->finalizes, 0);
    // A writer that was created is closed again, whichever step refused.
    EXPECT_EQ(sink_->closes, c.open == ClipOpen::Ok ? 1 : 0) << c.line;
    // The record is shared by all cases and the count would add up. frames and finalizes stay at
    // zero throughout and need no reset.
    sink_->closes = 0;
  }
}

// Only the stop that finds a clip running finalises it. The second StopRecording and the Shutdown
// must not repeat the finalise, the toast or the log line.
TEST_F(CaptureManagerTest, TwoStopPathsFinaliseOnce) {
  manager_->StartRecording();
  PresentFor(100);
  manager_->StopRecording();
  manager_->StopRecording();
  manager_->Shutdown();
  EXPECT_EQ(sink_->finalizes, 1);
  EXPECT_EQ(ToastsTitled("Nahrávka uložena"), 1u);
  EXPECT_EQ(log_.Count("CaptureManager: recording stopped"), 1u);
}

TEST_F(CaptureManagerTest, ShutdownFinalisesAClipInProgress) {
  manager_->StartRecording();
  PresentFor(100);
  // No StopRecording before it: Shutdown itself has to finalise the clip.
  manager_->Shutdown();
  EXPECT_EQ(sink_->finalizes, 1);
  EXPECT_FALSE(manager_->IsRecording());
  EXPECT_FALSE(manager_->IsReady());
}

TEST_F(CaptureManagerTest, FailedVideoWriteStopsAndReportsFailure) {
  sink_->writeVideoHr = kClipOutOfMemory;
  manager_->StartRecording();
  manager_->OnPresent(kDevice);
  EXPECT_FALSE(manager_->IsRecording());
  EXPECT_EQ(sink_->finalizes, 1);  // Finalize itself succeeded
  // The clip counts as failed because a frame could not be written, even though Finalize returned
  // 0. That is also why the log line below shows hr=0x00000000, with 0.0s for no frame accepted.
  EXPECT_EQ(ToastsTitled("Nahrávka se nepovedla"), 1u);
  EXPECT_EQ(log_.Count("CaptureManager: video WriteSample failed hr=0x8007000E (out of memory - lower "
                       "capture_video_max_width, capture_video_scale or capture_video_fps)"),
            1u);
  EXPECT_EQ(log_.Count("CaptureManager: clip FAILED (Finalize hr=0x00000000, 0.0s) -> "), 1u);

  // A dropped frame is neither counted nor logged.
  sink_->writeVideoHr = kClipDropped;
  manager_->StartRecording();
  PresentFor(100);
  EXPECT_TRUE(manager_->IsRecording());
  manager_->StopRecording();
  EXPECT_EQ(log_.Count("CaptureManager: clip saved (0.0s)"), 1u);
}

TEST_F(CaptureManagerTest, TurningVideoOffStopsAtTheNextPresent) {
  manager_->StartRecording();
  PresentFor(50);
  config_.Set("capture_video_enabled", "0");
  // The setting is read again at each Present while a clip runs, so turning it off needs no stop
  // call and the clip is still finalised.
  manager_->OnPresent(kDevice);
  EXPECT_FALSE(manager_->IsRecording());
  EXPECT_EQ(sink_->finalizes, 1);
  EXPECT_EQ(log_.Count("Capture: video recording was turned off - stopping the clip in progress"), 1u);
}

TEST_F(CaptureManagerTest, MaxLengthStopsOrLoopsIntoTheSameFile) {
  config_.Set("capture_video_max_sec", "1");  // at least 5
  manager_->StartRecording();
  PresentFor(100);
  // The setting of 1 is raised to 5 seconds. At 4999 ms the clip still runs, and the single
  // millisecond added below ends it.
  os_.tick += 4999;
  PresentFor(100);
  EXPECT_TRUE(manager_->IsRecording());
  os_.tick += 1;
  PresentFor(100);
  EXPECT_FALSE(manager_->IsRecording());
  EXPECT_EQ(log_.Count("CaptureManager: max recording length reached - stopping"), 1u);

  config_.Set("capture_video_loop", "1");
  manager_->StartRecording();
  PresentFor(100);
  const std::string path = sink_->opens.back();
  const std::string next = NextWindow(path);
  for (int wrap = 0; wrap < 2; ++wrap) {
    os_.tick += 5000;
    PresentFor(100);
    EXPECT_TRUE(manager_->IsRecording());
    // The window just finished is whole while the next one is written.
    EXPECT_EQ(FileText(path), test::FakeClipSink::kFinalBytes) << wrap;
  }
  ASSERT_EQ(sink_->opens.size(), 4u);
  EXPECT_EQ(sink_->opens[2], next);
  // The same .next name serves both wraps: each finished window replaces the clip and so frees the
  // name for the following one.
  EXPECT_EQ(sink_->opens[3], next);
  EXPECT_NE(sink_->opens[0], path);
  manager_->StopRecording();
  EXPECT_EQ(FileText(path), test::FakeClipSink::kFinalBytes);
  // Stopping finalises the last window too and moves it over the clip, so no .next file is left
  // beside it.
  EXPECT_FALSE(os_.files.Exists(next));
  EXPECT_EQ(manager_->LastCapturePath(), path);
  // One for the clip without a loop, one for each of the two wraps, and one for the final stop.
  EXPECT_EQ(ToastsTitled("Nahrávka uložena"), 4u);
  EXPECT_EQ(log_.Count("re-opened as the SAME file '" + path + "'"), 2u);
}

TEST_F(CaptureManagerTest, AManualClipAfterALoopWrapGetsANameOfItsOwn) {
  config_.Set("capture_video_max_sec", "1");
  config_.Set("capture_video_loop", "1");
  manager_->StartRecording();
  PresentFor(100);
  os_.tick += 5000;
  PresentFor(100);  // wraps: the same file again
  manager_->StopRecording();
  ASSERT_EQ(sink_->opens.size(), 2u);
  ASSERT_EQ(sink_->opens[1], NextWindow(sink_->opens[0]));
  manager_->StartRecording();
  PresentFor(100);
  manager_->StopRecording();
  ASSERT_EQ(sink_->opens.size(), 3u);
  // The loop keeps its name only while it runs. Once stopped, a new recording must pick a fresh
  // name, or it would overwrite the saved loop.
  EXPECT_NE(sink_->opens[2], sink_->opens[0]);
}

TEST_F(CaptureManagerTest, AFailedReopenAtALoopWrapKeepsTheFinishedClip) {
  config_.Set("capture_video_max_sec", "1");
  config_.Set("capture_video_loop", "1");
  sink_->holdsFileIn = &os_.files;
  for (const OpenFailure& c : kOpenFailures) {
    // A fresh record clears the refusal set by the case before, so the first window opens
    // normally. It also brings opens back to zero, which the check for 2 relies on.
    sink_ = std::make_shared<SinkRecord>();
    sink_->holdsFileIn = &os_.files;
    os_.tick += 1000;  // a new second, a new name
    manager_->StartRecording();
    PresentFor(100);
    ASSERT_TRUE(manager_->IsRecording()) << c.line;
    const std::string path = sink_->opens.back();
    // Set only after the first window has opened, so that it hits the reopening at the wrap and
    // nothing earlier.
    sink_->openResult = c.open;
    sink_->addVideoHr = c.addVideo;
    sink_->beginHr = c.begin;
    os_.tick += 5000;
    PresentFor(100);  // the clip is finalised, its next window refused
    ASSERT_EQ(sink_->opens.size(), 2u) << c.line;
    EXPECT_EQ(sink_->opens[1], NextWindow(path)) << c.line;
    EXPECT_EQ(log_.Count(c.line), 1u) << c.line;
    EXPECT_FALSE(manager_->IsRecording()) << c.line;
    // This holds because the new window is opened as .next: the refusal and its clean-up touch
    // only that name, not the finished clip.
    EXPECT_EQ(FileText(path), test::FakeClipSink::kFinalBytes) << c.line;
    EXPECT_FALSE(os_.files.Exists(NextWindow(path))) << c.line;
  }
}

// A loop's window that fails is reported under its own name: the player is
// pointed at the broken file, while the finished clip beside it stays whole.
TEST_F(CaptureManagerTest, AFailedLoopWindowIsReportedUnderItsOwnName) {
  const auto [path, next] = LoopIntoItsNextWindow();
  ASSERT_EQ(sink_->opens.back(), next);
  // Set after the first window was finalised, so only the window now being written fails.
  sink_->finalizeHr = 0x80004005u;
  manager_->StopRecording();
  EXPECT_EQ(FileText(path), test::FakeClipSink::kFinalBytes);
  // The fake writes its final bytes even when Finalize reports an error. That the file is still
  // here shows that a failed window is not moved over the good clip.
  EXPECT_EQ(FileText(next), test::FakeClipSink::kFinalBytes);
  std::vector<std::string> failed;
  for (const std::string& m : log_.Messages())
    if (m.find("CaptureManager: clip FAILED (Finalize hr=0x80004005, ") != std::string::npos) failed.push_back(m);
  ASSERT_EQ(failed.size(), 1u);
  // Compares the very end of the line, where 4 is the length of " -> ". A search for next anywhere
  // in the line would also accept a line that ends in another path.
  EXPECT_EQ(failed[0].substr(failed[0].size() - next.size() - 4), " -> " + next) << failed[0];
  ASSERT_FALSE(toasts_.seen.empty());
  EXPECT_EQ(toasts_.seen.back().title, "Nahrávka se nepovedla");
  EXPECT_EQ(toasts_.seen.back().body, next);
  EXPECT_EQ(manager_->LastCapturePath(), next);
}

// File steps still waiting when the plug-in shuts down are tried once more
// and, when refused, said: nothing is left behind without a line.
TEST_F(CaptureManagerTest, ShutdownSaysWhichFileStepsItLeavesUndone) {
  const auto [path, next] = LoopIntoItsNextWindow();
  // Leaves the first waiting step behind: the replace from this name is refused until the entry is
  // removed.
  os_.files.replaceFromFails[next] = 32;  // the window cannot replace the clip
  manager_->StopRecording();
  ASSERT_TRUE(os_.files.Exists(next));

  config_.Set("capture_video_loop", "0");
  sink_->holdsFileIn = &os_.files;
  // Leaves the second waiting step behind: the delete of the refused clip's file fails for far
  // longer than the test runs.
  sink_->refusedDeletesAfterClose = 1000000;
  sink_->addVideoHr = kNotImplemented;
  os_.tick += 1000;
  manager_->StartRecording();
  manager_->OnPresent(kDevice);
  const std::string refused = sink_->opens.back();
  ASSERT_TRUE(os_.files.Exists(refused));
  // Both steps are still being retried quietly at this point. Only giving up is worth a line.
  EXPECT_EQ(log_.Count("could not be deleted"), 0u);
  EXPECT_EQ(log_.Count("could not replace"), 0u);

  os_.tick += 100;  // well inside the retry time
  manager_->Shutdown();
  EXPECT_EQ(log_.Count("CaptureManager: the refused clip's file '" + refused + "' could not be deleted - it stays"),
            1u);
  EXPECT_EQ(log_.Count("CaptureManager: the loop's new window stays as '" + next + "' - it could not replace '" +
                       path + "'"),
            1u);
}

// Without a video writer on the system the capture says so once at start-up,
// refuses every recording without a toast and still takes screenshots.
TEST_F(CaptureManagerTest, WithoutAVideoWriterRecordingIsRefusedAndScreenshotsWork) {
  deps_.videoAvailable = [] { return false; };
  // The fixture's manager was initialised with a system that has a writer, so a new one has to go
  // through Init to ask videoAvailable.
  manager_ = std::make_unique<CaptureManager>(deps_);
  manager_->Init();
  manager_->StartRecording();
  PresentFor(10);
  manager_->ToggleRecording();
  PresentFor(10);
  EXPECT_FALSE(manager_->IsRecording());
  EXPECT_TRUE(sink_->opens.empty());
  EXPECT_EQ(ToastsTitled("Nahrávání"), 0u);
  // Said once at Init, not at each refused attempt, although both StartRecording and
  // ToggleRecording were tried.
  EXPECT_EQ(log_.Count("CaptureManager: Media Foundation unavailable on this system - video recording disabled, "
                       "screenshots still work"),
            1u);
  EXPECT_EQ(log_.Count("recording started"), 0u);
  Shot();
  EXPECT_EQ(enc_.paths.size(), 1u);

  // A system that has one records as before.
  deps_.videoAvailable = [] { return true; };
  manager_ = std::make_unique<CaptureManager>(deps_);
  manager_->Init();
  manager_->StartRecording();
  PresentFor(10);
  EXPECT_TRUE(manager_->IsRecording());
  EXPECT_EQ(sink_->opens.size(), 1u);
  manager_->StopRecording();
  // Still the one line from the first manager: the second, which has a writer, added none.
  EXPECT_EQ(log_.Count("unavailable on this system"), 1u);
}

TEST_F(CaptureManagerTest, ARefusedClipsFileHeldAfterTheCloseIsDeletedAtALaterPresent) {
  sink_->holdsFileIn = &os_.files;
  sink_->refusedDeletesAfterClose = 3;
  sink_->addVideoHr = kNotImplemented;
  manager_->StartRecording();
  manager_->OnPresent(kDevice);
  ASSERT_FALSE(manager_->IsRecording());
  const std::string path = sink_->opens.back();
  EXPECT_TRUE(os_.files.Exists(path));  // still held
  // The refused deletes are tried again at each Present, without the tick having to move. After
  // three more Presents the fake's three refusals are used up and the file goes.
  for (int i = 0; i < 3; ++i) manager_->OnPresent(kDevice);
  EXPECT_FALSE(os_.files.Exists(path));
  // The system writer can also make its file only after it was shut down.
  ASSERT_TRUE(os_.files.WriteDurable(path, "", 0));
  manager_->OnPresent(kDevice);
  EXPECT_FALSE(os_.files.Exists(path)) << "a file the writer made after the refusal stays";
  EXPECT_EQ(log_.Count("could not be deleted"), 0u);

  // A hold that outlasts the retries is given up once, with a line.
  sink_->refusedDeletesAfterClose = 1000000;
  os_.tick += 1000;
  manager_->StartRecording();
  manager_->OnPresent(kDevice);
  const std::string held = sink_->opens.back();
  // The retries last 10000 ms from the refusal: silent at 9999, given up with a line at 10000.
  os_.tick += 9999;
  manager_->OnPresent(kDevice);
  EXPECT_EQ(log_.Count("could not be deleted"), 0u);
  os_.tick += 1;
  manager_->OnPresent(kDevice);
  // A second Present after giving up, to show that the line is not repeated.
  manager_->OnPresent(kDevice);
  EXPECT_EQ(log_.Count("CaptureManager: the refused clip's file '" + held + "' could not be deleted - it stays"), 1u);
  // The list of file operations serves as the measure: if it does not grow over a Present, the
  // name is no longer being tried.
  const size_t deletes = os_.files.ops.size();
  manager_->OnPresent(kDevice);
  EXPECT_EQ(os_.files.ops.size(), deletes);  // no more tries
}

TEST_F(CaptureManagerTest, ALoopWindowThatCannotYetReplaceTheClipMovesAtALaterPresent) {
  const auto [path, next] = LoopIntoItsNextWindow();
  os_.files.replaceFromFails[next] = 32;  // still held by the writer
  os_.tick += 5000;
  PresentFor(100);  // it is finalised but cannot move yet; the third window opens
  EXPECT_EQ(FileText(path), test::FakeClipSink::kFinalBytes);
  ASSERT_EQ(sink_->opens.size(), 3u);
  // The third window never writes over the one waiting to move.
  EXPECT_NE(sink_->opens[2], next);
  EXPECT_NE(sink_->opens[2], path);
  EXPECT_TRUE(os_.files.Exists(next));
  os_.files.replaceFromFails.clear();
  PresentFor(1);
  // All finished windows hold the same bytes here, so the contents cannot tell which one lies
  // under path. The move shows by next being gone.
  EXPECT_FALSE(os_.files.Exists(next));
  EXPECT_EQ(FileText(path), test::FakeClipSink::kFinalBytes);
  manager_->StopRecording();
  // The third window was opened under a name of its own, and after the stop it is found whole
  // under that name.
  EXPECT_EQ(FileText(sink_->opens[2]), test::FakeClipSink::kFinalBytes);
}

TEST_F(CaptureManagerTest, LowAddressSpaceWarnsAndRecordingGoesOn) {
  mem_.walkOk = true;
  // 200 * 1024 * 1024 bytes, which the warning reports as 200 MB. It is only a warning: the clip
  // still opens.
  mem_.largestFreeBlock = 200ull * 1024 * 1024;
  config_.Set("capture_video_max_width", "640");
  dev_.desc = {1280, 720, kGrabFmtX8R8G8B8, 0};
  dev_.Fill32(0);
  manager_->StartRecording();
  manager_->OnPresent(kDevice);
  EXPECT_TRUE(manager_->IsRecording());
  EXPECT_EQ(log_.Count("CaptureManager: only 200 MB of contiguous address space is free"), 1u);
  // The width is capped at 640 and the height follows in proportion: 720 * 640 / 1280 = 360.
  EXPECT_EQ(log_.Count("CaptureManager: encoding at 640x360 instead of 1280x720"), 1u);
}

// The mix at 96 kHz is converted to the declared 48 kHz; time comes from the frames.
TEST_F(CaptureManagerTest, LoopbackThreadFeedsTheAudioStream) {
  config_.Set("capture_video_audio", "1");
  config_.Set("capture_audio_bitrate", "1000000");
  loop_->mix = {96000, 2, 16, false};
  for (int p = 0; p < 3; ++p) {
    LoopbackPacket packet;
    // 960 frames at 96 kHz last 10 ms. Each is 4 bytes: two channels of 16 bits.
    packet.frames = 960;
    packet.bytes.assign(960 * 4, 0);
    // Sets the low byte of the left sample; its high byte stays 0, so the little-endian value is
    // 100.
    for (int i = 0; i < 960; ++i) packet.bytes[i * 4] = 100;  // left 100, right 0
    packet.silent = p == 1;
    loop_->packets.push_back(packet);
  }
  // Taken before the recording starts, because the thread may fulfil the promise at any time after
  // that.
  auto drained = loop_->stopped.get_future();
  manager_->StartRecording();
  manager_->OnPresent(kDevice);
  drained.wait();  // every packet taken; the thread ends by itself
  // The join has to come before the checks: until then the thread may still be writing to the
  // audio lists read below.
  manager_->StopRecording();  // joins the thread
  ASSERT_EQ(sink_->audio.size(), 1u);
  EXPECT_EQ(sink_->audio[0].sampleRate, 48000);
  EXPECT_EQ(sink_->audio[0].channels, 2);
  // The requested 1000000 is above the range and is cut to its upper end.
  EXPECT_EQ(sink_->audio[0].bitrate, 320000);
  EXPECT_EQ(loop_->stops, 1);
  ASSERT_EQ(sink_->audioTimes.size(), 3u);
  EXPECT_EQ(sink_->audioTimes[0], 0);
  size_t total = sink_->audioSamples.size() / 2;
  // Three packets of 960 frames at half the rate: 2880 / 2 = 1440. The silent packet keeps its
  // share; leaving it out would give about 960 and shift the sound after it.
  EXPECT_NEAR(double(total), 1440.0, 2.0);
  EXPECT_EQ(sink_->audioSamples[0], 100);
  EXPECT_EQ(sink_->audioSamples[1], 0);
  EXPECT_EQ(log_.Count("CaptureManager: audio 48000 Hz 2ch AAC @320 kbps (system mix)"), 1u);
}

TEST_F(CaptureManagerTest, AudioFailuresLeaveAVideoClip) {
  config_.Set("capture_video_audio", "1");
  // The refusal comes after the audio stream was declared, so the clip has a stream without
  // samples. With queryOk false below, no stream is declared at all.
  loop_->start = LoopbackStart::Refused;
  manager_->StartRecording();
  manager_->OnPresent(kDevice);
  manager_->StopRecording();
  EXPECT_EQ(log_.Count("CaptureManager: loopback capture refused - the clip will be silent"), 1u);
  EXPECT_TRUE(sink_->audioTimes.empty());
  EXPECT_EQ(ToastsTitled("Nahrávka uložena"), 1u);

  loop_->queryOk = false;
  manager_->StartRecording();
  manager_->OnPresent(kDevice);
  EXPECT_EQ(log_.Count("CaptureManager: audio unavailable - recording video only"), 1u);
  // The one entry comes from the first clip.
  EXPECT_EQ(sink_->audio.size(), 1u);  // no second audio stream declared
  manager_->StopRecording();
}

// Reports the shell call through a promise, so that the test can wait for the thread that makes
// it. A promise takes one value only, so one object serves one successful OpenFolder.
class ShellOs : public test::FakeOs {
 public:
  std::shared_ptr<std::promise<std::string>> reached = std::make_shared<std::promise<std::string>>();
  bool ShellOpen(const std::string& target) override {
    // set_value wakes the test, which may then end and destroy this object while the call is still
    // returning. The local copy keeps the promise alive until then.
    auto keep = reached;
    keep->set_value(target);
    return true;
  }
};

TEST(CaptureOpenFolder, TheThreadReachesTheShellWithTheFolder) {
  ShellOs os;
  platform::ScopedOsBinding bind(os);
  test::TempFolder dir;
  core::Config config;
  config.Set("capture_dir", dir.Path() + "\\sub");
  // Opening the folder needs only the config here: no device, no encoder and no Init.
  CaptureDeps deps;
  deps.config = &config;
  CaptureManager manager(deps);
  auto reached = os.reached->get_future();
  ASSERT_TRUE(manager.OpenFolder());
  // Blocks until the thread has called the shell, so the check below runs after the folder was
  // made.
  EXPECT_EQ(reached.get(), dir.Path() + "\\sub");
  EXPECT_TRUE(os.files.Exists(dir.Path() + "\\sub"));

  os.failStartThread = true;
  EXPECT_FALSE(manager.OpenFolder());  // the copy is freed (the leak check would tell)
}

TEST(CaptureOpenFolder, FakeOsRecordsAndScriptsTheShellCall) {
  test::FakeOs os;
  // Even a call scripted to fail is recorded, so a test can check both the target and how a
  // failure is handled.
  os.shellOpenResult = false;
  EXPECT_FALSE(os.ShellOpen("https://example.invalid/"));
  EXPECT_EQ(os.shellOpens, (std::vector<std::string>{"https://example.invalid/"}));
}

}  // namespace
}  // namespace qv::render
