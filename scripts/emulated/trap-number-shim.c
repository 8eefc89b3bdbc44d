/* Preloaded into 32-bit Wine when it runs under qemu-i386's user-mode
 * emulation. The emulator hands every fault signal over with -1 as the trap
 * number in the signal context, and Wine decides what a fault was from that
 * number alone: an access violation would reach the program as an illegal
 * instruction. This shim sits in front of the fault handlers Wine installs and
 * writes back the trap number the processor would have given, from the signal
 * and its code. A context that already carries a number is left alone.
 * Built with the host's gcc -m32; depends only on the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <ucontext.h>

enum { /* x86 exception vectors */
  kDivide = 0, kDebug = 1, kBreakpoint = 3, kOverflow = 4, kInvalidOpcode = 6,
  kGeneralProtection = 13, kPageFault = 14, kFloatingPoint = 16, kAlignment = 17,
};

typedef void (*SigInfoHandler)(int, siginfo_t *, void *);
typedef int (*SigactionFn)(int, const struct sigaction *, struct sigaction *);

static SigInfoHandler g_handlers[NSIG];

static int VectorFor(int sig, int code) {
  switch (sig) {
    case SIGSEGV: return code == SI_KERNEL ? kGeneralProtection : kPageFault;
    case SIGBUS: return code == BUS_ADRALN ? kAlignment : kPageFault;
    case SIGILL: return kInvalidOpcode;
    case SIGFPE:
      if (code == FPE_INTDIV) return kDivide;
      if (code == FPE_INTOVF) return kOverflow;
      return kFloatingPoint;
    case SIGTRAP: return code == TRAP_TRACE ? kDebug : kBreakpoint;
    default: return -1;
  }
}

static void Mend(int sig, siginfo_t *info, void *context) {
  ucontext_t *uc = (ucontext_t *)context;
  if (uc != NULL && uc->uc_mcontext.gregs[REG_TRAPNO] == -1) {
    uc->uc_mcontext.gregs[REG_TRAPNO] = VectorFor(sig, info != NULL ? info->si_code : 0);
  }
  SigInfoHandler next = g_handlers[sig];
  if (next != NULL) next(sig, info, context);
}

static int IsFaultSignal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old) {
  static SigactionFn real;
  if (real == NULL) real = (SigactionFn)dlsym(RTLD_NEXT, "sigaction");
  if (real == NULL) return -1;
  if (sig <= 0 || sig >= NSIG || !IsFaultSignal(sig)) return real(sig, act, old);
  SigInfoHandler previous = g_handlers[sig];
  int rc;
  if (act != NULL && (act->sa_flags & SA_SIGINFO) && act->sa_sigaction != NULL) {
    struct sigaction wrapped = *act;
    wrapped.sa_sigaction = Mend;
    rc = real(sig, &wrapped, old);
    if (rc == 0) g_handlers[sig] = act->sa_sigaction;
  } else {
    rc = real(sig, act, old);
    if (rc == 0 && act != NULL) g_handlers[sig] = NULL;
  }
  /* The caller sees its own handler as the one installed before. */
  if (rc == 0 && old != NULL && old->sa_sigaction == Mend) old->sa_sigaction = previous;
  return rc;
}
