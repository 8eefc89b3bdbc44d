#pragma once
// Text of the hang probes: the main thread's capture and the other threads'.
#include <cstddef>
#include <cstdint>

#include "core/watchdog/hang_probe_capture.h"
#include "core/watchdog/watchdog_sink.h"

namespace qv::core {

class ModuleNamer {
 public:
  virtual ~ModuleNamer() = default;
  // Base name of the module holding `address` ("?" for an empty file name) and
  // the offset from its base; false when the address lies in no module.
  virtual bool Name(uintptr_t address, char* out, size_t cap, uintptr_t* offset) = 0;
};

// Text after the last backslash (or slash), "?" when that is empty.
void ModuleBaseName(const char* path, char* out, size_t cap);

struct ThreadCaptureEntry {
  uint32_t threadId = 0;
  StackCapture capture;
  bool captured = false;
};

inline constexpr int kMaxDumpedThreads = 64;
inline constexpr int kDumpedFramesPerThread = 8;

void PrintMainThread(const StackCapture& c, ModuleNamer& names, HangSinks sink);
void PrintOtherThreads(const ThreadCaptureEntry* threads, int count, uint32_t mainThreadId,
                       ModuleNamer& names, HangSinks sink);

}  // namespace qv::core
