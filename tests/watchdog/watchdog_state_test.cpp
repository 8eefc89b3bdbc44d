/*
 * Drives the watchdog one simulated second at a time, without real time, windows or threads. Tick
 * advances the counters and calls Second, which asks FakeEnv for the window facts and sums and
 * answers through recorded lines and dump calls that the tests count. Tests that call Settle first
 * start with 300 frames and 300 presents, the first alive line behind them and an empty log. Facts
 * in the environment must be changed before the Tick that should see them.
 */
#include "core/watchdog/watchdog_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/recording_sink.h"

namespace qv::core {
namespace {

using qv::test::RecordingSink;

class FakeEnv : public WatchdogEnv {
 public:
  ForegroundFacts Foreground() override { return fg; }
  void WindowClass(uintptr_t, char* out, size_t cap) override {
    std::strncpy(out, cls.c_str(), cap - 1);
  }
  OwnWindowFacts OwnWindow() override { return own; }
  // Hands over the sums and clears them, so the next interval starts empty. The frequency is a
  // property of the clock, not a sum, and must survive or later tick averages would have nothing
  // to divide by.
  WatchdogSums TakeSums() override {
    WatchdogSums s = sums;
    sums = {};
    sums.counterFrequency = s.counterFrequency;
    return s;
  }
  HangSinks Sink() override { return {sink, sink.HangFace()}; }
  void CheckIdleDetour() override { ++idleChecks; }
  // The attempt is counted even when it reports that the thread could not be opened.
  bool DumpMainThread(uint32_t) override {
    ++mainDumps;
    return mainOpens;
  }
  void DumpOtherThreads(uint32_t) override { ++otherDumps; }
  void ForegroundLost() override { ++lostSignals; }

  ForegroundFacts fg{0x1000, 42, true};
  OwnWindowFacts own{0x1000, 1, 0};
  std::string cls = "Grand theft auto San Andreas";
  WatchdogSums sums;
  RecordingSink sink;
  int idleChecks = 0, mainDumps = 0, otherDumps = 0, lostSignals = 0;
  bool mainOpens = true;
};

constexpr uintptr_t kOurWindow = 0x1000;
constexpr uintptr_t kOtherWindow = 0x2000;

class WatchdogStateTest : public ::testing::Test {
 protected:
  // One second with frames and presents moving on by the given steps.
  void Tick(uint32_t frameStep = 1, uint32_t presentStep = 1) {
    c.frameCounter += frameStep;
    c.presentCount += presentStep;
    state.Second(c, env);
  }
  void SetForeground(bool ours) {
    env.fg = ours ? ForegroundFacts{kOurWindow, 42, true} : ForegroundFacts{kOtherWindow, 7, false};
  }
  // Runs until the first alive line is out, then forgets the lines.
  void Settle() {
    for (int i = 0; i < WatchdogState::kNormalAliveSeconds; ++i) Tick();
    ASSERT_EQ(AliveLines(), 1);
    env.sink.lines.clear();
  }
  int AliveLines() const { return env.sink.Count("Watchdog: alive"); }
  const qv::test::RecordedLine& Last(const std::string& needle) const {
    // Searches from the newest line back, since the same kind of line can appear several times.
    for (auto it = env.sink.lines.rbegin(); it != env.sink.lines.rend(); ++it)
      if (it->text.find(needle) != std::string::npos) return *it;
    // Static, so the returned reference stays valid after the failure is recorded.
    static qv::test::RecordedLine none{kLogDbg, "", false};
    ADD_FAILURE() << "no line with " << needle;
    return none;
  }

  WatchdogState state;
  FakeEnv env;
  // A non-zero main thread id, with both counters at 0.
  WatchdogCounters c{1234, 0, 0};
};

TEST_F(WatchdogStateTest, FifthForegroundChangeIsCountedAndReportedOnTheNextAliveLine) {
  Settle();
  for (int i = 0; i < 5; ++i) {
    // The window is foreign at i = 0, 2 and 4 and ours at 1 and 3. That makes three losses, and
    // the last is still signalled although the log stops after four changes.
    SetForeground(i % 2 == 1);
    Tick();
  }
  EXPECT_EQ(env.sink.Count("Watchdog: foreground"), 4);
  EXPECT_EQ(state.foregroundChanges(), 5);
  EXPECT_EQ(env.lostSignals, 3);
  // Each logged change forced an alive line in its own second; the fifth did not.
  EXPECT_EQ(AliveLines(), 4);
  // The earlier changes were already covered by their own alive lines, so the next regular one
  // reports just the fifth.
  for (int i = 0; i < 300; ++i) Tick();
  const auto& alive = Last("Watchdog: alive");
  EXPECT_NE(alive.text.find(" prepnuti popredi od minule=1"), std::string::npos) << alive.text;
  EXPECT_EQ(alive.text.find("minule=1 "), std::string::npos);
}

TEST_F(WatchdogStateTest, LoggedChangeTextAndStalledSuffix) {
  Settle();
  SetForeground(false);
  env.cls = "Notepad";
  Tick(0, 1);  // frames stopped since the alive line
  const auto& line = Last("Watchdog: foreground");
  char fgText[32];
  // The text of %p depends on the C library, so the expected pointer is formatted the same way
  // instead of written out.
  std::snprintf(fgText, sizeof fgText, "%p", reinterpret_cast<void*>(kOtherWindow));
  const std::string expected = std::string("Watchdog: foreground LOST to another app - fg=") + fgText +
                               " pid=7 cls='Notepad' frames=300 presents=301" +
                               "  (a snimky nebo presenty stoji - proto ten radek)";
  EXPECT_EQ(line.text, expected);
  EXPECT_EQ(line.level, kLogInf);
  EXPECT_TRUE(line.hang);
}

TEST_F(WatchdogStateTest, AliveIntervalIsFiveSecondsWhenStalledElseThreeHundred) {
  Settle();
  for (int i = 0; i < 299; ++i) Tick();
  EXPECT_EQ(AliveLines(), 0);
  Tick();
  ASSERT_EQ(AliveLines(), 1);
  EXPECT_FALSE(Last("Watchdog: alive").hang);
  EXPECT_NE(Last("Watchdog: alive").text.find("frames=600 (advancing) presents=600 (advancing)"),
            std::string::npos);

  env.sink.lines.clear();
  // Once stalled, alive lines come every 5 seconds, so ten seconds give two. Other lines may
  // appear between them and are passed over below.
  for (int i = 0; i < 10; ++i) Tick(0, 0);
  ASSERT_EQ(AliveLines(), 2);
  for (const auto& l : env.sink.lines) {
    if (l.text.find("Watchdog: alive") == std::string::npos) continue;
    EXPECT_TRUE(l.hang);
    EXPECT_NE(l.text.find("(STALLED) presents=600 (STALLED)"), std::string::npos) << l.text;
  }
}

TEST_F(WatchdogStateTest, AliveLineAveragesAndTakesTheSums) {
  Settle();
  // Three samples give 30 / 3 = 10 ms and 6 / 3 = 2 ms. 3000 ticks over 2 samples at 1,000,000
  // ticks a second are 1.5 ms. The present time without samples prints as -1.
  env.sums = {30.0, 6.0, 3, 3000, 2, 0, 0, 1000000};
  for (int i = 0; i < 300; ++i) Tick();
  const std::string& t = Last("Watchdog: alive").text;
  EXPECT_NE(t.find("game=10.00ms plugin=2.00ms ourPresent=-1.00ms inPresent=1.50ms"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("foreground=ours"), std::string::npos);
  EXPECT_NE(t.find("visible=1 iconic=0"), std::string::npos);
  // The previous alive line took the sums, so a second interval without new samples falls back to
  // -1.
  for (int i = 0; i < 300; ++i) Tick();
  EXPECT_NE(Last("Watchdog: alive").text.find("game=-1.00ms plugin=-1.00ms"), std::string::npos);
}

// -1 marks "no data", which a real average of 0 could not do. In the last case 4000 ticks over 4
// samples are 1000 ticks each, a full second at 1000 ticks per second.
TEST(WatchdogAverages, NoSamplesOrFrequencyGiveMinusOne) {
  EXPECT_EQ(AverageMs(5.0, 0), -1.0);
  EXPECT_EQ(TicksToAverageMs(100, 0, 1000), -1.0);
  EXPECT_EQ(TicksToAverageMs(100, 4, 0), -1.0);
  EXPECT_DOUBLE_EQ(TicksToAverageMs(4000, 4, 1000), 1000.0);
}

TEST_F(WatchdogStateTest, IdleDetourIsCheckedWhenPresentsGoOnWithoutFrames) {
  Settle();
  for (int i = 0; i < 5; ++i) Tick(0, 1);
  EXPECT_EQ(env.idleChecks, 1);
  for (int i = 0; i < 5; ++i) Tick(0, 0);  // both stopped: not the Idle detour's fault
  EXPECT_EQ(env.idleChecks, 1);
}

TEST_F(WatchdogStateTest, ForegroundStallDumpsOnceAfterSixSecondsUntilAFrameRearmsIt) {
  Settle();
  for (int i = 0; i < 5; ++i) Tick(0, 1);
  EXPECT_EQ(env.mainDumps, 0);
  Tick(0, 1);
  EXPECT_EQ(env.mainDumps, 1);
  EXPECT_EQ(env.otherDumps, 1);
  // The stall goes on for 30 more seconds without a second dump; only a new frame allows another.
  for (int i = 0; i < 30; ++i) Tick(0, 1);
  EXPECT_EQ(env.mainDumps, 1);
  Tick();  // a frame
  for (int i = 0; i < 6; ++i) Tick(0, 1);
  EXPECT_EQ(env.mainDumps, 2);
}

TEST_F(WatchdogStateTest, BackgroundPeriodRearmsTheForegroundDump) {
  Settle();
  for (int i = 0; i < 6; ++i) Tick(0, 0);
  EXPECT_EQ(env.mainDumps, 1);
  // One background second restarts the count although no frame arrived: five foreground seconds
  // afterwards are not enough, and the sixth dumps.
  SetForeground(false);
  Tick(0, 0);
  SetForeground(true);
  for (int i = 0; i < 5; ++i) Tick(0, 0);
  EXPECT_EQ(env.mainDumps, 1);
  Tick(0, 0);
  EXPECT_EQ(env.mainDumps, 2);
}

TEST_F(WatchdogStateTest, BackgroundStallDumpsAtExactlyTheEighthSecond) {
  Settle();
  SetForeground(false);
  env.own = {kOurWindow, 0, 1};
  env.cls = "Shell_TrayWnd";
  // Seven seconds, already past the foreground limit of six, must stay silent, because the
  // background limit is eight.
  for (int i = 0; i < 7; ++i) Tick(0, 0);
  EXPECT_EQ(env.mainDumps, 0);
  Tick(0, 0);
  EXPECT_EQ(env.mainDumps, 1);
  EXPECT_EQ(env.otherDumps, 1);
  const auto& w = Last("BACKGROUNDED");
  EXPECT_EQ(w.level, kLogWrn);
  EXPECT_TRUE(w.hang);
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "Watchdog: no frame for 8s while BACKGROUNDED - fg=%p pid=7 cls='Shell_TrayWnd' "
                "ourHwnd=%p visible=0 iconic=1 fgIsOurs=0",
                reinterpret_cast<void*>(kOtherWindow), reinterpret_cast<void*>(kOurWindow));
  EXPECT_EQ(w.text, expected);
  for (int i = 0; i < 20; ++i) Tick(0, 0);
  EXPECT_EQ(env.mainDumps, 1);
}

TEST_F(WatchdogStateTest, ForegroundDumpIsSkippedWholeWhenTheMainThreadCannotBeOpened) {
  env.mainOpens = false;
  Settle();
  for (int i = 0; i < 6; ++i) Tick(0, 0);
  EXPECT_EQ(env.mainDumps, 1);
  EXPECT_EQ(env.otherDumps, 0);
  // In the background the other threads are dumped all the same.
  Tick();
  SetForeground(false);
  for (int i = 0; i < 8; ++i) Tick(0, 0);
  // The second attempt on the main thread fails as well, but here it does not hold back the dump
  // of the other threads, so that count rises to 1.
  EXPECT_EQ(env.mainDumps, 2);
  EXPECT_EQ(env.otherDumps, 1);
}

TEST_F(WatchdogStateTest, NothingIsDumpedBeforeTheFirstFrame) {
  c.mainThreadId = 0;
  // Twenty seconds exceed both stall limits, so the missing first frame is what keeps the dumps
  // away, not the time.
  for (int i = 0; i < 20; ++i) Tick(0, 1);
  EXPECT_EQ(env.mainDumps, 0);
  EXPECT_EQ(env.idleChecks, 0);  // frameCounter is still 0
}

}  // namespace
}  // namespace qv::core
