/*
 * Captures threads of the own process through the Windows API. Both dumps open a thread and pass
 * it to CaptureSuspended, which takes the suspend lock, stops the thread, copies its registers and
 * stack into static storage and resumes it. Printing comes afterwards, because a stopped thread
 * may hold the heap or loader lock and would block the dump for good. The static buffers are
 * reused by each dump, so two dumps must not overlap.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "core/watchdog/hang_probe.h"
#include "platform/suspend_lock.h"

namespace qv::core {
namespace {

class RpmReader : public ProbeReader {
 public:
  bool Read(uintptr_t address, void* out, size_t n) override {
    SIZE_T got = 0;
    // An unmapped address makes this call fail instead of raising an access violation, and the
    // size check turns a partial copy into a failure.
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), out, n, &got) &&
           got == n;
  }
};

class LoaderNamer : public ModuleNamer {
 public:
  explicit LoaderNamer(bool fullPath) : fullPath_(fullPath) {}
  bool Name(uintptr_t address, char* out, size_t cap, uintptr_t* offset) override {
    HMODULE mod = nullptr;
    // The address flag makes the call treat the pointer as an address, not a name; the refcount
    // flag means there is no reference to release.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &mod) ||
        mod == nullptr)
      return false;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(mod, path, sizeof path);
    // Some Windows versions leave a truncated path without a terminator. If the call fails, the
    // zeroed buffer reads as empty and the name becomes "?".
    path[sizeof path - 1] = '\0';
    if (fullPath_) {
      lstrcpynA(out, path[0] != '\0' ? path : "?", static_cast<int>(cap));
    } else {
      ModuleBaseName(path, out, cap);
    }
    *offset = address - reinterpret_cast<uintptr_t>(mod);
    return true;
  }

 private:
  bool fullPath_;
};

// Preallocated: a capture allocates nothing while a thread is suspended.
alignas(16) CONTEXT gContext;
StackCapture gMainCapture;
ThreadCaptureEntry gThreads[kMaxDumpedThreads];

ThreadRegs RegsOf(const CONTEXT& c) {
  ThreadRegs r;
#if defined(_M_X64) || defined(__x86_64__)
  r.pc = c.Rip;
  r.fp = c.Rbp;
  r.sp = c.Rsp;
  r.bx = c.Rbx;
#else
  r.pc = c.Eip;
  r.fp = c.Ebp;
  r.sp = c.Esp;
  r.bx = c.Ebx;
#endif
  return r;
}

// How long a capture waits for another suspender (a code write) to finish:
// the watchdog must not hang behind a writer that never lets go.
constexpr auto kSuspendLockWait = std::chrono::milliseconds(500);

// Suspends, copies the context and the stack, resumes. True when captured;
// `lockBusy` tells a capture given up on the suspend lock.
bool CaptureSuspended(HANDLE thread, StackCapture* out, bool* lockBusy = nullptr) {
  // Held until the function returns, hence past ResumeThread; it also guards gContext, which all
  // captures share.
  std::unique_lock<std::timed_mutex> oneSuspender(platform::ThreadSuspendMutex(), kSuspendLockWait);
  if (lockBusy != nullptr) *lockBusy = !oneSuspender.owns_lock();
  if (!oneSuspender.owns_lock()) return false;
  // Leaves before ResumeThread, so a failed suspend does not lower a suspend count someone else
  // raised.
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  gContext = CONTEXT{};
  // Both groups are needed: the control part brings the program counter and stack pointer, the
  // integer part bx and, on x64, the frame pointer.
  gContext.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  // SuspendThread may return before the thread has really stopped; fetching the context waits for
  // that, so the stack is read only after this call.
  const bool got = GetThreadContext(thread, &gContext) != 0;
  if (got) HangProbe::CaptureStack(RegsOf(gContext), out);
  // Runs whether or not the context could be read; skipping it would leave the thread stopped.
  ResumeThread(thread);
  return got;
}

}  // namespace

ProbeReader& ProcessMemoryReader() {
  static RpmReader reader;
  return reader;
}

ModuleNamer& ProcessModuleNamer(bool fullPath) {
  static LoaderNamer base(false);
  static LoaderNamer full(true);
  return fullPath ? static_cast<ModuleNamer&>(full) : base;
}

void HangProbe::CaptureStack(const ThreadRegs& regs, StackCapture* out) {
  qv::core::CaptureStack(regs, ProcessMemoryReader(), out);
}

void HangProbe::PrintMainThread(const StackCapture& c, HangSinks sink) {
  qv::core::PrintMainThread(c, ProcessModuleNamer(false), sink);
}

bool HangProbe::DumpMainThread(uint32_t mainThreadId, HangSinks sink) {
  HANDLE t = OpenThread(THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE, mainThreadId);
  if (t == nullptr) return false;
  bool lockBusy = false;
  const bool captured = CaptureSuspended(t, &gMainCapture, &lockBusy);
  CloseHandle(t);
  if (captured) PrintMainThread(gMainCapture, sink);
  if (lockBusy)
    sink.hang.Line(kLogWrn,
                   "HANG-PROBE: main thread not captured - another thread held the thread-suspend lock for 500 ms "
                   "(a code write under way)");
  return true;
}

void HangProbe::DumpOtherThreads(uint32_t mainThreadId, HangSinks sink) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  const DWORD pid = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  int count = 0;
  THREADENTRY32 te;
  // Thread32First fails unless the size is set beforehand.
  te.dwSize = sizeof te;
  for (BOOL more = Thread32First(snap, &te); more && count < kMaxDumpedThreads;
       more = Thread32Next(snap, &te)) {
    // The snapshot lists threads of the whole system. The calling thread is skipped because it
    // would suspend itself and never reach the resume.
    if (te.th32OwnerProcessID != pid || te.th32ThreadID == self) continue;
    // The slot is taken before the thread is opened, so one that cannot be opened is still listed,
    // as unavailable.
    ThreadCaptureEntry& e = gThreads[count++];
    e.threadId = te.th32ThreadID;
    e.captured = false;
    HANDLE t = OpenThread(THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID);
    if (t == nullptr) continue;
    e.captured = CaptureSuspended(t, &e.capture);
    CloseHandle(t);
  }
  CloseHandle(snap);
  PrintOtherThreads(gThreads, count, mainThreadId, ProcessModuleNamer(false), sink);
}

}  // namespace qv::core
