/*
 * Logs an invalid CRT parameter with a symbolised stack trace and then returns to the CRT. The
 * handler converts the wide texts, logs the heading, captures the stack and resolves it frame by
 * frame through DbgHelp. The DbgHelp lock guards the symbol calls and gSymbolsStarted, and is let
 * go around each log write.
 */
#include <windows.h>

#include "platform/own_module.h"
#include "platform/wide_path.h"
#include <dbghelp.h>

#include "core/crash/crash_reporter_crt.h"
#include "core/crash/crash_reporter_dbghelp.h"
#include "core/log/line_sink.h"

namespace qv::core {
namespace {

CrtParameterCounter gCounter;
bool gSymbolsStarted = false;  // under the DbgHelp lock

// A null input leaves *result null, so that FormatCrtHeader prints its placeholder. Otherwise
// *result points into `out`, which must live as long as it is used.
void ToUtf8(const wchar_t* in, char* out, int cap, const char** result) {
  *result = nullptr;
  if (in == nullptr) return;
  // Too long or not convertible: printed empty rather than cut mid-character.
  qv::platform::Utf8FromWide(in, -1, out, static_cast<uint32_t>(cap));
  *result = out;
}

uintptr_t OwnBase() { return reinterpret_cast<uintptr_t>(qv::platform::OwnModuleHandle()); }

}  // namespace

void __cdecl CrtInvalidParameterHandler(const wchar_t* expression, const wchar_t* function,
                                        const wchar_t* file, unsigned int line, uintptr_t) {
  uint32_t number = 0;
  // Calls past the logged limit leave here, before any conversion or stack capture.
  if (!gCounter.Count(&number)) return;
  char expr[128], func[128], path[260];
  const char *e, *f, *p;
  ToUtf8(expression, expr, sizeof expr, &e);
  ToUtf8(function, func, sizeof func, &f);
  ToUtf8(file, path, sizeof path, &p);
  char text[700];
  FormatCrtHeader(text, sizeof text, number, e, f, p, line);
  LineSink& sink = ProcessLog();
  sink.Line(kLogErr, text);

  void* frames[kCrtStackFrames] = {};
  // Skips one frame, the handler itself; `count` can be lower than kCrtStackFrames.
  const USHORT count = RtlCaptureStackBackTrace(1, kCrtStackFrames, frames, nullptr);
  const uintptr_t base = OwnBase();
  HANDLE process = GetCurrentProcess();

  DbgHelpLock();
  SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
  if (!gSymbolsStarted) {
    // Set before the attempt, so initialisation is tried once only. If it fails, for instance
    // because the process handle was already initialised, the module list is refreshed instead.
    gSymbolsStarted = true;
    if (!SymInitialize(process, nullptr, TRUE)) SymRefreshModuleList(process);
  }
  // SYMBOL_INFO ends in a name that runs on past the struct; the extra bytes hold it, with
  // MaxNameLen at 255.
  alignas(SYMBOL_INFO) char symBuf[sizeof(SYMBOL_INFO) + 256] = {};
  for (USHORT i = 0; i < count; ++i) {
    const DWORD64 addr = reinterpret_cast<DWORD64>(frames[i]);
    auto* sym = reinterpret_cast<SYMBOL_INFO*>(symBuf);
    sym->SizeOfStruct = sizeof(SYMBOL_INFO);
    sym->MaxNameLen = 255;
    DWORD64 disp = 0;
    CrtFrameSymbol s;
    // Without a symbol `s` stays empty and the frame is printed as an offset or address.
    if (SymFromAddr(process, addr, &disp, sym)) {
      s.name = sym->Name;
      s.displacement = disp;
      IMAGEHLP_LINE64 ln{};
      ln.SizeOfStruct = sizeof ln;
      DWORD lineDisp = 0;
      if (SymGetLineFromAddr64(process, addr, &lineDisp, &ln) && ln.FileName != nullptr) {
        s.sourceFile = ln.FileName;
        s.sourceLine = ln.LineNumber;
      }
    }
    // Must run under the lock: `s` points to the file name that DbgHelp handed out.
    FormatCrtFrame(text, sizeof text, i, static_cast<uintptr_t>(addr), base, s);
    // Logged after the lock: the log must not wait on DbgHelp.
    DbgHelpUnlock();
    sink.Line(kLogErr, text);
    // Taken again so that the next round and the final unlock find it held.
    DbgHelpLock();
  }
  DbgHelpUnlock();
}

}  // namespace qv::core
