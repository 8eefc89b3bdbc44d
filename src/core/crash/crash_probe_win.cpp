/*
 * Catches exceptions through a vectored handler and writes the admitted ones straight to the log
 * file. Install stores the path and registers the handler; Handler then filters, copies the facts
 * and picks either the full block or the short stack-overflow path. It returns
 * EXCEPTION_CONTINUE_SEARCH in every case, so it observes a fault and never settles it.
 */
#include <windows.h>

#include <atomic>

#include "core/crash/crash_probe.h"
#include "core/crash/crash_probe_report.h"
#include "core/watchdog/hang_probe.h"
#include "core/log/raw_log.h"
#include "platform/memory_probe.h"
#include "platform/os_env.h"

namespace qv::core {
namespace {

// The probe's lines are errors, written beside the logger without its lock
// (the faulting thread may hold it).
constexpr const char* kProbeTag = "ERR";

class RawLogOut : public CrashLineOut {
 public:
  // Keeps a reference, so the path string must outlive this object.
  explicit RawLogOut(const std::string& path) : path_(path) {}
  void Line(const char* text) override { AppendRawLine(path_, text, true, false, kProbeTag); }

 private:
  const std::string& path_;
};

CrashFacts FactsOf(const EXCEPTION_POINTERS* info) {
  CrashFacts f;
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  f.code = r->ExceptionCode;
  f.address = reinterpret_cast<uintptr_t>(r->ExceptionAddress);
  f.paramCount = r->NumberParameters;
  // Copies at most two parameters, while paramCount keeps the record's own number.
  for (DWORD i = 0; i < 2 && i < r->NumberParameters; ++i) f.params[i] = r->ExceptionInformation[i];
  const CONTEXT* c = info->ContextRecord;
  if (c != nullptr) {
    f.hasContext = true;
#if defined(_M_X64) || defined(__x86_64__)
    // The order must match the members of CrashRegs: ax, bx, cx, dx, si, di, bp, sp.
    f.regs = {c->Rax, c->Rbx, c->Rcx, c->Rdx, c->Rsi, c->Rdi, c->Rbp, c->Rsp};
#else
    f.regs = {c->Eax, c->Ebx, c->Ecx, c->Edx, c->Esi, c->Edi, c->Ebp, c->Esp};
#endif
  }
  return f;
}

// The stack-overflow path: static buffers, hand formatting, one raw write per
// line. Another thread overflowing at the same moment is not written up.
std::atomic_flag gOverflowBusy = ATOMIC_FLAG_INIT;
char gOverflowText[200];
// Has room for the longest text: 199 characters, a 21-character prefix, CR LF and the terminator
// make 223 bytes.
char gOverflowLine[240];

// Sends whatever gOverflowText holds, so the caller must fill that first and own gOverflowBusy.
void WriteOverflowLine(const std::string& path) {
  const platform::LocalTime t = platform::Os().Now();
  TinyText line(gOverflowLine, sizeof gOverflowLine);
  line.Add("[").Dec(t.hour, 2).Add(":").Dec(t.minute, 2).Add(":").Dec(t.second, 2);
  line.Add(".").Dec(t.millisecond, 3).Add("] [").Add(kProbeTag).Add("] ").Add(gOverflowText).Add("\r\n");
  platform::Os().Files().Append(path.c_str(), gOverflowLine, line.size(), false);
}

void WriteStackOverflow(const CrashFacts& f, const std::string& path) {
  if (gOverflowBusy.test_and_set()) return;
  FormatStackOverflowLine(f, gOverflowText, sizeof gOverflowText);
  WriteOverflowLine(path);
  if (f.hasContext) {
    FormatStackOverflowRegs(f, gOverflowText, sizeof gOverflowText);
    WriteOverflowLine(path);
  }
  // Released only after the last line, since both lines share the static buffers.
  gOverflowBusy.clear();
}

}  // namespace

CrashProbe& CrashProbe::Instance() {
  static CrashProbe probe;
  return probe;
}

// Succeeds once; a later call returns false and leaves the first path in place. The path is set
// before registration because Handler may run at once on another thread.
bool CrashProbe::Install(const std::string& logPath) {
  if (installed_) return false;
  logPath_ = logPath;
  // Build the function-local statics now, not inside a fault.
  ProcessMemoryReader();
  ProcessModuleNamer(true);
  // A nonzero first argument puts the handler at the front of the vectored list, ahead of those
  // registered before it.
  if (AddVectoredExceptionHandler(1, &CrashProbe::Handler) == nullptr) return false;
  installed_ = true;
  return true;
}

long __stdcall CrashProbe::Handler(_EXCEPTION_POINTERS* info) {
  if (info == nullptr || info->ExceptionRecord == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  CrashProbe& self = Instance();
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  const uintptr_t where = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  // The code is tested first, so ordinary exceptions leave before the owner query and the address
  // table.
  if (!CrashProbeFilter::IsReportedCode(code)) return EXCEPTION_CONTINUE_SEARCH;
  if (!self.filter_.Admit(code, where, CrashProbeFilter::OwnersHere(code)))
    return EXCEPTION_CONTINUE_SEARCH;
  const CrashFacts facts = FactsOf(info);
  // Must branch off before WriteCrashBlock, whose local buffers and snprintf calls need stack that
  // this thread no longer has.
  if (code == kExcStackOverflow) {
    WriteStackOverflow(facts, self.logPath_);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  RawLogOut out(self.logPath_);
  WriteCrashBlock(facts, ProcessMemoryReader(), ProcessModuleNamer(true), out);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace qv::core
