/*
 * Turns presented frames into screenshots and video clips. A screenshot request or a started
 * recording only sets a flag; OnPresent acts on it, grabbing the back buffer once and handing the
 * pixels to the image encoder, the clip writer or both. A clip is set up at its first due frame,
 * because its size comes from the back buffer, and FinalizeClip closes it after joining the audio
 * thread. Video and audio samples share one writer under its mutex. File deletions and
 * replacements that may need more time are queued and retried at later presents.
 */
#include "render/capture/capture_manager.h"

#include <algorithm>
#include <cstring>

#include "core/lifecycle/data_paths.h"
#include "core/log/log.h"
#include "core/settings/config.h"
#include "platform/os_env.h"
#include "render/capture/capture_pixels.h"
#include "render/capture/loopback_convert.h"
#include "render/toast_ops.h"

namespace qv::render {
namespace {

using core::LogF;
using core::kLogInf;
using core::kLogWrn;

constexpr int64_t kHundredNs = 10000000;  // 100-ns units per second
// BeginClip warns when the largest free block is below this, but still tries to record.
constexpr uint64_t kLowAddressSpace = 256ull * 1024 * 1024;
constexpr int kFirstToastMs = 2500, kShotToastMs = 4000, kClipToastMs = 5000;
// The system writer can create its file, or hold it, for a while after it
// is shut down: a refused clip's file is deleted whenever it shows up, and a
// refused move tried again, at each Present for this long.
constexpr uint32_t kFileStepRetryMs = 10000;
// A loop's next window is written beside the finished clip under this ending
// (still .mp4: the writer picks its container by the ending).
constexpr const char* kNextWindowEnding = ".next.mp4";

// A dot counts as an extension only after the last slash: clips\a.mp4 becomes clips\a.next.mp4,
// while my.clips\a keeps its folder name and becomes my.clips\a.next.mp4.
std::string NextWindowPath(const std::string& clipPath) {
  const size_t dot = clipPath.rfind('.');
  const size_t slash = clipPath.find_last_of("\\/");
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? clipPath.substr(0, dot) : clipPath) + kNextWindowEnding;
}

// A failing HRESULT has its top bit set and is negative once signed; success codes other than 0
// pass as success.
bool Failed(uint32_t hr) { return static_cast<int32_t>(hr) < 0; }

// value x scale / divisor without overflowing for a long-running counter.
int64_t ScaleCounter(int64_t value, int64_t scale, int64_t divisor) {
  // At 10 MHz, 3000000000000 ticks (83 hours) times 10000000 would pass the int64 limit. Dividing
  // first gives 300000 * 10000000, and the remainder, always below the divisor, is scaled apart so
  // no precision is lost.
  return value / divisor * scale + value % divisor * scale / divisor;
}

// Clearing the low bit rounds odd sizes down, 541 to 540; anything under 16 becomes 16.
int EvenAtLeast16(int v) { return std::max(v & ~1, 16); }

}  // namespace

ClipSize ComputeClipSize(int backWidth, int backHeight, int scale, int maxWidth) {
  ClipSize c;
  c.width = EvenAtLeast16(backWidth * scale / 100);
  c.height = EvenAtLeast16(backHeight * scale / 100);
  // A cap under 320 counts as no cap. With 1920x1080 at scale 50 the clip is 960x540, and a cap of
  // 640 makes it 640 wide and 540 * 640 / 960 = 360 high.
  if (maxWidth >= 320 && maxWidth < c.width) {
    c.reduced = true;
    c.unreducedWidth = c.width;
    c.unreducedHeight = c.height;
    const int w = maxWidth & ~1;
    // The height must be worked out before the width is overwritten, as it needs the old ratio.
    c.height = EvenAtLeast16(static_cast<int>(int64_t{c.height} * w / c.width));
    c.width = w;
  }
  return c;
}

ClipTime NextVideoTime(int64_t counterNow, int64_t counterStart, int64_t frequency, int64_t lastVideoTime, int fps) {
  ClipTime t;
  // Without a usable counter the time is 0, and the next line still moves each frame past the
  // last.
  t.time = frequency > 0 ? ScaleCounter(counterNow - counterStart, kHundredNs, frequency) : 0;
  // Sample times must rise strictly: if the last was 100 and the clock also gives 100, the frame
  // gets 101.
  if (t.time <= lastVideoTime) t.time = lastVideoTime + 1;
  // A negative last time means no frame has been written yet, so the nominal length is used,
  // 333333 units at 30 fps. Later frames last as long as the gap since the one before.
  t.duration = lastVideoTime < 0 ? kHundredNs / std::max(fps, 1) : t.time - lastVideoTime;
  if (t.duration <= 0) t.duration = 1;
  return t;
}

bool VideoFrameDue(uint64_t nowUs, int fps, uint64_t* lastFrameUs) {
  // The clamp also rules out a division by zero. At 30 fps the interval is 33333 microseconds.
  const uint64_t interval = 1000000u / static_cast<uint64_t>(std::clamp(fps, 1, 60));
  // Zero stands for no frame yet. StartRecording sets it, so the first present of a recording is
  // due at once.
  if (*lastFrameUs == 0) {
    *lastFrameUs = nowUs;
    return true;
  }
  const uint64_t elapsed = nowUs - *lastFrameUs;
  if (elapsed < interval) return false;
  // Stepping by whole intervals keeps the average rate although presents come late: last 100000,
  // now 140000 gives 133333, so the next is due at 166666 and not 173333. After a stall of more
  // than four intervals the count restarts from now, or a burst of catch-up frames would follow.
  if (elapsed > 4 * interval)
    *lastFrameUs = nowUs;
  else
    *lastFrameUs += interval;
  return true;
}

CaptureManager::~CaptureManager() {
  // Destroying a joinable std::thread ends the process, so the thread is stopped and joined here.
  // Shutdown is what finalises a running clip.
  if (clip && clip->audioThread.joinable()) {
    clip->audioRun = false;
    clip->audioThread.join();
  }
}

CaptureSettings CaptureManager::Settings() const {
  return ReadCaptureSettings(deps_.config != nullptr ? *deps_.config : core::Config::Instance());
}

bool CaptureManager::ScreenshotsEnabled() const { return Settings().screenshotsEnabled; }

std::string CaptureManager::GetCaptureDir() const {
  std::string dir = TrimCaptureDir(Settings().dir);
  return dir.empty() ? core::DataPaths::File(core::kCaptureFolderName) : dir;
}

// Returns an empty string when no usable name is found. The reason is logged here, so callers only
// have to check for empty and give up.
std::string CaptureManager::MakeCapturePath(const char* extension) {
  const std::string dir = GetCaptureDir();
  platform::FileSystem& files = platform::Os().Files();
  files.CreateFolderTree(dir);
  const platform::LocalTime t = platform::Os().Now();
  const CaptureStamp stamp{t.year, t.month, t.day, t.hour, t.minute, t.second};
  // A name still watched for a refused clip's file is not handed out again.
  const CapturePathPick pick = PickCapturePath(
      dir, stamp, extension, [&](const std::string& p) { return files.Exists(p) || StepPending(p); });
  if (pick.tooLong)
    LogF(kLogWrn, "CaptureManager: capture path in '%s' would exceed %u characters - nothing written", dir.c_str(),
         static_cast<unsigned>(kMaxCapturePathChars));
  else if (pick.path.empty())
    LogF(kLogWrn, "CaptureManager: every capture name of this second is taken in '%s' - nothing written",
         dir.c_str());
  return pick.path;
}

void CaptureManager::SetLastCapturePath(const std::string& path) {
  std::lock_guard<std::mutex> g(pathMutex);
  lastCapturePath = path;
}

std::string CaptureManager::LastCapturePath() const {
  std::lock_guard<std::mutex> g(pathMutex);
  return lastCapturePath;
}

void CaptureManager::Init() {
  if (ready) return;
  platform::Os().Files().CreateFolderTree(GetCaptureDir());  // a failure shows at the first capture
  // Asked once, at the first Init; with no probe supplied, video counts as available. Screenshots
  // do not depend on it.
  videoOff_ = deps_.videoAvailable && !deps_.videoAvailable();
  ready = true;
  LogF(kLogInf, "CaptureManager: ready");
  if (videoOff_)
    LogF(kLogWrn, "CaptureManager: Media Foundation unavailable on this system - video recording disabled, screenshots "
                  "still work");
}

void CaptureManager::Shutdown() {
  // The exchange lets only one caller see true, so a clip is not finalised twice.
  if (recording.exchange(false)) {
    FinalizeClip();
    LogF(kLogInf, "CaptureManager: recording stopped");
  }
  // Comes after FinalizeClip, which may queue a replacement of its own. No presents follow to
  // retry it, so each step gets one last try.
  RetryFileSteps(true);
  DeleteGrab();
  ready = false;
}

// Destroying the grab releases its surfaces. The resolve target is in the default pool, and a
// device Reset fails while such a surface lives, so this must run before one; the next grab makes
// new surfaces.
void CaptureManager::DeleteGrab() { grab.reset(); }

void CaptureManager::RequestScreenshot() {
  if (ScreenshotsEnabled()) {
    // Several requests before the next present give a single image.
    screenshotPending = true;
  } else if (screenshotRefusal_.ShouldLog(platform::Os().TickCount())) {
    LogF(kLogInf,
         "Capture: screenshot refused - screenshots are turned off in Settings > Screenshots "
         "(capture_screenshots_enabled=0)");
  }
}

// Opens no file: BeginClip does that at the first due frame.
void CaptureManager::StartRecording() {
  const CaptureSettings s = Settings();
  if (!s.videoEnabled) {
    // Each refusal clears the loop's mark, otherwise a recording started by hand later would take
    // over the last clip's name.
    reopenSameFile = false;
    LogF(kLogInf,
         "Capture: recording refused - video recording is turned off in Settings > Screenshots "
         "(capture_video_enabled=0)");
    return;
  }
  // The exchange must stay last: it is reached only when recording is possible, so a refused start
  // does not leave the flag set.
  if (!ready || videoOff_ || recording.exchange(true)) {
    reopenSameFile = false;
    return;
  }
  lastFrameUs = 0;
  PushToast(ToastType::Info, PickLangText(s, "Nahrávání", "Recording"),
            PickLangText(s, "Nahrávání spuštěno", "Recording started"), kFirstToastMs);
  LogF(kLogInf, "CaptureManager: recording started");
}

void CaptureManager::StopRecording() {
  if (recording.exchange(false)) {
    FinalizeClip();
    LogF(kLogInf, "CaptureManager: recording stopped");
  }
}

void CaptureManager::ToggleRecording() {
  if (!recording.load())
    StartRecording();
  else
    StopRecording();
}

bool CaptureManager::HandleHotkey(uint32_t vk, bool ctrl, bool shift, bool alt) {
  if (!ready) return false;
  const CaptureSettings s = Settings();
  // The video key is tested first and wins if both settings name the same key. True tells the
  // caller the key was used.
  if (HotkeyMatches(ParseCaptureHotkey(s.videoKey), vk, ctrl, shift, alt)) {
    ToggleRecording();
    return true;
  }
  if (HotkeyMatches(ParseCaptureHotkey(s.key), vk, ctrl, shift, alt)) {
    RequestScreenshot();
    return true;
  }
  return false;
}

void CaptureManager::OnPresent(uintptr_t device) {
  // Checked before anything else, so turning video off in the settings also ends a running clip.
  if (recording.load() && !Settings().videoEnabled) {
    LogF(kLogInf, "Capture: video recording was turned off - stopping the clip in progress");
    StopRecording();
  }
  if (!ready || device == 0) return;
  if (!fileSteps_.empty()) RetryFileSteps(false);
  // The request is taken here whatever follows, so a failed grab is not repeated at every present.
  const bool shot = screenshotPending.exchange(false);
  const bool rec = recording.load();
  if (!shot && !rec) return;

  const CaptureSettings s = Settings();
  bool frameDue = false;
  if (rec) {
    platform::OsEnv& os = platform::Os();
    const int64_t freq = os.PerfFrequency();
    // Microseconds from the performance counter, or from the millisecond tick when there is no
    // counter.
    const uint64_t nowUs = freq > 0 ? static_cast<uint64_t>(ScaleCounter(os.PerfCounter(), 1000000, freq))
                                    : uint64_t{os.TickCount()} * 1000u;
    frameDue = VideoFrameDue(nowUs, s.Fps(), &lastFrameUs);
  }
  // Reading back makes the CPU wait for the GPU, so presents between due frames leave before it.
  if (!shot && !frameDue) return;
  if (!GrabBackBuffer(device)) return;

  const uint32_t w = grab->width, h = grab->height, stride = w * 4;
  if (shot) SaveScreenshot(s, grab->pixels.data(), w, h, stride);
  if (frameDue) WriteVideoFrame(s, grab->pixels.data(), w, h, stride);
  // A failed write only asks for the stop. It is done here because StopRecording destroys the
  // clip, which WriteVideoFrame still holds by reference.
  if (clip && clip->stopRequested) StopRecording();
}

bool CaptureManager::GrabBackBuffer(uintptr_t device) {
  if (grabOff_ || deps_.device == nullptr) return false;
  if (!grab) grab = std::make_unique<CaptureFrameGrab>();
  uint32_t format = 0;
  // The qualifier is needed, as the member of the same name hides the free function.
  const GrabResult r = render::GrabBackBuffer(*deps_.device, device, *grab, &format);
  if (r == GrabResult::Unsupported) {
    // Later presents return early, so the warning appears once and no further read-back is tried.
    grabOff_ = true;
    LogF(kLogWrn, "CaptureManager: unsupported backbuffer format %u - capture disabled", format);
  }
  return r == GrabResult::Ok;
}

void CaptureManager::SaveScreenshot(const CaptureSettings& s, const uint8_t* pixels, uint32_t width,
                                    uint32_t height, uint32_t stride) {
  const bool jpeg = s.Jpeg();
  const std::string path = MakeCapturePath(jpeg ? "jpg" : "png");
  if (path.empty()) return;
  // Borrows the grab's pixels, which the next grab overwrites.
  const ImageToEncode image{pixels, width, height, stride, jpeg, s.Quality()};
  if (deps_.encoder == nullptr || !deps_.encoder->Encode(path, image)) {
    LogF(kLogWrn, "CaptureManager: screenshot encode FAILED");
    return;
  }
  SetLastCapturePath(path);
  LogF(kLogInf, "CaptureManager: screenshot saved -> %s", path.c_str());
  PushToast(ToastType::Success, PickLangText(s, "Snímek obrazovky", "Screenshot"), path.c_str(), kShotToastMs);
}

// Builds the clip in a local and moves it into the member only once the writer is running. A
// failure therefore leaves no half-made clip, and WriteVideoFrame then ends the recording.
bool CaptureManager::BeginClip(const CaptureSettings& s, int backWidth, int backHeight) {
  if (clip) return true;
  const int fps = s.Fps();
  const ClipSize size = ComputeClipSize(backWidth, backHeight, s.Scale(), s.videoMaxWidth);
  if (size.reduced)
    LogF(kLogInf,
         "CaptureManager: encoding at %dx%d instead of %dx%d - a 32-bit process cannot feed the encoder a frame "
         "that large (capture_video_max_width)",
         size.width, size.height, size.unreducedWidth, size.unreducedHeight);
  if (deps_.memSnapshot) {
    const core::MemSnapshot m = deps_.memSnapshot();
    if (m.walkOk && m.largestFreeBlock < kLowAddressSpace)
      LogF(kLogWrn,
           "CaptureManager: only %.0f MB of contiguous address space is free - recording will likely fail. The "
           "usual cause is streaming_memory_mb set too high (it is a 32-bit process); 256-512 is plenty.",
           static_cast<double>(m.largestFreeBlock) / (1024.0 * 1024.0));
  }

  auto c = std::make_unique<CaptureClip>();
  c->width = size.width;
  c->height = size.height;
  c->fps = fps;
  c->maxSeconds = static_cast<uint32_t>(s.MaxSeconds());
  // A loop's next window keeps the finished clip's name as its path but writes beside it: a.mp4
  // stays while a.next.mp4 grows.
  if (reopenSameFile && !lastClipPath.empty()) {
    c->path = lastClipPath;
    // The finished clip stays whole until the next window is finalised; a
    // window whose name is still waiting on a step gets a clip of its own.
    c->writePath = NextWindowPath(c->path);
    if (StepPending(c->writePath)) c->path = c->writePath = MakeCapturePath("mp4");
  } else {
    c->path = c->writePath = MakeCapturePath("mp4");
  }
  lastClipPath = c->path;
  // The mark holds for one clip only; HandleMaxLength sets it again for the next window.
  reopenSameFile = false;
  if (c->path.empty() || !deps_.makeSink) return false;

  platform::FileSystem& files = platform::Os().Files();
  // A writer that could not be set up leaves no file behind. Its file is new
  // or the loop's next window, never a finished clip.
  auto dropLeftover = [&] {
    // Deletes what is there now and queues a watch as well, since the file can still appear later.
    // An empty target marks the step as a deletion.
    if (files.Exists(c->writePath)) files.Remove(c->writePath);
    QueueFileStep(c->writePath, "");
  };

  c->writer = deps_.makeSink();
  const ClipOpen opened = c->writer ? c->writer->Open(c->writePath) : ClipOpen::StartupFailed;
  if (opened == ClipOpen::StartupFailed) {
    LogF(kLogWrn, "CaptureManager: MFStartup failed");
    return false;
  }
  if (opened == ClipOpen::WriterFailed) {
    LogF(kLogWrn, "CaptureManager: MFCreateSinkWriterFromURL failed");
    dropLeftover();
    return false;
  }
  // A sink writer takes its streams before BeginWriting. A failed audio stream does not touch hr,
  // so the clip goes on with video alone.
  uint32_t hr = c->writer->AddVideoStream({c->width, c->height, fps, s.Bitrate()});
  if (!Failed(hr)) {
    if (s.videoAudio && !AddAudioStream(*c, s.AudioBitrate()))
      LogF(kLogWrn, "CaptureManager: audio unavailable - recording video only");
    hr = c->writer->BeginWriting();
  }
  if (Failed(hr)) {
    // Closed before the leftover is dropped, as a file still held by the writer may refuse
    // deletion.
    c->writer->Close();
    LogF(kLogWrn, "CaptureManager: SinkWriter setup failed hr=0x%08X", hr);
    dropLeftover();
    return false;
  }
  platform::OsEnv& os = platform::Os();
  c->writing = true;
  c->startTick = os.TickCount();
  c->qpcFrequency = os.PerfFrequency();
  // Read after the slow setup, so that the first frame lands near time 0.
  c->qpcStart = os.PerfCounter();
  clip = std::move(c);
  if (clip->audioEnabled) {
    // Must be set before the thread starts, or its loop could see false and end at once.
    clip->audioRun = true;
    // Moving the unique_ptr in FinalizeClip does not move the clip itself, so this pointer stays
    // good until the join.
    CaptureClip* raw = clip.get();
    clip->audioThread = std::thread([raw] { LoopbackThread(raw); });
  }
  LogF(kLogInf, "CaptureManager: recording %dx%d @%dfps -> %s", clip->width, clip->height, fps,
       clip->path.c_str());
  return true;
}

// The clip's rate and channels are fixed here from the mix; where the rates differ, LoopbackThread
// resamples. The source is kept only if the writer accepts the stream, and audioEnabled then makes
// BeginClip start the thread.
bool CaptureManager::AddAudioStream(CaptureClip& c, int bitrate) {
  std::unique_ptr<LoopbackSource> source = deps_.makeLoopback ? deps_.makeLoopback() : nullptr;
  LoopbackMix mix;
  if (!source || !source->QueryMix(&mix)) return false;
  c.sampleRate = ClipSampleRate(mix.sampleRate);
  c.channels = ClipChannels(mix.channels);
  if (Failed(c.writer->AddAudioStream({c.sampleRate, c.channels, bitrate}))) return false;
  c.audioEnabled = true;
  c.loopback = std::move(source);
  LogF(kLogInf, "CaptureManager: audio %d Hz %dch AAC @%d kbps (system mix)", c.sampleRate, c.channels,
       bitrate / 1000);
  return true;
}

void CaptureManager::WriteVideoFrame(const CaptureSettings& s, const uint8_t* pixels, uint32_t width,
                                     uint32_t height, uint32_t stride) {
  if (!recording.load()) return;
  if (!clip && !BeginClip(s, static_cast<int>(width), static_cast<int>(height))) {
    recording = false;
    return;
  }
  CaptureClip& c = *clip;
  if (!c.writing) return;
  if ((platform::Os().TickCount() - c.startTick) / 1000u >= c.maxSeconds) {
    // Destroys the clip that c refers to, so nothing may use c afterwards. This frame is not
    // written; a loop's new clip opens at the next due one.
    HandleMaxLength(s);
    return;
  }
  const uint8_t* source = pixels;
  // The encoder's frame size is fixed when the clip opens, so a scaled clip or a back buffer
  // resized midway is fitted to it. The stride must follow the scaled pixels.
  if (width != static_cast<uint32_t>(c.width) || height != static_cast<uint32_t>(c.height)) {
    ScaleNearest(pixels, width, height, stride, c.width, c.height, &c.scaled);
    source = c.scaled.data();
    stride = static_cast<uint32_t>(c.width) * 4;
  }
  const ClipTime t = NextVideoTime(platform::Os().PerfCounter(), c.qpcStart, c.qpcFrequency, c.lastVideoTime, c.fps);
  uint32_t hr;
  {
    std::lock_guard<std::mutex> g(c.writerMutex);
    hr = c.writer->WriteVideo(source, stride, t.time, t.duration);
  }
  // The last time stays as it was, so the next written frame covers the gap: after 1000000 and a
  // dropped 1333333, a frame at 1666666 lasts 666666.
  if (hr == kClipDropped) return;
  c.lastVideoTime = t.time;
  if (Failed(hr)) {
    if (!c.videoErrorLogged)
      LogF(kLogWrn, "CaptureManager: video WriteSample failed hr=0x%08X%s", hr,
           hr == kClipOutOfMemory
               ? " (out of memory - lower capture_video_max_width, capture_video_scale or capture_video_fps)"
               : " - the clip will be broken");
    c.videoErrorLogged = true;
    // OnPresent stops the clip after this call, and videoErrorLogged makes FinalizeClip report it
    // as failed.
    c.stopRequested = true;
  }
  ++c.framesWritten;
}

void CaptureManager::HandleMaxLength(const CaptureSettings& s) {
  if (!s.videoLoop) {
    LogF(kLogInf, "CaptureManager: max recording length reached - stopping");
    StopRecording();
    return;
  }
  // Logged before StopRecording, which destroys the clip whose path is printed.
  LogF(kLogInf,
       "CaptureManager: max recording length reached - looping: the clip is closed and re-opened as the SAME file "
       "'%s', so the window just recorded is overwritten and only the newest %u s survive",
       clip->path.c_str(), clip->maxSeconds);
  StopRecording();
  // Set after the old clip is closed and before the restart: StartRecording clears it if it
  // refuses, and BeginClip uses it up.
  reopenSameFile = true;
  StartRecording();
}

void CaptureManager::FinalizeClip() {
  // Emptying the member first makes a second call return without doing anything.
  std::unique_ptr<CaptureClip> c = std::move(clip);
  if (!c) return;
  c->audioRun = false;
  // The audio thread writes through the same writer, so it has to be gone before Finalize; after
  // the join no lock is needed.
  if (c->audioThread.joinable()) c->audioThread.join();
  const uint32_t hr = c->writer->Finalize();
  c->writer->Close();
  // Nominal length from the frame count, 90 frames at 30 fps being 3.0 s; used for the log only.
  const double seconds = c->fps != 0 ? static_cast<double>(c->framesWritten) / c->fps : 0.0;
  const CaptureSettings s = Settings();
  // A clip with a failed video write counts as failed even if Finalize succeeds, which keeps it
  // from replacing a good one.
  const bool failed = Failed(hr) || c->videoErrorLogged;
  if (c->writePath != c->path) {
    // A loop's window: a good one replaces the finished clip, a broken one
    // stays under its own name beside it.
    if (failed)
      c->path = c->writePath;
    else if (!platform::Os().Files().Replace(c->writePath, c->path))
      QueueFileStep(c->writePath, c->path);
  }
  if (failed) {
    LogF(kLogWrn, "CaptureManager: clip FAILED (Finalize hr=0x%08X, %.1fs) -> %s", hr, seconds, c->path.c_str());
    PushToast(ToastType::Error, PickLangText(s, "Nahrávka se nepovedla", "Recording failed"), c->path.c_str(),
              kClipToastMs);
  } else {
    LogF(kLogInf, "CaptureManager: clip saved (%.1fs) -> %s", seconds, c->path.c_str());
    PushToast(ToastType::Success, PickLangText(s, "Nahrávka uložena", "Recording saved"), c->path.c_str(),
              kClipToastMs);
  }
  SetLastCapturePath(c->path);
}

// An empty target means delete, otherwise replace the target. The retry time runs from this
// moment.
void CaptureManager::QueueFileStep(const std::string& from, const std::string& to) {
  fileSteps_.push_back({from, to, platform::Os().TickCount()});
}

// Matches either end of a step, so neither a file awaiting deletion nor the source or target of a
// replacement is picked for a new clip.
bool CaptureManager::StepPending(const std::string& path) const {
  for (const FileStep& f : fileSteps_)
    if (f.from == path || f.to == path) return true;
  return false;
}

// Tries each queued step once. A step leaves the list when its replacement succeeds, its 10
// seconds are over or this is the last chance.
void CaptureManager::RetryFileSteps(bool lastChance) {
  platform::FileSystem& files = platform::Os().Files();
  const uint32_t now = platform::Os().TickCount();
  auto done = [&](const FileStep& f) {
    const bool over = lastChance || now - f.sinceTick >= kFileStepRetryMs;
    // A deletion that worked is still kept until time is up, unlike a replacement, which is done
    // at its first success.
    if (f.to.empty()) {
      // Watched for the whole time: the writer may still create the file.
      if (!files.Exists(f.from) || files.Remove(f.from)) return over;
    } else if (files.Replace(f.from, f.to)) {
      return true;
    }
    // Refusals stay quiet while there is time left; only giving up is logged, once per step.
    if (!over) return false;
    if (f.to.empty())
      LogF(kLogWrn, "CaptureManager: the refused clip's file '%s' could not be deleted - it stays", f.from.c_str());
    else
      LogF(kLogWrn, "CaptureManager: the loop's new window stays as '%s' - it could not replace '%s'",
           f.from.c_str(), f.to.c_str());
    return true;
  };
  // remove_if calls the predicate exactly once per element, which matters because it deletes and
  // renames files.
  fileSteps_.erase(std::remove_if(fileSteps_.begin(), fileSteps_.end(), done), fileSteps_.end());
}

// Owns the path it is given and frees it with delete[], matching the new[] in OpenFolder.
void CaptureManager::OpenFolderThreadProc(void* heapPath) {
  char* path = static_cast<char*>(heapPath);
  platform::Os().ShellOpen(path);
  delete[] path;
}

bool CaptureManager::OpenFolder() {
  const std::string dir = GetCaptureDir();
  platform::Os().Files().CreateFolderTree(dir);
  // The thread may outlive this call and its string, so it gets a heap copy, one byte longer for
  // the closing zero.
  char* copy = new char[dir.size() + 1];
  std::memcpy(copy, dir.c_str(), dir.size() + 1);
  // Ownership passes to the thread only when it starts; otherwise the copy is freed here.
  if (platform::Os().StartThread(&OpenFolderThreadProc, copy)) return true;
  delete[] copy;
  return false;
}

}  // namespace qv::render
