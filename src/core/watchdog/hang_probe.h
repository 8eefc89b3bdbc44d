#pragma once
// Thread dumps of the own process for the watchdog. A thread is suspended only
// while its context and stack are copied; lines and files come after it runs again.
#include <cstdint>

#include "core/watchdog/hang_probe_capture.h"
#include "core/watchdog/hang_probe_print.h"
#include "core/watchdog/watchdog_sink.h"

namespace qv::core {

class HangProbe {
 public:
  // False when the thread could not be opened (nothing was printed then).
  static bool DumpMainThread(uint32_t mainThreadId, HangSinks sink);
  static void DumpOtherThreads(uint32_t mainThreadId, HangSinks sink);
  static void CaptureStack(const ThreadRegs& regs, StackCapture* out);
  static void PrintMainThread(const StackCapture& c, HangSinks sink);
};

// Reads of the own process that cannot fault.
ProbeReader& ProcessMemoryReader();
// Module of an address by the loader's lists: the base name, or the full file name.
ModuleNamer& ProcessModuleNamer(bool fullPath);

}  // namespace qv::core
