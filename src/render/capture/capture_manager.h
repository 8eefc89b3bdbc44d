#pragma once
// Screenshots and video clips of the game's image, taken from the end of the
// Present draw chain. Requests come from the hotkeys, the overlay, the server
// and the cutscene's automatic shot; everything but the clip's audio thread
// runs on the game's main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/memwatch/mem_watch.h"
#include "platform/rate_limit.h"
#include "render/capture/capture_device.h"
#include "render/capture/capture_grab.h"
#include "render/capture/capture_settings.h"
#include "render/capture/clip_sink.h"
#include "render/capture/image_encoder.h"
#include "render/capture/loopback_source.h"

namespace qv::core {
class Config;
}

namespace qv::render {

struct CaptureDeps {
  CaptureDevice* device = nullptr;
  ImageEncoder* encoder = nullptr;
  std::function<std::unique_ptr<ClipSink>()> makeSink;
  std::function<std::unique_ptr<LoopbackSource>()> makeLoopback;
  std::function<core::MemSnapshot()> memSnapshot;
  const core::Config* config = nullptr;
  // False on a system without a video writer at all; unset means there is one.
  std::function<bool()> videoAvailable;
};

const CaptureDeps& ProductionCaptureDeps();

// One open clip file.
struct CaptureClip {
  std::unique_ptr<ClipSink> writer;
  bool writing = false;
  int width = 0, height = 0, fps = 0;
  uint64_t framesWritten = 0;
  uint32_t startTick = 0;
  int64_t qpcFrequency = 0, qpcStart = 0;
  int64_t lastVideoTime = -1;
  uint32_t maxSeconds = 0;
  std::string path;
  // The file the writer fills: `path`, or at a loop wrap the next window's own
  // name, moved over `path` once that window is finalised.
  std::string writePath;
  std::vector<uint8_t> scaled;
  bool audioEnabled = false;
  int sampleRate = 48000, channels = 2;
  std::thread audioThread;
  std::atomic<bool> audioRun{false};
  std::mutex writerMutex;
  bool videoErrorLogged = false, audioErrorLogged = false;
  bool stopRequested = false;
  std::unique_ptr<LoopbackSource> loopback;
};

// The encoded size for a back buffer, with the max-width reduction noted.
struct ClipSize {
  int width = 0, height = 0;
  bool reduced = false;
  int unreducedWidth = 0, unreducedHeight = 0;
};
ClipSize ComputeClipSize(int backWidth, int backHeight, int scale, int maxWidth);

// The next video time stamp (100 ns) and its duration from the performance
// counter: strictly increasing, the first duration one frame, never <= 0.
struct ClipTime {
  int64_t time = 0, duration = 0;
};
ClipTime NextVideoTime(int64_t counterNow, int64_t counterStart, int64_t frequency, int64_t lastVideoTime, int fps);

// Frame pacing: whether a frame is due at `nowUs`, moving `lastFrameUs` on by
// one interval (or to now when more than four intervals behind).
bool VideoFrameDue(uint64_t nowUs, int fps, uint64_t* lastFrameUs);

class CaptureManager {
 public:
  static CaptureManager& Instance();
  explicit CaptureManager(const CaptureDeps& deps = ProductionCaptureDeps()) : deps_(deps) {}
  ~CaptureManager();
  CaptureManager(const CaptureManager&) = delete;
  CaptureManager& operator=(const CaptureManager&) = delete;

  // Start-up: creates the folder, then ready.
  void Init();
  // Plug-in shutdown: finalises a clip in progress, deletes the grab, not ready.
  void Shutdown();

  void OnPresent(uintptr_t device);
  void RequestScreenshot();
  bool ScreenshotsEnabled() const;
  void StartRecording();
  void StopRecording();
  void ToggleRecording();
  bool HandleHotkey(uint32_t vk, bool ctrl, bool shift, bool alt);
  // Before every device Reset and at shutdown: the grab's surfaces are the device's.
  void DeleteGrab();

  std::string GetCaptureDir() const;
  // A free name in the folder for `extension`; empty when none can be had.
  std::string MakeCapturePath(const char* extension);
  // Thread body: owns `heapPath` (a new[]'d string) and opens it in the shell.
  static void OpenFolderThreadProc(void* heapPath);
  // Starts the detached open-folder thread on a copy of the folder.
  bool OpenFolder();

  bool IsReady() const { return ready; }
  bool IsRecording() const { return recording.load(); }
  std::string LastCapturePath() const;
  const CaptureClip* Clip() const { return clip.get(); }

 private:
  CaptureSettings Settings() const;
  bool GrabBackBuffer(uintptr_t device);
  void SaveScreenshot(const CaptureSettings& s, const uint8_t* pixels, uint32_t width, uint32_t height,
                      uint32_t stride);
  void WriteVideoFrame(const CaptureSettings& s, const uint8_t* pixels, uint32_t width, uint32_t height,
                       uint32_t stride);
  bool BeginClip(const CaptureSettings& s, int backWidth, int backHeight);
  bool AddAudioStream(CaptureClip& c, int bitrate);
  void HandleMaxLength(const CaptureSettings& s);
  void FinalizeClip();
  void SetLastCapturePath(const std::string& path);
  static void LoopbackThread(CaptureClip* clip);
  // File steps the writer's lingering hold refused: retried at later Presents.
  void QueueFileStep(const std::string& from, const std::string& to);
  void RetryFileSteps(bool lastChance);
  bool StepPending(const std::string& path) const;

  const CaptureDeps& deps_;

  bool ready = false;
  std::atomic<bool> screenshotPending{false};
  std::atomic<bool> recording{false};
  std::unique_ptr<CaptureFrameGrab> grab;
  std::unique_ptr<CaptureClip> clip;
  uint64_t lastFrameUs = 0;
  mutable std::mutex pathMutex;
  std::string lastCapturePath;
  std::string lastClipPath;
  bool reopenSameFile = false;
  // A delete (`to` empty) or a move over `to`, first refused at `sinceTick`.
  struct FileStep {
    std::string from, to;
    uint32_t sinceTick = 0;
  };
  std::vector<FileStep> fileSteps_;

  bool grabOff_ = false;  // an unsupported back-buffer format was seen
  bool videoOff_ = false;  // no video writer on this system: recording is refused
  platform::IntervalLimiter screenshotRefusal_{10000};
};

}  // namespace qv::render
