// Vectored-handler fault guard: each guard captures its own context on entry;
// a fault on the same thread with that guard armed resumes at the captured
// context with the guard marked faulted.
#include "platform/fault_guard.h"

#include <windows.h>

#include <atomic>

// RtlCaptureContext resumes a second time when the handler restores the
// context, exactly like setjmp; telling the compiler so keeps it from holding
// values in registers across the call. Same import, declared returns_twice.
#if defined(_M_X64) || defined(__x86_64__)
extern "C" __attribute__((returns_twice)) void QvCaptureContext(CONTEXT* context) __asm__("RtlCaptureContext");
#else
extern "C" __attribute__((returns_twice, stdcall)) void QvCaptureContext(CONTEXT* context) __asm__("_RtlCaptureContext@4");
#endif

namespace qv::platform {
namespace {

struct GuardFrame {
  alignas(16) CONTEXT context;
  GuardFrame* prev;
  FaultInfo* out;
  volatile LONG faulted;
  FaultInfo fault;
};

// Win32 TLS rather than thread_local: the handler may run on a thread that never
// armed a guard, and TlsGetValue allocates nothing.
DWORD g_tls = TLS_OUT_OF_INDEXES;
std::atomic<bool> g_installed{false};
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

GuardFrame* LoadTop() {
  DWORD saved = GetLastError();  // TlsGetValue clears the last error
  GuardFrame* f = static_cast<GuardFrame*>(TlsGetValue(g_tls));
  SetLastError(saved);
  return f;
}

void StoreTop(GuardFrame* f) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  TlsSetValue(g_tls, f);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool IsGuardedCode(DWORD code) {
  return code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR ||
         code == EXCEPTION_ILLEGAL_INSTRUCTION;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* ep) {
  if (!ep || !ep->ExceptionRecord || !ep->ContextRecord) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* rec = ep->ExceptionRecord;
  if (!IsGuardedCode(rec->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  GuardFrame* frame = LoadTop();
  if (!frame) return EXCEPTION_CONTINUE_SEARCH;
  frame->fault.code = rec->ExceptionCode;
  bool hasDataAddress = (rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                         rec->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                        rec->NumberParameters >= 2;
  frame->fault.address = hasDataAddress ? static_cast<uintptr_t>(rec->ExceptionInformation[1])
                                        : reinterpret_cast<uintptr_t>(rec->ExceptionAddress);
  frame->fault.cppException = false;
  frame->faulted = 1;
  StoreTop(frame->prev);
  *ep->ContextRecord = frame->context;
  return EXCEPTION_CONTINUE_EXECUTION;
}

BOOL CALLBACK InstallOnce(PINIT_ONCE, PVOID, PVOID*) {
  g_tls = TlsAlloc();
  if (g_tls == TLS_OUT_OF_INDEXES) return FALSE;
  AddVectoredExceptionHandler(1, &OnException);
  g_installed.store(true, std::memory_order_release);
  return TRUE;
}

}  // namespace

void InstallFaultHandler() {
  if (g_installed.load(std::memory_order_acquire)) return;
  InitOnceExecuteOnce(&g_once, &InstallOnce, nullptr, nullptr);
}

int GuardDepth() {
  if (!g_installed.load(std::memory_order_acquire)) return 0;
  int depth = 0;
  for (GuardFrame* f = LoadTop(); f; f = f->prev) ++depth;
  return depth;
}

namespace detail {

__attribute__((noinline)) bool RunGuardedThunk(GuardThunk thunk, void* callable, FaultInfo* info) {
  InstallFaultHandler();
  if (!g_installed.load(std::memory_order_acquire)) {
    // No TLS slot: run unguarded rather than not at all would hide faults, so refuse.
    if (info) *info = FaultInfo{kFaultAccessViolation, 0, false};
    return false;
  }
  GuardFrame frame;
  frame.prev = LoadTop();
  frame.out = info;
  frame.faulted = 0;
  frame.fault = FaultInfo{};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  QvCaptureContext(&frame.context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!frame.faulted) {
    StoreTop(&frame);
    bool finished = thunk(callable);
    StoreTop(frame.prev);
    if (finished) return true;
    if (info) *info = FaultInfo{kFaultCppException, 0, true};
    return false;
  }
  // Resumed by the handler, which already unlinked this frame. Everything is
  // read back from the frame in memory: registers hold their values from the capture.
  FaultInfo* volatile* outSlot = &frame.out;
  FaultInfo* out = *outSlot;
  if (out) {
    volatile FaultInfo* seen = &frame.fault;
    out->code = seen->code;
    out->address = seen->address;
    out->cppException = false;
  }
  return false;
}

}  // namespace detail
}  // namespace qv::platform
