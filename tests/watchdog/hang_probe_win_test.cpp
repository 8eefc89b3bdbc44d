#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/watchdog/hang_probe.h"
#include "platform/suspend_lock.h"
#include "support/recording_sink.h"
#include "support/time_scale.h"

namespace qv::core {
namespace {

std::atomic<bool> gSpinning{false};
std::atomic<bool> gStop{false};

__attribute__((noinline)) void Spin() {
  gSpinning.store(true);
  while (!gStop.load(std::memory_order_relaxed)) {
  }
}

class SpinningThread {
 public:
  SpinningThread() : t_([this] {
      id_.store(GetCurrentThreadId());
      Spin();
    }) {
    while (!gSpinning.load()) std::this_thread::yield();
  }
  ~SpinningThread() {
    gStop.store(true);
    t_.join();
    gStop.store(false);
    gSpinning.store(false);
  }
  uint32_t id() const { return id_.load(); }

 private:
  std::atomic<uint32_t> id_{0};
  std::thread t_;
};

bool HasLine(const test::RecordingSink& s, const std::string& prefix) {
  for (const auto& l : s.lines)
    if (l.text.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(HangProbeWin, DumpOfOtherThreadsCapturesASpinningThread) {
  SpinningThread spinner;
  test::RecordingSink sink;
  HangProbe::DumpOtherThreads(spinner.id(), {sink, sink.HangFace()});
  ASSERT_FALSE(sink.lines.empty());
  EXPECT_EQ(sink.lines[0].text.rfind("HANG-PROBE: all ", 0), 0u);
  const std::string header = "HANG-PROBE: --- thread " + std::to_string(spinner.id()) + " (MAIN)";
  size_t at = sink.lines.size();
  for (size_t i = 0; i < sink.lines.size(); ++i)
    if (sink.lines[i].text == header) at = i;
  ASSERT_LT(at, sink.lines.size()) << "spinner not listed or context unavailable";
  ASSERT_LT(at + 1, sink.lines.size());
  // The spinner runs in this program's code, so its eip names this module.
  EXPECT_EQ(sink.lines[at + 1].text.rfind("HANG-PROBE:   eip qv_watchdog_win_test.exe + 0x", 0), 0u)
      << sink.lines[at + 1].text;
  // The calling thread never dumps itself.
  const std::string self = "HANG-PROBE: --- thread " + std::to_string(GetCurrentThreadId());
  EXPECT_FALSE(HasLine(sink, self));
  for (const auto& l : sink.lines) EXPECT_TRUE(l.hang);
}

TEST(HangProbeWin, MainThreadDumpNamesWhereTheThreadIsWedged) {
  SpinningThread spinner;
  test::RecordingSink sink;
  ASSERT_TRUE(HangProbe::DumpMainThread(spinner.id(), {sink, sink.HangFace()}));
  ASSERT_FALSE(sink.lines.empty());
  EXPECT_EQ(sink.lines[0].text.rfind("HANG-PROBE: main thread wedged at eip=0x", 0), 0u);
  EXPECT_NE(sink.lines[0].text.find("(qv_watchdog_win_test.exe + 0x"), std::string::npos);
}

// A code write holding the suspend lock: the dump gives up on the lock
// (the holder lets go only after the dump returned) and says so. A dump that
// waits for the lock fails this case when the holder lets go at its own limit,
// instead of holding the whole program until the run's limit ends it.
TEST(HangProbeWin, ADumpGivesUpOnTheSuspendLockAWriterHoldsAndSaysSo) {
  SpinningThread spinner;
  std::atomic<bool> held{false}, release{false}, heldToLimit{false};
  struct Holder {
    std::atomic<bool>& release;
    std::thread t;
    ~Holder() {
      release.store(true);
      t.join();
    }
  } holder{release, std::thread([&] {
             platform::ThreadSuspendMutex().lock();
             held.store(true);
             // Twenty times the dump's own wait.
             const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::ScaledMs(10000));
             while (!release.load() && !heldToLimit.load()) {
               if (std::chrono::steady_clock::now() >= limit) heldToLimit.store(true);
               std::this_thread::yield();
             }
             platform::ThreadSuspendMutex().unlock();
           })};
  while (!held.load()) std::this_thread::yield();
  test::RecordingSink sink;
  EXPECT_TRUE(HangProbe::DumpMainThread(spinner.id(), {sink, sink.HangFace()}));
  EXPECT_FALSE(heldToLimit.load()) << "the dump waited for the writer's lock instead of giving up";
  EXPECT_TRUE(HasLine(sink, "HANG-PROBE: main thread not captured - another thread held the thread-suspend lock"));
  EXPECT_FALSE(HasLine(sink, "HANG-PROBE: main thread wedged"));
  for (const auto& l : sink.lines) EXPECT_TRUE(l.hang);
}

TEST(HangProbeWin, AThreadThatCannotBeOpenedIsReported) {
  test::RecordingSink sink;
  EXPECT_FALSE(HangProbe::DumpMainThread(0xFFFFFFF0u, {sink, sink.HangFace()}));
  EXPECT_TRUE(sink.lines.empty());
}

}  // namespace
}  // namespace qv::core
