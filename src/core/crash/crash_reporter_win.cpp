#include <windows.h>

#include "platform/own_module.h"
#include <dbghelp.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/crash/crash_reporter.h"
#include "platform/os_env.h"
#include "platform/wide_path.h"
#include "core/crash/crash_reporter_dbghelp.h"
#include "core/crash/crash_reporter_files.h"

// The stack protector's guard and failure routine live here instead of in the
// compiler's runtime library: code built with the protector then fails into
// the crash reporter (report, dump, overrun status) rather than a bare abort.
// Everything that runtime object exports is defined, so it is never linked.
extern "C" {
uintptr_t __stack_chk_guard = 0;
[[noreturn]] void __stack_chk_fail(void);
[[noreturn]] void __stack_chk_fail_local(void);
[[noreturn]] void __chk_fail(void);
}

namespace qv::core {
namespace {

constexpr MINIDUMP_TYPE kCrashDumpType = static_cast<MINIDUMP_TYPE>(
    MiniDumpWithThreadInfo | MiniDumpWithIndirectlyReferencedMemory | MiniDumpWithUnloadedModules);
constexpr MINIDUMP_TYPE kGsDumpType =
    static_cast<MINIDUMP_TYPE>(MiniDumpWithThreadInfo | MiniDumpWithDataSegs);

// Everything the filter touches is preformatted static storage: it runs in a
// damaged process and allocates nothing.
char gDumpDir[kCrashPathCap];
LPTOP_LEVEL_EXCEPTION_FILTER gPrevious = nullptr;
std::atomic<bool> gFilterBusy{false};
char gDumpPath[kCrashPathCap];
char gReportPath[kCrashPathCap];
char gReportText[1024];
MINIDUMP_EXCEPTION_INFORMATION gExceptionInfo;
uint8_t gFrameCopy[256];

// Wide copies of the UTF-8 paths, kept off the (maybe exhausted) stack.
wchar_t gWidePath[platform::kWidePathMax];

// Creates `path` (UTF-8) for writing; one crash is handled at a time.
HANDLE CreateForWriting(const char* path) {
  if (!platform::WideFromUtf8(path, gWidePath, platform::kWidePathMax)) return INVALID_HANDLE_VALUE;
  return CreateFileW(gWidePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteDumpFile(const char* path, MINIDUMP_TYPE type, MINIDUMP_EXCEPTION_INFORMATION* info) {
  HANDLE h = CreateForWriting(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The crashing thread may hold the DbgHelp lock itself: wait a little, then go on.
  const bool locked = DbgHelpTryLockFor(1000);
  const BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), h, type, info,
                                    nullptr, nullptr);
  if (locked) DbgHelpUnlock();
  CloseHandle(h);
  return ok != 0;
}

DWORD WINAPI DumpOnFreshStack(LPVOID) {
  WriteDumpFile(gDumpPath, kCrashDumpType, &gExceptionInfo);
  return 0;
}

void WriteCrashPair(EXCEPTION_POINTERS* info) {
  const DWORD tick = platform::Os().TickCount();
  if (!FormatCrashPaths(gDumpDir, tick, gDumpPath, gReportPath, kCrashPathCap)) return;
  gExceptionInfo.ThreadId = GetCurrentThreadId();
  gExceptionInfo.ExceptionPointers = info;
  gExceptionInfo.ClientPointers = FALSE;
  const EXCEPTION_RECORD* rec = info != nullptr ? info->ExceptionRecord : nullptr;
  if (rec != nullptr && rec->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    // No stack left here for the dump writer: let a fresh thread write it.
    HANDLE t = CreateThread(nullptr, 256 * 1024, DumpOnFreshStack, nullptr, 0, nullptr);
    if (t != nullptr) {
      WaitForSingleObject(t, 30000);
      CloseHandle(t);
    }
  } else {
    WriteDumpFile(gDumpPath, kCrashDumpType, &gExceptionInfo);
  }
  const size_t n = FormatCrashReport(gReportText, sizeof gReportText,
                                     rec != nullptr ? rec->ExceptionCode : 0,
                                     rec != nullptr ? reinterpret_cast<uintptr_t>(rec->ExceptionAddress) : 0,
                                     GetCurrentThreadId(), gDumpPath);
  HANDLE h = CreateForWriting(gReportPath);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, gReportText, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(h);
}

uintptr_t OwnModuleBase() { return reinterpret_cast<uintptr_t>(qv::platform::OwnModuleHandle()); }

// Copies up to 256 bytes below `fp`, lowest address first, stopping at the
// first piece that cannot be read.
void CopyFrame(uintptr_t fp) {
  std::memset(gFrameCopy, 0, sizeof gFrameCopy);
  if (fp < sizeof gFrameCopy) return;
  const uintptr_t from = fp - sizeof gFrameCopy;
  for (size_t at = 0; at < sizeof gFrameCopy; at += 16) {
    SIZE_T got = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(from + at), gFrameCopy + at,
                           16, &got) ||
        got != 16)
      return;
  }
}

void SinkLine(LogLevel level, const char* fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
void SinkLine(LogLevel level, const char* fmt, ...) {
  char line[400];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  ProcessLog().Line(level, line);
}

// The guard as it was set, kept apart so the trap can tell a clobbered global
// from an overwritten slot.
uintptr_t gGuardAtStart = 0;

// A guard that differs per process, set before any code runs that the
// protector checks (constructors run ahead of main and DllMain's callers).
// Not protected itself: it changes the value its own check would compare.
__attribute__((constructor(101), no_stack_protector)) void InitStackGuard() {
  LARGE_INTEGER qpc{};
  QueryPerformanceCounter(&qpc);
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  uint64_t g = static_cast<uint64_t>(qpc.QuadPart) ^ (static_cast<uint64_t>(ft.dwHighDateTime) << 32) ^
               ft.dwLowDateTime ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 16) ^
               GetCurrentThreadId() ^ reinterpret_cast<uintptr_t>(&qpc);
  g ^= g >> 29;
  g *= 0xBF58476D1CE4E5B9ull;
  g ^= g >> 32;
  uintptr_t guard = static_cast<uintptr_t>(g);
  if (guard == 0) guard = 0x2B992DDFu;
  __stack_chk_guard = guard;
  gGuardAtStart = guard;
}

}  // namespace

// Protected code calls this when its canary changed. Our return address lies in
// the function whose check failed; the saved frame pointer is still that function's.
extern "C" __attribute__((noinline, no_stack_protector, optimize("no-omit-frame-pointer"))) void __stack_chk_fail(void) {
  const uintptr_t failing = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const uintptr_t fp = *static_cast<uintptr_t*>(__builtin_frame_address(0));
  CrashReporter::OnGsFailure(failing, fp);
}

extern "C" void __stack_chk_fail_local(void) { __stack_chk_fail(); }

// A fortified call found its buffer too small: the same end, without a frame to show.
extern "C" void __chk_fail(void) { CrashReporter::OnGsFailure(0, 0); }

bool InstallCrashFilter(const char* dumpDir) {
  lstrcpynA(gDumpDir, dumpDir, sizeof gDumpDir);
  gPrevious = SetUnhandledExceptionFilter(
      reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(&CrashReporter::OnUnhandledException));
  return true;
}

// True when this module's code was compiled with a stack protector, i.e. some
// function can reach the failure routine at all.
#if defined(__SSP__) || defined(__SSP_STRONG__) || defined(__SSP_ALL__) || defined(__SSP_EXPLICIT__)
constexpr bool kBuiltWithStackProtector = true;
#else
constexpr bool kBuiltWithStackProtector = false;
#endif

void ArmStackProtectorTrap(LineSink& sink) {
  // The failure routine is ours at link time; from now on it has a folder to
  // dump into. Without protected code or a live guard nothing can reach it.
  if (!kBuiltWithStackProtector) {
    sink.Line(kLogWrn, "CrashReporter: built without a stack protector - /GS trap not armed");
    return;
  }
  if (__stack_chk_guard == 0) {
    sink.Line(kLogWrn, "CrashReporter: stack guard not initialised - /GS trap not armed");
    return;
  }
  sink.Line(kLogInf, "CrashReporter: /GS stack-overrun trap armed");
}

bool StartCrashUploadThread(const std::string& dataDir, const std::string& url, LineSink&) {
  try {
    std::thread([dir = dataDir, u = url] { CrashReporter::UploadPending(dir, u, ProcessLog()); })
        .detach();
    return true;
  } catch (...) {
    return false;
  }
}

long __stdcall CrashReporter::OnUnhandledException(_EXCEPTION_POINTERS* info) {
  if (gDumpDir[0] != '\0' && !gFilterBusy.exchange(true)) WriteCrashPair(info);
  return gPrevious != nullptr ? gPrevious(info) : EXCEPTION_CONTINUE_SEARCH;
}

void CrashReporter::OnGsFailure(uintptr_t failingAddress, uintptr_t framePointer) {
  CopyFrame(framePointer);
  const uintptr_t base = OwnModuleBase();
  if (base != 0 && base < failingAddress) {
    SinkLine(kLogErr,
             "*** STACK BUFFER OVERRUN (/GS) in qv-plugin.dll+0x%08X *** look that RVA up in "
             "qv-plugin.map to get the function",
             static_cast<unsigned>(failingAddress - base));
  } else {
    SinkLine(kLogErr, "*** STACK BUFFER OVERRUN (/GS) at %p (outside qv-plugin.dll) ***",
             reinterpret_cast<void*>(failingAddress));
  }
  // The protector keeps its canary unmixed with the frame pointer at a slot of
  // the compiler's choosing, so there is no slot to show. The check failed:
  // either the global moved away from its start value (the slots are fine)
  // or it did not, and the function's own slot was overwritten.
  const uintptr_t guard = __stack_chk_guard;
  const bool globalClobbered = guard != gGuardAtStart;
  SinkLine(kLogErr, "    ebp=%p  global=0x%08zX  -> %s", reinterpret_cast<void*>(framePointer),
           static_cast<size_t>(guard),
           globalClobbered ? "SLOT OK, GLOBAL COOKIE WAS CLOBBERED" : "slot overwritten (real stack overrun)");
  for (size_t row = 0; row < sizeof gFrameCopy; row += 32) {
    char text[33];
    for (size_t i = 0; i < 32; ++i) {
      const uint8_t b = gFrameCopy[row + i];
      text[i] = (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
    }
    text[32] = '\0';
    SinkLine(kLogErr, "    [ebp-%03X] %s", static_cast<unsigned>(sizeof gFrameCopy - row), text);
  }
  WriteGsDump();
  TerminateProcess(GetCurrentProcess(), kStackOverrunStatus);
  for (;;) ExitProcess(kStackOverrunStatus);
}

void CrashReporter::WriteGsDump() {
  if (gDumpDir[0] == '\0') return;
  char path[kCrashPathCap];
  if (!FormatTaggedDumpPath(gDumpDir, "gsfailure", platform::Os().TickCount(), path, sizeof path)) return;
  WriteDumpFile(path, kGsDumpType, nullptr);
  SinkLine(kLogErr, "CrashReporter: wrote %s", path);
}

}  // namespace qv::core
