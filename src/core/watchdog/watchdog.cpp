/*
 * Connects the watchdog to the counters that the frame and present code update. RunOnce hands a
 * snapshot of them to the hang state, or, once StandDown was called, leaves that state alone and
 * advances only the teardown watch. TakeSums empties the timing sums, so each call covers the time
 * since the previous one and a second consumer would take samples away from the first.
 */
#include "core/watchdog/watchdog.h"

#include "core/frame/frame_stats.h"
#include "core/frame/idle_detour_check.h"
#include "core/watchdog/watchdog_present_feed.h"

namespace qv::core {

Watchdog& Watchdog::Instance() {
  static Watchdog watchdog;
  return watchdog;
}

PresentFeed& GetPresentFeed() {
  static PresentFeed feed;
  return feed;
}

void Watchdog::RunOnce(WatchdogEnv& env) {
  // Pairs with the release store in StandDown, so a pass that sees the flag also sees what
  // teardown_.Begin wrote.
  if (stoodDown_.load(std::memory_order_acquire)) {
    teardown_.Second(env);
    return;
  }
  state_.Second(ReadCounters(), env);
}

// The qualification is needed: the bare name would find this member and call itself without end.
void Watchdog::CheckIdleDetour(LineSink& report) { qv::core::CheckIdleDetour(report); }

WatchdogCounters Watchdog::ReadCounters() {
  FrameStats& fs = GetFrameStats();
  WatchdogCounters c;
  c.mainThreadId = fs.mainThreadId.load(std::memory_order_relaxed);
  c.frameCounter = fs.frameCounter.load(std::memory_order_relaxed);
  c.presentCount = GetPresentFeed().presentCount.load(std::memory_order_relaxed);
  return c;
}

WatchdogSums Watchdog::TakeSums(int64_t counterFrequency) {
  const FrameSums f = GetFrameStats().TakeSums();
  PresentFeed& p = GetPresentFeed();
  WatchdogSums s;
  s.gameMsSum = f.gameMs;
  s.pluginMsSum = f.pluginMs;
  s.framesSummed = f.frames;
  // Exchange reads and zeroes in one step, so a sample added meanwhile lands in this take or the
  // next. Count and ticks are taken separately, so one present may be split between two takes.
  s.inPresentSamples = p.inPresentSamples.exchange(0, std::memory_order_relaxed);
  s.inPresentTicks = p.inPresentTicks.exchange(0, std::memory_order_relaxed);
  s.ourPresentSamples = p.ourPresentSamples.exchange(0, std::memory_order_relaxed);
  s.ourPresentTicks = p.ourPresentTicks.exchange(0, std::memory_order_relaxed);
  s.counterFrequency = counterFrequency;
  return s;
}

}  // namespace qv::core
