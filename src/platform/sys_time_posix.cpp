// POSIX stand-in of the Windows clocks, for the test tiers.
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

#include "platform/sys_time.h"

namespace qv::core {
namespace {

uint32_t Tick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}
int64_t Qpc() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
int64_t QpcFrequency() { return 1000000000; }
uint32_t ThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

constexpr SysTime kReal{&Tick, &Qpc, &QpcFrequency, &ThreadId, &SleepMs};

}  // namespace

const SysTime& RealSysTime() { return kReal; }

}  // namespace qv::core
