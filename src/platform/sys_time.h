#pragma once
// Clocks and the thread id, behind one table so the dispatcher and the start-up
// code can be driven by a test clock.
#include <cstdint>

namespace qv::core {

struct SysTime {
  uint32_t (*tickMs)();        // GetTickCount: ms, wraps
  int64_t (*qpc)();            // QueryPerformanceCounter
  int64_t (*qpcFrequency)();   // QueryPerformanceFrequency
  uint32_t (*threadId)();      // GetCurrentThreadId
  void (*sleepMs)(uint32_t);
};

// The system's clocks.
const SysTime& RealSysTime();

}  // namespace qv::core
