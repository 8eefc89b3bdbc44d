// Vectored-handler fault guard: each guard captures its own context on entry;
// a fault on the same thread with that guard armed resumes at the captured
// context with the guard marked faulted.
//
// 64-bit: the capture is a light one of our own, like setjmp: only what the
// caller may rely on after the capture returns (the stack pointer, the return
// address, the callee-saved registers and the float control state). The full
// CONTEXT capture it replaces cost most of a guard that does not fault.
//
// 32-bit: the guard also links a frame-based record of its own onto the
// thread's fs:[0] chain while armed. Vectored handlers run before that chain,
// so when the guarded code registered a record of its own after the guard was
// armed, the vectored handler steps aside and that record tries first; a fault
// it declines walks on to the guard's record, which recovers the same way.
#include "platform/fault_guard.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_M_X64) || defined(__x86_64__)
// What a resume restores: the state the Windows x64 convention has a callee
// keep (rbx, rbp, rdi, rsi, r12-r15, xmm6-xmm15, the MXCSR and x87 control
// words), plus where QvGuardCapture returns to and the stack pointer after it.
// The offsets are the capture routine's; the asserts below tie the two.
struct QvResumePoint {
  uint64_t rsp;
  uint64_t rip;
  uint64_t rbx, rbp, rdi, rsi, r12, r13, r14, r15;
  uint32_t mxcsr;
  uint16_t fpuControl;
  uint16_t unused[5];
  M128A xmm[10];  // xmm6..xmm15
};
static_assert(offsetof(QvResumePoint, rsp) == 0 && offsetof(QvResumePoint, rip) == 8);
static_assert(offsetof(QvResumePoint, rbx) == 16 && offsetof(QvResumePoint, r15) == 72);
static_assert(offsetof(QvResumePoint, mxcsr) == 80 && offsetof(QvResumePoint, fpuControl) == 84);
static_assert(offsetof(QvResumePoint, xmm) == 96 && sizeof(QvResumePoint) == 256);

// Returns 0; a recovery makes it return again with 1, like setjmp. Declared
// returns_twice so the compiler holds nothing it changes after the first return
// in a register the second one expects. A leaf that leaves rsp alone, so it
// needs no unwind data.
extern "C" __attribute__((returns_twice)) int QvGuardCapture(QvResumePoint* point);
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl QvGuardCapture\n"
    "  .def QvGuardCapture; .scl 2; .type 32; .endef\n"
    "QvGuardCapture:\n"
    "  leaq 8(%rsp), %rax\n"
    "  movq %rax, 0(%rcx)\n"
    "  movq (%rsp), %rax\n"
    "  movq %rax, 8(%rcx)\n"
    "  movq %rbx, 16(%rcx)\n"
    "  movq %rbp, 24(%rcx)\n"
    "  movq %rdi, 32(%rcx)\n"
    "  movq %rsi, 40(%rcx)\n"
    "  movq %r12, 48(%rcx)\n"
    "  movq %r13, 56(%rcx)\n"
    "  movq %r14, 64(%rcx)\n"
    "  movq %r15, 72(%rcx)\n"
    "  stmxcsr 80(%rcx)\n"
    "  fnstcw 84(%rcx)\n"
    "  movups %xmm6, 96(%rcx)\n"
    "  movups %xmm7, 112(%rcx)\n"
    "  movups %xmm8, 128(%rcx)\n"
    "  movups %xmm9, 144(%rcx)\n"
    "  movups %xmm10, 160(%rcx)\n"
    "  movups %xmm11, 176(%rcx)\n"
    "  movups %xmm12, 192(%rcx)\n"
    "  movups %xmm13, 208(%rcx)\n"
    "  movups %xmm14, 224(%rcx)\n"
    "  movups %xmm15, 240(%rcx)\n"
    "  xorl %eax, %eax\n"
    "  ret\n");
#else
// The 32-bit RtlCaptureContext records its caller's caller through EBP
// (Eip = [ebp+4], Esp = ebp+8, Ebp = [ebp]). Called from this routine, which
// has a frame of its own and touches no callee-saved register, the recorded
// state is exactly "QvGuardCapture just returned to the guard". A recovery
// resumes there with EAX = 1; the first return gives 0. cdecl: the caller pops
// the argument, so ESP after the call is ebp+8 both times.
extern "C" __attribute__((returns_twice, cdecl)) int QvGuardCapture(CONTEXT* context);
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl _QvGuardCapture\n"
    "  .def _QvGuardCapture; .scl 2; .type 32; .endef\n"
    "_QvGuardCapture:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl 8(%ebp)\n"
    "  call *__imp__RtlCaptureContext@4\n"
    "  xorl %eax, %eax\n"
    "  popl %ebp\n"
    "  ret\n");
#endif

namespace qv::platform {
namespace {

#if !defined(_M_X64) && !defined(__x86_64__)
// One record of the thread's fs:[0] chain.
struct SehRecord {
  SehRecord* next;
  void* handler;
};

SehRecord* SehHead() {
  SehRecord* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetSehHead(SehRecord* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }
#endif

struct GuardFrame {
#if !defined(_M_X64) && !defined(__x86_64__)
  SehRecord seh;  // first: the handler finds its frame from the record's address
  SehRecord* armHead;
  alignas(16) CONTEXT context;
#else
  QvResumePoint resume;
#endif
  GuardFrame* prev;
  FaultInfo* out;
  volatile LONG faulted;
  FaultInfo fault;
  detail::GuardFilter filter;
};

// Win32 TLS rather than thread_local: the handler may run on a thread that never
// armed a guard, and TlsGetValue allocates nothing.
DWORD g_tls = TLS_OUT_OF_INDEXES;
std::atomic<bool> g_installed{false};
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

#if defined(_M_X64) || defined(__x86_64__)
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
#else
// The first 64 TLS slots sit in the thread's TEB at fs:[0xE10]; reading them
// there spares the guard two calls and the last-error save around TlsGetValue,
// about half of what a guard that does not fault costs.
constexpr DWORD kTebTlsSlots = 64;

GuardFrame* LoadTop() {
  if (g_tls < kTebTlsSlots) {
    GuardFrame* f;
    __asm__ volatile("movl %%fs:0xE10(,%1,4), %0" : "=r"(f) : "r"(g_tls));
    return f;
  }
  DWORD saved = GetLastError();  // TlsGetValue clears the last error
  GuardFrame* f = static_cast<GuardFrame*>(TlsGetValue(g_tls));
  SetLastError(saved);
  return f;
}

void StoreTop(GuardFrame* f) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (g_tls < kTebTlsSlots) {
    __asm__ volatile("movl %0, %%fs:0xE10(,%1,4)" : : "r"(f), "r"(g_tls) : "memory");
  } else {
    TlsSetValue(g_tls, f);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
#endif

#if defined(_M_X64) || defined(__x86_64__)
constexpr DWORD kDirectionFlag = 0x400;

// Points the faulting thread's context at QvGuardCapture's second return. The
// volatile registers stay as the fault left them: the caller of a returns_twice
// call expects nothing of them. The x87 stack is emptied and its status cleared,
// and the direction flag cleared, as any call's return must leave them.
void ResumeAt(const QvResumePoint& point, CONTEXT* context) {
  context->ContextFlags |= CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT;
  context->Rip = point.rip;
  context->Rsp = point.rsp;
  context->Rax = 1;
  context->Rbx = point.rbx;
  context->Rbp = point.rbp;
  context->Rdi = point.rdi;
  context->Rsi = point.rsi;
  context->R12 = point.r12;
  context->R13 = point.r13;
  context->R14 = point.r14;
  context->R15 = point.r15;
  context->EFlags &= ~kDirectionFlag;
  context->MxCsr = point.mxcsr;
  context->FltSave.MxCsr = point.mxcsr;
  context->FltSave.ControlWord = point.fpuControl;
  context->FltSave.StatusWord = 0;
  context->FltSave.TagWord = 0;  // abridged tags: every x87 register empty
  std::memcpy(&context->FltSave.XmmRegisters[6], point.xmm, sizeof point.xmm);
}
#endif

// Marks `frame` faulted, unlinks it (and any guard nested in it) and points
// the thread back at its capture.
void Recover(GuardFrame* frame, const EXCEPTION_RECORD* rec, CONTEXT* context) {
  frame->fault.code = rec->ExceptionCode;
  bool hasDataAddress = (rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                         rec->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                        rec->NumberParameters >= 2;
  frame->fault.address = hasDataAddress ? static_cast<uintptr_t>(rec->ExceptionInformation[1])
                                        : reinterpret_cast<uintptr_t>(rec->ExceptionAddress);
  frame->fault.cppException = false;
  frame->faulted = 1;
  StoreTop(frame->prev);
#if defined(_M_X64) || defined(__x86_64__)
  ResumeAt(frame->resume, context);
#else
  *context = frame->context;
  context->Eax = 1;  // QvGuardCapture's second return
#endif
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* ep) {
  if (!ep || !ep->ExceptionRecord || !ep->ContextRecord) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* rec = ep->ExceptionRecord;
  if (!IsFailureCode(rec->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  GuardFrame* frame = LoadTop();
  if (!frame) return EXCEPTION_CONTINUE_SEARCH;
#if !defined(_M_X64) && !defined(__x86_64__)
  // A record the guarded code pushed since arming goes first; ours is behind it.
  if (SehHead() != &frame->seh) return EXCEPTION_CONTINUE_SEARCH;
  // A guard that declines this code: the later handlers and then the chain's
  // records (this guard's declining, an outer guard's taking it) decide.
  if (!detail::GuardAccepts(frame->filter, rec->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
#else
  // No records on 64-bit: the innermost guard that takes the code recovers.
  while (frame != nullptr && !detail::GuardAccepts(frame->filter, rec->ExceptionCode)) frame = frame->prev;
  if (!frame) return EXCEPTION_CONTINUE_SEARCH;
#endif
  Recover(frame, rec, ep->ContextRecord);
  return EXCEPTION_CONTINUE_EXECUTION;
}

#if !defined(_M_X64) && !defined(__x86_64__)
// The guard's own record: reached only when every record the guarded code
// pushed declined the fault.
EXCEPTION_DISPOSITION __cdecl QvGuardSehHandler(EXCEPTION_RECORD* rec, void* establisher,
                                              CONTEXT* context, void*) {
  if (!rec || !context || (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)))
    return ExceptionContinueSearch;
  if (!IsFailureCode(rec->ExceptionCode)) return ExceptionContinueSearch;
  GuardFrame* frame = reinterpret_cast<GuardFrame*>(establisher);
  // Only a guard of this thread that is still armed (innermost first).
  bool armed = false;
  for (GuardFrame* f = LoadTop(); f; f = f->prev) {
    if (f == frame) {
      armed = true;
      break;
    }
  }
  if (!armed || !detail::GuardAccepts(frame->filter, rec->ExceptionCode)) return ExceptionContinueSearch;
  Recover(frame, rec, context);
  return ExceptionContinueExecution;
}
#endif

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

bool ActiveGuardTakes(uint32_t code) {
  if (!g_installed.load(std::memory_order_acquire)) return false;
  for (GuardFrame* f = LoadTop(); f; f = f->prev) {
    if (detail::GuardAccepts(f->filter, code)) return true;
  }
  return false;
}

namespace detail {

__attribute__((noinline)) bool RunGuardedThunk(GuardThunk thunk, void* callable, FaultInfo* info,
                                               GuardFilter filter) {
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
  frame.filter = filter;
#if !defined(_M_X64) && !defined(__x86_64__)
  frame.armHead = SehHead();
  frame.seh.next = frame.armHead;
  frame.seh.handler = reinterpret_cast<void*>(&QvGuardSehHandler);
  uint16_t fpuControl;
  uint32_t mxcsr;
  __asm__ volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(fpuControl), "=m"(mxcsr));
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int resumed = QvGuardCapture(&frame.context);
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int resumed = QvGuardCapture(&frame.resume);
#endif
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!resumed && !frame.faulted) {
#if !defined(_M_X64) && !defined(__x86_64__)
    SetSehHead(&frame.seh);
#endif
    StoreTop(&frame);
    bool finished = thunk(callable);
    StoreTop(frame.prev);
#if !defined(_M_X64) && !defined(__x86_64__)
    SetSehHead(frame.armHead);
#endif
    if (finished) return true;
    if (info) *info = FaultInfo{kFaultCppException, 0, true};
    return false;
  }
  // Resumed by a handler, which already unlinked this frame. Everything is
  // read back from the frame in memory: registers hold their values from the capture.
  GuardFrame* volatile self = &frame;
#if !defined(_M_X64) && !defined(__x86_64__)
  // Records the abandoned code left on the chain point into dead stack; the x87
  // stack may still hold its values and a float fault leaves status flags set.
  SetSehHead(self->armHead);
  __asm__ volatile("fninit\n\tfldcw %0\n\tldmxcsr %1" : : "m"(fpuControl), "m"(mxcsr));
#endif
  FaultInfo* out = self->out;
  if (out) {
    volatile FaultInfo* seen = &self->fault;
    out->code = seen->code;
    out->address = seen->address;
    out->cppException = false;
  }
  return false;
}

}  // namespace detail
}  // namespace qv::platform
