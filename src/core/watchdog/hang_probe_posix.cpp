#include <cstring>

#include "core/watchdog/hang_probe.h"

namespace qv::core {
namespace {

// The POSIX tiers cannot suspend a thread or ask a loader: no thread is ever
// captured there and no address lies in a known module.
class NoReader : public ProbeReader {
 public:
  bool Read(uintptr_t, void*, size_t) override { return false; }
};

class NoNamer : public ModuleNamer {
 public:
  bool Name(uintptr_t, char*, size_t, uintptr_t*) override { return false; }
};

}  // namespace

ProbeReader& ProcessMemoryReader() {
  static NoReader reader;
  return reader;
}

ModuleNamer& ProcessModuleNamer(bool) {
  static NoNamer namer;
  return namer;
}

void HangProbe::CaptureStack(const ThreadRegs& regs, StackCapture* out) {
  qv::core::CaptureStack(regs, ProcessMemoryReader(), out);
}

void HangProbe::PrintMainThread(const StackCapture& c, HangSinks sink) {
  qv::core::PrintMainThread(c, ProcessModuleNamer(false), sink);
}

bool HangProbe::DumpMainThread(uint32_t, HangSinks) { return false; }

void HangProbe::DumpOtherThreads(uint32_t, HangSinks) {}

}  // namespace qv::core
