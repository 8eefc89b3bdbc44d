// A teardown that never ends, on a real thread of a Windows process: the
// watchdog's seconds (run here by hand, the clock is the test's) end in one
// report whose dump is of that thread, taken by the process's own probe.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/frame/frame_stats.h"
#include "core/watchdog/hang_probe.h"
#include "core/watchdog/watchdog.h"
#include "plugin/exit_teardown.h"
#include "support/recording_sink.h"
#include "ui/cef/browser_runtime_state.h"

namespace qv::core {
namespace {
// Apart from the names of the other files of a unity batch.
namespace wedged_teardown {

// The game window in front; dumps by the process's real probe.
class ProcessProbeEnv : public WatchdogEnv {
 public:
  ForegroundFacts Foreground() override { return {0x1000, GetCurrentProcessId(), true}; }
  void WindowClass(uintptr_t, char* out, size_t cap) override {
    if (cap > 0) out[0] = '\0';
  }
  OwnWindowFacts OwnWindow() override { return {}; }
  WatchdogSums TakeSums() override { return {}; }
  HangSinks Sink() override { return {sink, sink.HangFace()}; }
  void CheckIdleDetour() override {}
  bool DumpMainThread(uint32_t id) override { return HangProbe::DumpMainThread(id, Sink()); }
  void DumpOtherThreads(uint32_t id) override { HangProbe::DumpOtherThreads(id, Sink()); }
  void ForegroundLost() override {}

  test::RecordingSink sink;
};

HANDLE gRelease = nullptr;
std::atomic<bool> gInside{false};
std::atomic<uint32_t> gTeardownThread{0};

void Nop() {}
// The plug-in's shutdown, wedged (a lock that is never let go).
void Wedged() {
  gTeardownThread.store(GetCurrentThreadId());
  gInside.store(true);
  WaitForSingleObject(gRelease, INFINITE);
}

int Count(const test::RecordingSink& s, const std::string& prefix) {
  int n = 0;
  for (const auto& l : s.lines) n += l.text.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(WatchdogTeardownWin, AWedgedTeardownIsReportedOnceWithItsThreadDumped) {
  ResetExitTeardownForTest();
  GetBrowserRuntimeState().ownerThread = 0;
  Watchdog::Instance().ResumeForTest();
  gRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(gRelease, nullptr);
  std::thread teardown([] {
    const ExitTeardownDeps deps{&Nop, &Nop, &Nop, &Wedged, &Nop};
    ExitTeardown(deps);
  });
  while (!gInside.load()) std::this_thread::yield();
  ProcessProbeEnv env;
  for (int i = 0; i < 3 * TeardownWatch::kDeadlineSeconds; ++i) Watchdog::Instance().RunOnce(env);
  SetEvent(gRelease);
  teardown.join();
  CloseHandle(gRelease);
  ResetExitTeardownForTest();
  Watchdog::Instance().ResumeForTest();

  const std::string wedged =
      "Watchdog: the exit teardown has not ended in 20 s - wedged; dumping its thread " +
      std::to_string(gTeardownThread.load());
  EXPECT_EQ(Count(env.sink, wedged), 1);
  EXPECT_EQ(Count(env.sink, "HANG-PROBE: main thread wedged at eip=0x"), 1);
  EXPECT_EQ(Count(env.sink, "HANG-PROBE: --- thread " + std::to_string(gTeardownThread.load()) + " (MAIN)"), 1)
      << "the teardown's thread is the one named";
  for (const auto& l : env.sink.lines) EXPECT_TRUE(l.hang) << l.text;
}

}  // namespace wedged_teardown
}  // namespace
}  // namespace qv::core
