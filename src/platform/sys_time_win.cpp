#include <windows.h>

#include "platform/sys_time.h"

namespace qv::core {
namespace {

uint32_t Tick() { return GetTickCount(); }
int64_t Qpc() {
  LARGE_INTEGER v;
  return QueryPerformanceCounter(&v) ? v.QuadPart : 0;
}
int64_t QpcFrequency() {
  LARGE_INTEGER v;
  return QueryPerformanceFrequency(&v) ? v.QuadPart : 0;
}
uint32_t ThreadId() { return GetCurrentThreadId(); }
void SleepMs(uint32_t ms) { Sleep(ms); }

constexpr SysTime kReal{&Tick, &Qpc, &QpcFrequency, &ThreadId, &SleepMs};

}  // namespace

const SysTime& RealSysTime() { return kReal; }

}  // namespace qv::core
