/*
 * Turns one reading of the counters and the foreground per pass into log lines and thread dumps. A
 * pass runs three steps in order: a foreground change may be logged and then forces the alive
 * line, the alive line prints the timing averages and resets the baseline that stalls are measured
 * against, and hang detection counts passes without a new frame. The hang step keeps its own last
 * frame count, so alive lines do not disturb its timing.
 */
#include "core/watchdog/watchdog_state.h"

#include <cstdio>

namespace qv::core {
namespace {

// Printed as a signed long, as the counters always were.
long AsLong(uint32_t v) { return static_cast<long>(static_cast<int32_t>(v)); }

void* AsPtr(uintptr_t v) { return reinterpret_cast<void*>(v); }

}  // namespace

double AverageMs(double sumMs, uint64_t count) {
  return count == 0 ? -1.0 : sumMs / static_cast<double>(count);
}

// Both operands are converted to double before multiplying, so large sums do not overflow. With
// 30000 ticks, 3 samples and a frequency of 10000000 the result is 30000000 / 30000000 = 1 ms.
double TicksToAverageMs(uint64_t ticks, uint64_t samples, int64_t frequency) {
  if (samples == 0 || frequency <= 0) return -1.0;
  return static_cast<double>(ticks) * 1000.0 /
         (static_cast<double>(frequency) * static_cast<double>(samples));
}

void WatchdogState::Second(const WatchdogCounters& c, WatchdogEnv& env) {
  const ForegroundFacts fg = env.Foreground();
  TrackForeground(c, fg, env);
  AliveLine(c, fg, env);
  DetectHang(c, fg, env);
}

void WatchdogState::TrackForeground(const WatchdogCounters& c, const ForegroundFacts& fg,
                                    WatchdogEnv& env) {
  // fgOwned_ starts true, so a first pass without the foreground already counts as a loss.
  if (fg.ours == fgOwned_) return;
  fgOwned_ = fg.ours;
  char cls[64] = {};
  if (fg.window != 0) env.WindowClass(fg.window, cls, sizeof cls);
  cls[sizeof cls - 1] = '\0';
  const bool stalled = Stalled(c);
  ++fgChanges_;
  // Changes one to four are logged; later ones only while stalled, and the rest are counted for
  // the next alive line's suffix.
  if (fgChanges_ <= kLoggedForegroundChanges || stalled) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "Watchdog: foreground %s - fg=%p pid=%lu cls='%s' frames=%ld presents=%ld%s",
                  fg.ours ? "REGAINED by the game" : "LOST to another app", AsPtr(fg.window),
                  static_cast<unsigned long>(fg.pid), cls, AsLong(c.frameCounter),
                  AsLong(c.presentCount),
                  stalled ? "  (a snimky nebo presenty stoji - proto ten radek)" : "");
    env.Sink().hang.Line(kLogInf, line);
    forceAlive_ = true;
  } else {
    ++unloggedChanges_;
  }
  if (!fg.ours) env.ForegroundLost();
}

void WatchdogState::AliveLine(const WatchdogCounters& c, const ForegroundFacts& fg,
                              WatchdogEnv& env) {
  const bool framesStalled = c.frameCounter == aliveFrames_;
  const bool presentsStalled = c.presentCount == alivePresents_;
  // Stalled compares against the counters of the last alive line, not of the previous second.
  const int interval = Stalled(c) ? kStalledAliveSeconds : kNormalAliveSeconds;
  ++aliveTimer_;
  if (aliveTimer_ < interval && !forceAlive_) return;
  aliveTimer_ = 0;
  forceAlive_ = false;

  // Taking the sums zeroes them, so this stays below the early return: a pass that prints nothing
  // must leave them to accumulate.
  const WatchdogSums s = env.TakeSums();
  const double game = AverageMs(s.gameMsSum, s.framesSummed);
  const double plugin = AverageMs(s.pluginMsSum, s.framesSummed);
  const double inPresent = TicksToAverageMs(s.inPresentTicks, s.inPresentSamples, s.counterFrequency);
  const double ourPresent =
      TicksToAverageMs(s.ourPresentTicks, s.ourPresentSamples, s.counterFrequency);

  char suffix[64] = "";
  if (unloggedChanges_ != 0) {
    std::snprintf(suffix, sizeof suffix, " prepnuti popredi od minule=%u", unloggedChanges_);
    unloggedChanges_ = 0;
  }
  const OwnWindowFacts own = env.OwnWindow();
  char line[512];
  std::snprintf(line, sizeof line,
                "Watchdog: alive - frames=%ld (%s) presents=%ld (%s) game=%.2fms plugin=%.2fms "
                "ourPresent=%.2fms inPresent=%.2fms foreground=%s fg=%p ourHwnd=%p visible=%d "
                "iconic=%d%s",
                AsLong(c.frameCounter), framesStalled ? "STALLED" : "advancing",
                AsLong(c.presentCount), presentsStalled ? "STALLED" : "advancing", game, plugin,
                ourPresent, inPresent, fg.ours ? "ours" : "other", AsPtr(fg.window),
                AsPtr(own.window), own.visible, own.iconic, suffix);
  HangSinks sinks = env.Sink();
  (framesStalled || presentsStalled ? sinks.hang : sinks.log).Line(kLogInf, line);

  if (c.frameCounter != 0 && framesStalled && !presentsStalled) env.CheckIdleDetour();
  aliveFrames_ = c.frameCounter;
  alivePresents_ = c.presentCount;
}

void WatchdogState::DetectHang(const WatchdogCounters& c, const ForegroundFacts& fg,
                               WatchdogEnv& env) {
  if (c.mainThreadId == 0 || c.frameCounter == 0) {
    lastFrames_ = c.frameCounter;
    return;
  }
  if (c.frameCounter != lastFrames_) {
    lastFrames_ = c.frameCounter;
    fgStallSeconds_ = 0;
    bgStallSeconds_ = 0;
    dumpedThisStall_ = false;
    return;
  }
  if (fg.ours) {
    bgStallSeconds_ = 0;
    ++fgStallSeconds_;
    // Reached on the sixth unchanged pass in a row. The flag is set before the dump, so a main
    // thread that cannot be opened is not tried again every second.
    if (fgStallSeconds_ >= kForegroundDumpSeconds && !dumpedThisStall_) {
      dumpedThisStall_ = true;
      if (env.DumpMainThread(c.mainThreadId)) env.DumpOtherThreads(c.mainThreadId);
    }
    return;
  }
  ++bgStallSeconds_;
  fgStallSeconds_ = 0;
  // Cleared so that a stall that outlasts the background spell can be dumped again once the game
  // has been in front for six passes.
  dumpedThisStall_ = false;
  // Equality makes this fire once, on the eighth pass; the count runs on past it until a frame
  // arrives or the game regains the foreground.
  if (bgStallSeconds_ != kBackgroundDumpSeconds) return;
  char cls[64] = {};
  if (fg.window != 0) env.WindowClass(fg.window, cls, sizeof cls);
  cls[sizeof cls - 1] = '\0';
  const OwnWindowFacts own = env.OwnWindow();
  char line[512];
  std::snprintf(line, sizeof line,
                "Watchdog: no frame for %ds while BACKGROUNDED - fg=%p pid=%lu cls='%s' ourHwnd=%p "
                "visible=%d iconic=%d fgIsOurs=%d",
                kBackgroundDumpSeconds, AsPtr(fg.window), static_cast<unsigned long>(fg.pid), cls,
                AsPtr(own.window), own.visible, own.iconic,
                (fg.window != 0 && fg.window == own.window) ? 1 : 0);
  env.Sink().hang.Line(kLogWrn, line);
  env.DumpMainThread(c.mainThreadId);
  env.DumpOtherThreads(c.mainThreadId);
}

}  // namespace qv::core
