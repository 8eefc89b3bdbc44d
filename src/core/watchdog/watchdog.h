#pragma once
// The watchdog thread: once a second it looks at frames, presents and the
// foreground, writes alive lines and dumps the threads when frames stop.
#include <atomic>
#include <cstdint>

#include "core/watchdog/watchdog_sink.h"
#include "core/watchdog/watchdog_state.h"
#include "core/watchdog/watchdog_teardown.h"

namespace qv::core {

// The Idle-detour check, given the sink to report through.
using IdleDetourCheckFn = void (*)(LineSink& report);

class Watchdog {
 public:
  static Watchdog& Instance();

  // Starts the thread once (Windows); false when it is not started.
  bool Start();
  // One pass of the loop against `env`; the thread calls it after each second's sleep.
  // Once the watchdog stood down, only the teardown's deadline is watched.
  void RunOnce(WatchdogEnv& env);

  // The orderly teardown has begun on `teardownThread` (ExitProcess, or an
  // unload): no frame runs again and the teardown may take seconds on a slow
  // machine, so a stall from here on is no hang. The thread writes nothing
  // more unless the teardown outlasts its deadline (see TeardownWatch).
  void StandDown(uint32_t teardownThread) {
    teardown_.Begin(teardownThread);
    stoodDown_.store(true, std::memory_order_release);
  }
  // The teardown StandDown began has ended (an unload's; the ExitProcess one
  // ends with the process).
  void TeardownEnded() { teardown_.End(); }
  // Tests: watch again.
  void ResumeForTest() {
    stoodDown_.store(false, std::memory_order_release);
    teardown_.Reset();
  }

  // The Idle-detour check start-up binds: puts a lost detour back.
  static void CheckIdleDetour(LineSink& report);

  // Bound by start-up before Start; without it the check is skipped.
  void SetIdleDetourCheck(IdleDetourCheckFn fn) { idleCheck_.store(fn); }
  // Frames stopped while presents go on: runs the bound check.
  void RunIdleDetourCheck() {
    if (IdleDetourCheckFn fn = idleCheck_.load()) fn(ProcessHangSinks().hang);
  }

  // The game window lost the foreground; the cutscene player takes the flag
  // with TakeForegroundLost (true at most once per loss).
  void RaiseForegroundLost() { foregroundLost_.store(1, std::memory_order_release); }
  bool TakeForegroundLost() { return foregroundLost_.exchange(0, std::memory_order_acq_rel) != 0; }

  // The counters as the dispatcher and the Present detour left them.
  static WatchdogCounters ReadCounters();
  // Timing sums since the last take, zeroed as they are read.
  static WatchdogSums TakeSums(int64_t counterFrequency);

 private:
  WatchdogState state_;
  TeardownWatch teardown_;
  std::atomic<uint8_t> foregroundLost_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> stoodDown_{false};
  std::atomic<IdleDetourCheckFn> idleCheck_{nullptr};
};

}  // namespace qv::core
