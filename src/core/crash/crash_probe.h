#pragma once
// The first vectored exception handler: writes up fatal faults (module and
// offset, access, stack scan, frame chain, registers) and lets the search go
// on, so guards and the crash reporter still see the exception. Its lines are
// appended to the log file directly: the faulting thread may hold the log's lock.
#include <string>

#include "core/crash/crash_probe_filter.h"

struct _EXCEPTION_POINTERS;

namespace qv::core {

class CrashProbe {
 public:
  static CrashProbe& Instance();

  // Registers the handler first in the chain, once. `logPath` is the log file
  // the lines go to. False when not installed (or on a platform without it).
  bool Install(const std::string& logPath);

#if defined(_WIN32)
  // Always EXCEPTION_CONTINUE_SEARCH.
  static long __stdcall Handler(_EXCEPTION_POINTERS* info);
#endif

  CrashProbeFilter& filter() { return filter_; }
  const std::string& logPath() const { return logPath_; }

 private:
  CrashProbeFilter filter_;
  std::string logPath_;
  bool installed_ = false;
};

}  // namespace qv::core
