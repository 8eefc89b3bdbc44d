/*
 * Counts watchdog passes while a teardown runs and, on the twentieth, logs it and dumps threads
 * once.
 */
#include "core/watchdog/watchdog_teardown.h"

#include <cstdio>

namespace qv::core {

void TeardownWatch::Second(WatchdogEnv& env) {
  if (reported_ || running_.load(std::memory_order_acquire) <= 0) return;
  if (++seconds_ < kDeadlineSeconds) return;
  reported_ = true;
  // The acquire load above saw Begin's increment, so the thread stored before it is visible here.
  const uint32_t thread = thread_.load(std::memory_order_relaxed);
  char line[160];
  std::snprintf(line, sizeof line,
                "Watchdog: the exit teardown has not ended in %d s - wedged; dumping its thread %lu",
                kDeadlineSeconds, static_cast<unsigned long>(thread));
  env.Sink().hang.Line(kLogErr, line);
  if (env.DumpMainThread(thread)) env.DumpOtherThreads(thread);
}

}  // namespace qv::core
