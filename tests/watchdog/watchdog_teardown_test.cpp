// The orderly teardown is no hang: frames stop for good once it begins, and on
// a slow machine it took 6.6-8 s inside ExitProcess. A teardown that never
// ends is: past its deadline one report dumps the teardown's thread. The
// watchdog's seconds are run by hand from inside the teardown (the clock is
// the test's).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "core/frame/frame_stats.h"
#include "core/watchdog/watchdog.h"
#include "core/watchdog/watchdog_present_feed.h"
#include "plugin/exit_teardown.h"
#include "plugin/plugin_state.h"
#include "plugin/shutdown_steps.h"
#include "platform/os_env.h"
#include "support/recording_sink.h"

namespace qv::core {
namespace {
// Apart from the names of the other files of a unity batch.
namespace slowed_teardown {

using qv::test::RecordingSink;

// The game window in front; a dump writes its lines as the process's probe does.
class ProbeEnv : public WatchdogEnv {
 public:
  ForegroundFacts Foreground() override { return {0x1000, 42, true}; }
  void WindowClass(uintptr_t, char* out, size_t cap) override {
    std::strncpy(out, "Grand theft auto San Andreas", cap - 1);
  }
  OwnWindowFacts OwnWindow() override { return {0x1000, 1, 0}; }
  WatchdogSums TakeSums() override { return {}; }
  HangSinks Sink() override { return {sink, sink.HangFace()}; }
  void CheckIdleDetour() override {}
  bool DumpMainThread(uint32_t thread) override {
    dumped = thread;
    sink.HangFace().Line(kLogErr, "HANG-PROBE: main thread wedged at eip=0x7BC4A1C0 (ntdll.dll + 0x4A1C0)");
    return true;
  }
  void DumpOtherThreads(uint32_t) override {
    sink.HangFace().Line(kLogErr, "HANG-PROBE: all 0 other thread(s) of this process:");
  }
  void ForegroundLost() override {}

  RecordingSink sink;
  uint32_t dumped = 0;  // the thread the last dump was of
};

ProbeEnv* gEnv = nullptr;
// Longer than the slowest teardown seen, and than the foreground dump's 6 s.
constexpr int kTeardownSeconds = 10;
// A teardown that never ends: three deadlines' worth of the watchdog's seconds.
constexpr int kWedgedSeconds = 3 * TeardownWatch::kDeadlineSeconds;

void Seconds(int n) {
  for (int i = 0; i < n; ++i) Watchdog::Instance().RunOnce(*gEnv);
}
void SlowTeardown() { Seconds(kTeardownSeconds); }
void WedgedTeardown() { Seconds(kWedgedSeconds); }
void Nop() {}
bool Unguarded(StageFn fn, void* arg) {
  fn(arg);
  return true;
}

// The component step of an unload, and the ExitProcess detour's teardown
// around it (through the plug-in's own shutdown, as production wires it),
// each stalling as `rowStall` and `flushStall` say.
void (*gRowStall)() = &Nop;
bool StallingRow(ShutdownRun&) {
  gRowStall();
  return true;
}
void Unload() {
  const OrderRow<ShutdownRun> rows[] = {{1, "stalling component", &StallingRow}};
  const ShutdownDeps deps{&Nop, &Nop, &Nop};
  PluginState plugin;
  plugin.ready = true;
  ASSERT_TRUE(RunShutdown(plugin, rows, deps, &Unguarded));
}
void ExitProcessTeardown(void (*flushStall)()) {
  const ExitTeardownDeps deps{&Nop, &Nop, &Nop, &Unload, flushStall};
  ExitTeardown(deps);
}

void NoTeardown() { SlowTeardown(); }
void SlowExitProcess() {
  gRowStall = &SlowTeardown;
  ExitProcessTeardown(&Nop);
}
void SlowUnload() {
  gRowStall = &SlowTeardown;
  Unload();
}
void WedgedExitProcess() {
  gRowStall = &WedgedTeardown;
  ExitProcessTeardown(&Nop);
}
void WedgedUnload() {
  gRowStall = &WedgedTeardown;
  Unload();
}
// The deadline's own second: the last one short of it is still a slow teardown.
void ShortOfTheDeadline() {
  gRowStall = [] { Seconds(TeardownWatch::kDeadlineSeconds - 1); };
  ExitProcessTeardown(&Nop);
}
void AtTheDeadline() {
  gRowStall = [] { Seconds(TeardownWatch::kDeadlineSeconds); };
  ExitProcessTeardown(&Nop);
}
// The unload's part ended inside the ExitProcess teardown; what follows it wedges.
void WedgedAfterTheUnloadPart() { ExitProcessTeardown(&WedgedTeardown); }
// An unload that ended: frames never come back, and nothing runs any more.
void QuietAfterAnUnload() {
  Unload();
  Seconds(kWedgedSeconds);
}
// Twice the deadline, then more: still the one report.
void WedgedAcrossDeadlines() {
  gRowStall = [] { Seconds(10 * TeardownWatch::kDeadlineSeconds); };
  ExitProcessTeardown(&Nop);
}

struct Case {
  const char* label;  // the case's name in the list
  const char* name;
  void (*stall)();
  int frameHangReports;     // the frames-stopped dump
  int teardownReports;      // the wedged-teardown report
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
const Case kCases[] = {
    // The same seconds without a teardown are a hang: the fixture can see one.
    {"NoTeardown", "frames stop with no teardown", &NoTeardown, 1, 0},
    {"ExitProcess", "the ExitProcess detour's slow teardown", &SlowExitProcess, 0, 0},
    {"Unload", "the slow teardown of an unload", &SlowUnload, 0, 0},
    {"WedgedExitProcess", "the ExitProcess detour's teardown never ends", &WedgedExitProcess, 0, 1},
    {"WedgedUnload", "an unload's teardown never ends", &WedgedUnload, 0, 1},
    {"WedgedAfterTheUnloadPart", "the ExitProcess teardown wedges after its unload part", &WedgedAfterTheUnloadPart,
     0, 1},
    {"WedgedAcrossDeadlines", "a teardown wedged ten deadlines long", &WedgedAcrossDeadlines, 0, 1},
    {"QuietAfterAnUnload", "an unload's teardown ended, nothing more runs", &QuietAfterAnUnload, 0, 0},
    {"ShortOfTheDeadline", "a teardown a second short of its deadline", &ShortOfTheDeadline, 0, 0},
    {"AtTheDeadline", "a teardown that reaches its deadline", &AtTheDeadline, 0, 1},
};

class WatchdogTeardownTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ResetExitTeardownForTest();
    GetBrowserRuntimeState().ownerThread = 0;
    Watchdog::Instance().ResumeForTest();
    gEnv = &env_;
    saved_ = {fs_.mainThreadId.load(), fs_.frameCounter.load(), GetPresentFeed().presentCount.load()};
    fs_.mainThreadId = 1234;
    gRowStall = &Nop;
  }
  void TearDown() override {
    ResetExitTeardownForTest();
    Watchdog::Instance().ResumeForTest();
    gEnv = nullptr;
    fs_.mainThreadId = saved_.mainThreadId;
    fs_.frameCounter = saved_.frameCounter;
    GetPresentFeed().presentCount = saved_.presentCount;
  }
  // Seconds of a game running well: a frame and a present in each.
  void Play(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      fs_.frameCounter.fetch_add(1);
      GetPresentFeed().presentCount.fetch_add(1);
      Watchdog::Instance().RunOnce(env_);
    }
  }

  FrameStats& fs_ = GetFrameStats();
  WatchdogCounters saved_;
  ProbeEnv env_;
};

TEST_P(WatchdogTeardownTest, OnlyATeardownPastItsDeadlineIsReported) {
  const Case& c = GetParam();
  Play(20);
  env_.sink.lines.clear();
  c.stall();
  const int dumps = env_.sink.Count("HANG-PROBE: main thread wedged");
  const int teardown = env_.sink.Count("Watchdog: the exit teardown has not ended in 20 s - wedged");
  EXPECT_EQ(teardown, c.teardownReports) << c.name;
  EXPECT_EQ(dumps, c.frameHangReports + c.teardownReports) << c.name;
  if (c.teardownReports != 0) {
    EXPECT_EQ(env_.dumped, platform::Os().ThreadId()) << c.name << ": the teardown's own thread is dumped";
    EXPECT_EQ(env_.sink.Count("HANG-PROBE: all 0 other thread(s)"), 1) << c.name;
  }
  int hangLines = 0;
  for (const auto& line : env_.sink.lines) hangLines += line.hang ? 1 : 0;
  if (c.frameHangReports + c.teardownReports == 0) {
    EXPECT_EQ(hangLines, 0) << c.name << ": nothing into the hang log either";
  } else if (c.teardownReports != 0) {
    EXPECT_EQ(hangLines, 3) << c.name << ": each of the report's lines into the hang log too";
  }
}

INSTANTIATE_TEST_SUITE_P(Teardowns, WatchdogTeardownTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace slowed_teardown
}  // namespace
}  // namespace qv::core
