/*
 * Turns the facts of one exception into log lines for a process that may already be damaged. The
 * normal path writes a heading and, when registers were captured, a raw stack scan, a
 * frame-pointer walk and a register line. The scan and the walk read memory through the
 * ProbeReader, and an address is printed only if the ModuleNamer can place it in a module. A stack
 * overflow uses separate formatters that build text with TinyText in the caller's buffer, without
 * memory reads or module lookups.
 */
#include "core/crash/crash_probe_report.h"

#include <cstdio>

namespace qv::core {
namespace {

constexpr uintptr_t kLowCode = 0x401000;

// A cheap range test that spares a module lookup for small integers and other values that cannot
// be code. For 32-bit words both ends count as inside; for 64-bit words bits 47 and up must be
// zero.
bool InCodeRange(uintptr_t v, StackWord word) {
  if (v < kLowCode) return false;
  if (word == StackWord::k32) return v <= 0x7FFF0000u;
  return (static_cast<uint64_t>(v) >> 47) == 0;  // user space
}


// The %zX conversions take a size_t, so each address is cast to exactly that type.
size_t Z(uintptr_t v) { return static_cast<size_t>(v); }

// Tests each word from the stack pointer upwards, so leftovers of finished calls can be listed
// beside live return addresses. It ends at the byte limit, the line limit or the first unreadable
// word.
void ScanLines(const CrashFacts& f, ProbeReader& mem, ModuleNamer& names, CrashLineOut& out,
               StackWord word) {
  const uintptr_t width = word == StackWord::k32 ? 4 : 8;
  // Both limits lie kCrashScanBytes (0x1400) below the end of the address space, so sp plus the
  // scan length cannot wrap: 0xFFFFEBFF + 0x1400 is 0xFFFFFFFF.
  const uintptr_t limit = word == StackWord::k32 ? uintptr_t{0xFFFFEC00u} : ~uintptr_t{0} - 0x13FF;
  int lines = 0;
  char module[128];
  char line[320];
  if (f.regs.sp < limit) {
    for (uintptr_t at = f.regs.sp; at < f.regs.sp + kCrashScanBytes && lines < kCrashScanLines;
         at += width) {
      uintptr_t v = 0;
      if (!ReadStackWord(mem, at, word, &v)) break;
      uintptr_t offset = 0;
      if (!InCodeRange(v, word) || !names.Name(v, module, sizeof module, &offset)) continue;
      std::snprintf(line, sizeof line, "CRASH-PROBE:   stack[%02d] %s + 0x%zX", lines, module,
                    Z(offset));
      out.Line(line);
      ++lines;
    }
  }
  if (lines == 0) out.Line("CRASH-PROBE: (no module return addresses found on stack)");
}

// Follows the chain of saved frame pointers: the word at fp is the caller's fp, and the word above
// it is the return address. Unlike the scan, it stops at the first value that does not fit,
// because the rest of the chain hangs on it.
void FrameLines(const CrashFacts& f, ProbeReader& mem, ModuleNamer& names, CrashLineOut& out,
                StackWord word) {
  const uintptr_t width = word == StackWord::k32 ? 4 : 8;
  uintptr_t fp = f.regs.bp;
  int lines = 0;
  char module[128];
  char line[320];
  while (lines < kCrashFrameLines) {
    uintptr_t next = 0, ret = 0, offset = 0;
    if (!ReadStackWord(mem, fp, word, &next) || !ReadStackWord(mem, fp + width, word, &ret)) break;
    if (!InCodeRange(ret, word) || !names.Name(ret, module, sizeof module, &offset)) break;
    std::snprintf(line, sizeof line, "CRASH-PROBE:   frame[%02d] %s + 0x%zX", lines, module,
                  Z(offset));
    out.Line(line);
    ++lines;
    // Callers' frames lie at higher addresses, so a link that does not rise ends the walk; this
    // also stops a chain that loops. The current frame is already printed by then.
    if (next <= fp) break;
    fp = next;
  }
  if (lines == 0)
    out.Line(
        "CRASH-PROBE: (ebp neukazuje na platny ramec - funkce bez prologu nebo poskozeny zasobnik)");
}

}  // namespace

void WriteCrashBlock(const CrashFacts& f, ProbeReader& mem, ModuleNamer& names, CrashLineOut& out,
                     StackWord word) {
  char module[260];
  uintptr_t offset = 0;
  // With no module found the offset becomes the full address, so a jump to null prints as
  // "<unknown> + 0x0".
  if (!names.Name(f.address, module, sizeof module, &offset)) {
    std::snprintf(module, sizeof module, "<unknown>");
    offset = f.address;
  }
  char line[512];
  // The parameters are read only when the record carried both. An in-page error takes the plain
  // form below, without a data address.
  if (f.code == kExcAccessViolation && f.paramCount >= 2) {
    const char* access = f.params[0] == 1 ? "write" : (f.params[0] == 8 ? "exec" : "read");
    std::snprintf(line, sizeof line, "CRASH-PROBE: AV %s @ data=0x%08zX  eip=0x%08zX (%s + 0x%zX)",
                  access, Z(f.params[1]), Z(f.address), module, Z(offset));
  } else {
    std::snprintf(line, sizeof line, "CRASH-PROBE: exception 0x%08lX  eip=0x%08zX (%s + 0x%zX)",
                  static_cast<unsigned long>(f.code), Z(f.address), module, Z(offset));
  }
  out.Line(line);
  // Without a context the registers are all zero, so there is nothing to walk from.
  if (!f.hasContext) return;
  ScanLines(f, mem, names, out, word);
  FrameLines(f, mem, names, out, word);
  std::snprintf(line, sizeof line,
                "CRASH-PROBE: regs eax=%08zX ebx=%08zX ecx=%08zX edx=%08zX esi=%08zX edi=%08zX "
                "ebp=%08zX esp=%08zX",
                Z(f.regs.ax), Z(f.regs.bx), Z(f.regs.cx), Z(f.regs.dx), Z(f.regs.si), Z(f.regs.di),
                Z(f.regs.bp), Z(f.regs.sp));
  out.Line(line);
}

// Keeps one byte for the terminator and silently drops what does not fit: a cap of 4 holds three
// characters, a cap of 0 none.
void TinyText::Put(char c) {
  if (len_ + 1 >= cap_) return;
  buf_[len_++] = c;
  buf_[len_] = '\0';
}

TinyText& TinyText::Add(const char* s) {
  for (; s != nullptr && *s != '\0'; ++s) Put(*s);
  return *this;
}

// Digits come out lowest first and are then put in reverse. Hex(0x1A, 8) collects "A1", pads six
// zeros and gives "0000001A"; a value wider than `digits` is printed whole.
TinyText& TinyText::Hex(uint64_t v, int digits) {
  char tmp[16];
  int n = 0;
  do {
    tmp[n++] = "0123456789ABCDEF"[v & 0xF];
    v >>= 4;
  } while (v != 0 && n < 16);
  for (int i = n; i < digits; ++i) Put('0');
  while (n > 0) Put(tmp[--n]);
  return *this;
}

// Works like Hex, and ten places hold the largest uint32_t. The do loop gives zero its one digit.
TinyText& TinyText::Dec(uint32_t v, int digits) {
  char tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 10);
  for (int i = n; i < digits; ++i) Put('0');
  while (n > 0) Put(tmp[--n]);
  return *this;
}

void FormatStackOverflowLine(const CrashFacts& f, char* buf, size_t cap) {
  TinyText t(buf, cap);
  t.Add("CRASH-PROBE: exception 0x").Hex(f.code, 8).Add("  eip=0x").Hex(f.address, 8);
  t.Add(" (stack exhausted - no stack walk)");
}

void FormatStackOverflowRegs(const CrashFacts& f, char* buf, size_t cap) {
  TinyText t(buf, cap);
  const CrashRegs& r = f.regs;
  t.Add("CRASH-PROBE: regs eax=").Hex(r.ax, 8).Add(" ebx=").Hex(r.bx, 8);
  t.Add(" ecx=").Hex(r.cx, 8).Add(" edx=").Hex(r.dx, 8).Add(" esi=").Hex(r.si, 8);
  t.Add(" edi=").Hex(r.di, 8).Add(" ebp=").Hex(r.bp, 8).Add(" esp=").Hex(r.sp, 8);
}

}  // namespace qv::core
