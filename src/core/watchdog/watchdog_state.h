#pragma once
// One second of the watchdog: foreground tracking, alive lines and stall
// detection. Everything it looks at or does goes through WatchdogEnv, so the
// decisions run the same against the real process and against a test double.
#include <cstddef>
#include <cstdint>

#include "core/watchdog/watchdog_sink.h"

namespace qv::core {

struct WatchdogCounters {
  uint32_t mainThreadId = 0;  // 0 until the first frame
  uint32_t frameCounter = 0;
  uint32_t presentCount = 0;
};

struct ForegroundFacts {
  uintptr_t window = 0;  // 0 when there is no foreground window
  uint32_t pid = 0;
  bool ours = false;     // the foreground window belongs to this process
};

struct OwnWindowFacts {
  uintptr_t window = 0;  // 0 when this process has no visible top-level window
  int visible = -1;
  int iconic = -1;
};

// Timing sums since the previous alive line, taken (read and zeroed) at once.
struct WatchdogSums {
  double gameMsSum = 0;
  double pluginMsSum = 0;
  uint64_t framesSummed = 0;
  uint64_t inPresentTicks = 0;
  uint64_t inPresentSamples = 0;
  uint64_t ourPresentTicks = 0;
  uint64_t ourPresentSamples = 0;
  int64_t counterFrequency = 0;  // performance-counter ticks per second
};

class WatchdogEnv {
 public:
  virtual ~WatchdogEnv() = default;
  virtual ForegroundFacts Foreground() = 0;
  // Class name of a window, at most 63 characters; empty for window 0.
  virtual void WindowClass(uintptr_t window, char* out, size_t cap) = 0;
  virtual OwnWindowFacts OwnWindow() = 0;
  virtual WatchdogSums TakeSums() = 0;
  virtual HangSinks Sink() = 0;
  // The game presents but runs no frame: look at the Idle detour.
  virtual void CheckIdleDetour() = 0;
  // False when the main thread could not be opened.
  virtual bool DumpMainThread(uint32_t mainThreadId) = 0;
  virtual void DumpOtherThreads(uint32_t mainThreadId) = 0;
  // Tells the cutscene player the game window lost the foreground.
  virtual void ForegroundLost() = 0;
};

// Average in ms, or -1 without samples.
double AverageMs(double sumMs, uint64_t count);
// Performance-counter ticks per sample in ms, or -1 without samples or frequency.
double TicksToAverageMs(uint64_t ticks, uint64_t samples, int64_t frequency);

class WatchdogState {
 public:
  static constexpr int kLoggedForegroundChanges = 4;
  static constexpr int kStalledAliveSeconds = 5;
  static constexpr int kNormalAliveSeconds = 300;
  static constexpr int kForegroundDumpSeconds = 6;
  static constexpr int kBackgroundDumpSeconds = 8;

  // One pass of the once-a-second loop.
  void Second(const WatchdogCounters& c, WatchdogEnv& env);

  int foregroundChanges() const { return fgChanges_; }

 private:
  void TrackForeground(const WatchdogCounters& c, const ForegroundFacts& fg, WatchdogEnv& env);
  void AliveLine(const WatchdogCounters& c, const ForegroundFacts& fg, WatchdogEnv& env);
  void DetectHang(const WatchdogCounters& c, const ForegroundFacts& fg, WatchdogEnv& env);
  bool Stalled(const WatchdogCounters& c) const {
    return c.frameCounter == aliveFrames_ || c.presentCount == alivePresents_;
  }

  bool fgOwned_ = true;
  int fgChanges_ = 0;
  unsigned unloggedChanges_ = 0;
  bool forceAlive_ = false;
  int aliveTimer_ = 0;
  uint32_t aliveFrames_ = 0;
  uint32_t alivePresents_ = 0;
  uint32_t lastFrames_ = 0;
  int fgStallSeconds_ = 0;
  int bgStallSeconds_ = 0;
  bool dumpedThisStall_ = false;
};

}  // namespace qv::core
