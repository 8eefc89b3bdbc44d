#pragma once
// The watchdog's one job once the exit teardown has begun: frames have stopped
// for good and a slow teardown is no hang, but one that never ends freezes the
// game at quit. Past a deadline the teardown's thread is dumped, once.
#include <atomic>
#include <cstdint>

#include "core/watchdog/watchdog_state.h"

namespace qv::core {

class TeardownWatch {
 public:
  // The slowest orderly teardown seen took 6.6-8 s inside ExitProcess on a
  // slow machine: past two and a half times that, it is wedged, not slow.
  static constexpr int kDeadlineSeconds = 20;

  // A teardown began on `thread` (any thread); Begin/End nest (the unload's
  // teardown runs inside the ExitProcess one).
  void Begin(uint32_t thread) {
    thread_.store(thread, std::memory_order_relaxed);
    running_.fetch_add(1, std::memory_order_acq_rel);
  }
  void End() { running_.fetch_sub(1, std::memory_order_acq_rel); }

  // One second of the watchdog thread while stood down.
  void Second(WatchdogEnv& env);

  // Tests: nothing begun, nothing reported.
  void Reset() {
    running_.store(0);
    seconds_ = 0;
    reported_ = false;
  }

 private:
  std::atomic<uint32_t> thread_{0};
  std::atomic<int> running_{0};
  // The watchdog thread's own.
  int seconds_ = 0;
  bool reported_ = false;
};

}  // namespace qv::core
