// Signal-based fault guard for the POSIX tiers: a SIGSEGV/SIGBUS/SIGILL on a
// thread with an armed guard jumps back to that guard's entry.
#include "platform/fault_guard.h"
#include "platform/guard_count.h"

#include <signal.h>
#include <setjmp.h>
#include <sys/mman.h>

#include <atomic>
#include <csignal>
#include <mutex>

namespace qv::platform {
namespace {

struct GuardFrame {
  sigjmp_buf jump;
  GuardFrame* prev;
  FaultInfo fault;
  detail::GuardFilter filter;
};

// Plain pointers only: read from the signal handler.
thread_local GuardFrame* t_top = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL};
struct sigaction g_previous[3];
std::atomic<bool> g_installed{false};
std::mutex g_installMutex;

int SignalSlot(int sig) {
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

uint32_t CodeForSignal(int sig) {
  switch (sig) {
    case SIGBUS: return kFaultInPageError;
    case SIGILL: return kFaultIllegalInstruction;
    default: return kFaultAccessViolation;
  }
}

GuardFrame* LoadTop() { return *static_cast<GuardFrame* volatile*>(&t_top); }
void StoreTop(GuardFrame* f) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  *static_cast<GuardFrame* volatile*>(&t_top) = f;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A fault outside any guard: give it to whoever handled it before us, or let
// the default action (core dump) happen by re-raising with the old disposition.
void PassOn(int sig, siginfo_t* si, void* uc) {
  int slot = SignalSlot(sig);
  const struct sigaction& prev = g_previous[slot < 0 ? 0 : slot];
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    prev.sa_sigaction(sig, si, uc);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(sig);
    return;
  }
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Returning re-runs the faulting instruction, which now ends the process.
}

// An access-violation-only guard takes the two memory signals; every guard takes all three.
bool Accepts(const GuardFrame* frame, int sig) {
  return frame->filter == detail::GuardFilter::kEveryFailure || sig == SIGSEGV || sig == SIGBUS;
}

void OnFault(int sig, siginfo_t* si, void* uc) {
  // The innermost guard that takes this signal; the ones inside it are abandoned with it.
  GuardFrame* frame = LoadTop();
  while (frame != nullptr && !Accepts(frame, sig)) frame = frame->prev;
  if (!frame) {
    PassOn(sig, si, uc);
    return;
  }
  frame->fault.code = CodeForSignal(sig);
  frame->fault.address = reinterpret_cast<uintptr_t>(si ? si->si_addr : nullptr);
  frame->fault.cppException = false;
  StoreTop(frame->prev);
  // SA_NODEFER keeps the signal unblocked, so leaving without restoring the
  // mask (no system call on the guard's way in) still catches the next fault.
  siglongjmp(frame->jump, 1);
}

// Each thread gets its own signal stack so a fault on an exhausted stack
// still reaches the handler. Freed when the thread ends.
struct AltStack {
  void* memory = nullptr;
  size_t size = 0;
  bool ready = false;
  bool gone = false;
  ~AltStack() {
    gone = true;
    if (!memory) return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    stack_t current = {};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) sigaltstack(&off, nullptr);
    munmap(memory, size);
  }
};
thread_local AltStack t_altStack;

void EnsureAltStack() {
  AltStack& s = t_altStack;
  if (s.ready || s.gone) return;
  s.ready = true;
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // someone set one already
  size_t size = 64 * 1024;
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t st = {};
  st.ss_sp = mem;
  st.ss_size = size;
  if (sigaltstack(&st, nullptr) != 0) {
    munmap(mem, size);
    return;
  }
  s.memory = mem;
  s.size = size;
}

}  // namespace

void InstallFaultHandler() {
  if (g_installed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_installMutex);
  if (g_installed.load(std::memory_order_relaxed)) return;
  for (int i = 0; i < 3; ++i) {
    struct sigaction sa = {};
    sa.sa_sigaction = &OnFault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &g_previous[i]);
  }
  g_installed.store(true, std::memory_order_release);
}

static thread_local uint64_t tGuardsEntered = 0;

uint64_t GuardsEntered() { return tGuardsEntered; }

int GuardDepth() {
  int depth = 0;
  for (GuardFrame* f = LoadTop(); f; f = f->prev) ++depth;
  return depth;
}

bool ActiveGuardTakes(uint32_t code) {
  if (!IsFailureCode(code)) return false;
  // The signals the guard takes, named by the codes it reports for them.
  const bool memory = code == kFaultAccessViolation || code == kFaultInPageError;
  for (GuardFrame* f = LoadTop(); f; f = f->prev) {
    if (f->filter == detail::GuardFilter::kEveryFailure || memory) return true;
  }
  return false;
}

namespace detail {

bool RunGuardedThunk(GuardThunk thunk, void* callable, FaultInfo* info, GuardFilter filter) {
  ++tGuardsEntered;
  InstallFaultHandler();
  EnsureAltStack();
  GuardFrame frame;
  frame.prev = LoadTop();
  frame.fault = FaultInfo{};
  frame.filter = filter;
  if (sigsetjmp(frame.jump, 0) == 0) {
    StoreTop(&frame);
    bool finished = thunk(callable);
    StoreTop(frame.prev);
    if (finished) return true;
    if (info) *info = FaultInfo{kFaultCppException, 0, true};
    return false;
  }
  // Back from the handler, which already unlinked this frame.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (info) {
    volatile FaultInfo* seen = &frame.fault;
    info->code = seen->code;
    info->address = seen->address;
    info->cppException = false;
  }
  return false;
}

}  // namespace detail
}  // namespace qv::platform
