// The orderly teardown is no hang: frames stop for good once it begins, and on
// a slow machine it took 6.6-8 s inside ExitProcess. The watchdog's seconds
// are run by hand from inside a slowed teardown (the clock is the test's).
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
  bool DumpMainThread(uint32_t) override {
    sink.HangFace().Line(kLogErr, "HANG-PROBE: main thread wedged at eip=0x7BC4A1C0 (ntdll.dll + 0x4A1C0)");
    return true;
  }
  void DumpOtherThreads(uint32_t) override {
    sink.HangFace().Line(kLogErr, "HANG-PROBE: all 0 other thread(s) of this process:");
  }
  void ForegroundLost() override {}

  RecordingSink sink;
};

ProbeEnv* gEnv = nullptr;
// Longer than the slowest teardown seen, and than the foreground dump's 6 s.
constexpr int kTeardownSeconds = 10;

void SlowTeardown() {
  for (int i = 0; i < kTeardownSeconds; ++i) Watchdog::Instance().RunOnce(*gEnv);
}
bool SlowRow(ShutdownRun&) {
  SlowTeardown();
  return true;
}
void Nop() {}
bool Unguarded(StageFn fn, void* arg) {
  fn(arg);
  return true;
}

void NoTeardown() { SlowTeardown(); }
void ThroughExitProcess() {
  const ExitTeardownDeps deps{&Nop, &Nop, &Nop, &SlowTeardown, &Nop};
  ExitTeardown(deps);
}
void ThroughAnUnload() {
  const OrderRow<ShutdownRun> rows[] = {{1, "slow component", &SlowRow}};
  const ShutdownDeps deps{&Nop, &Nop, &Nop};
  PluginState plugin;
  plugin.ready = true;
  ASSERT_TRUE(RunShutdown(plugin, rows, deps, &Unguarded));
}

struct Case {
  const char* label;  // the case's name in the list
  const char* name;
  void (*stall)();
  bool hangReported;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
const Case kCases[] = {
    // The same seconds without a teardown are a hang: the fixture can see one.
    {"NoTeardown", "frames stop with no teardown", &NoTeardown, true},
    {"ExitProcess", "the ExitProcess detour's teardown", &ThroughExitProcess, false},
    {"Unload", "the teardown of an unload", &ThroughAnUnload, false},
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

TEST_P(WatchdogTeardownTest, ASlowedTeardownShowsNoHangLine) {
  const Case& c = GetParam();
  Play(20);
  env_.sink.lines.clear();
  c.stall();
  int hangLines = 0;
  for (const auto& line : env_.sink.lines) hangLines += line.hang ? 1 : 0;
  if (c.hangReported) {
    EXPECT_EQ(env_.sink.Count("HANG-PROBE: main thread wedged"), 1) << c.name;
  } else {
    EXPECT_EQ(env_.sink.Count("HANG-PROBE"), 0) << c.name;
    EXPECT_EQ(hangLines, 0) << c.name << ": nothing into the hang log either";
  }
}

INSTANTIATE_TEST_SUITE_P(Teardowns, WatchdogTeardownTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace slowed_teardown
}  // namespace
}  // namespace qv::core
