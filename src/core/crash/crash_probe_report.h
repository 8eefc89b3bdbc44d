#pragma once
// The crash probe's block of lines for one exception. Written for a damaged
// process: reads go through a ProbeReader that cannot fault, and the stack
// overflow block is formatted by hand into a caller's buffer, since the
// faulting thread has almost no stack left.
#include <cstddef>
#include <cstdint>

#include "core/watchdog/hang_probe_capture.h"
#include "core/crash/crash_probe_filter.h"
#include "core/watchdog/hang_probe_print.h"

namespace qv::core {

struct CrashRegs {
  uintptr_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, sp = 0;
};

struct CrashFacts {
  uint32_t code = 0;
  uintptr_t address = 0;  // where it happened
  uint32_t paramCount = 0;
  uintptr_t params[2] = {};  // access violation: access type, data address
  bool hasContext = false;
  CrashRegs regs;
};

class CrashLineOut {
 public:
  virtual ~CrashLineOut() = default;
  virtual void Line(const char* text) = 0;
};

inline constexpr size_t kCrashScanBytes = 5120;
inline constexpr int kCrashScanLines = 16;
inline constexpr int kCrashFrameLines = 12;

void WriteCrashBlock(const CrashFacts& f, ProbeReader& mem, ModuleNamer& names, CrashLineOut& out,
                     StackWord word = kNativeStackWord);

// Appends text or hex digits to a fixed buffer, always NUL-terminated, never
// more than `cap` bytes; no library call, so it needs next to no stack.
class TinyText {
 public:
  TinyText(char* buf, size_t cap) : buf_(buf), cap_(cap) { if (cap_) buf_[0] = '\0'; }
  TinyText& Add(const char* s);
  TinyText& Hex(uint64_t v, int digits);  // upper-case, at least `digits` wide
  TinyText& Dec(uint32_t v, int digits);  // zero-padded to `digits`
  const char* c_str() const { return buf_; }
  size_t size() const { return len_; }

 private:
  void Put(char c);
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

// The short block for a stack overflow: one line, no walk, no module lookup.
void FormatStackOverflowLine(const CrashFacts& f, char* buf, size_t cap);
void FormatStackOverflowRegs(const CrashFacts& f, char* buf, size_t cap);

}  // namespace qv::core
