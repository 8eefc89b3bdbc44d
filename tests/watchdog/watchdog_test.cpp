/*
 * Checks the parts of the watchdog that need no running loop: the idle detour check, the
 * foreground-lost flag, and the counters and sums. The first two tests each use a Watchdog of
 * their own, so nothing carries over between them. The last one writes to the shared frame stats
 * and present feed, reads them back through the static readers, and sets the counters to 0 again
 * at its end.
 */
#include "core/watchdog/watchdog.h"

#include <gtest/gtest.h>

#include "core/frame/frame_stats.h"
#include "core/watchdog/watchdog_present_feed.h"

namespace qv::core {
namespace {

LineSink* gSinkSeen = nullptr;
int gChecks = 0;
void FakeIdleCheck(LineSink& report) {
  gSinkSeen = &report;
  ++gChecks;
}

TEST(Watchdog, IdleDetourCheckRunsOnlyOnceBoundAndReportsThroughTheHangLog) {
  Watchdog w;
  gChecks = 0;
  w.RunIdleDetourCheck();
  EXPECT_EQ(gChecks, 0);
  w.SetIdleDetourCheck(&FakeIdleCheck);
  w.RunIdleDetourCheck();
  EXPECT_EQ(gChecks, 1);
  EXPECT_EQ(gSinkSeen, &ProcessHangSinks().hang);
}

TEST(Watchdog, ForegroundLossIsTakenOnce) {
  Watchdog w;
  EXPECT_FALSE(w.TakeForegroundLost());
  w.RaiseForegroundLost();
  w.RaiseForegroundLost();
  EXPECT_TRUE(w.TakeForegroundLost());
  EXPECT_FALSE(w.TakeForegroundLost());
}

TEST(Watchdog, CountersAndSumsComeFromTheFrameStatsAndThePresentFeed) {
  FrameStats& fs = GetFrameStats();
  PresentFeed& pf = GetPresentFeed();
  fs.mainThreadId.store(77);
  fs.frameCounter.store(1000);
  pf.presentCount.store(990);
  // Taking the sums also empties them, so this drops what earlier tests may have added. Without it
  // framesSummed could come out above the 2 frames added next.
  fs.TakeSums();
  fs.AddFrame(4.0, 1.0);
  fs.AddFrame(6.0, 3.0);
  pf.inPresentTicks.store(500);
  pf.inPresentSamples.store(5);

  const WatchdogCounters c = Watchdog::ReadCounters();
  EXPECT_EQ(c.mainThreadId, 77u);
  EXPECT_EQ(c.frameCounter, 1000u);
  EXPECT_EQ(c.presentCount, 990u);
  const WatchdogSums s = Watchdog::TakeSums(1000);
  EXPECT_EQ(s.framesSummed, 2u);
  EXPECT_DOUBLE_EQ(s.gameMsSum, 10.0);
  EXPECT_DOUBLE_EQ(s.pluginMsSum, 4.0);
  EXPECT_EQ(s.inPresentTicks, 500u);
  EXPECT_EQ(s.inPresentSamples, 5u);
  EXPECT_EQ(s.counterFrequency, 1000);
  const WatchdogSums again = Watchdog::TakeSums(1000);
  EXPECT_EQ(again.framesSummed, 0u);
  EXPECT_EQ(again.inPresentTicks, 0u);

  fs.mainThreadId.store(0);
  fs.frameCounter.store(0);
  pf.presentCount.store(0);
}

}  // namespace
}  // namespace qv::core
