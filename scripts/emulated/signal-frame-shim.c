/* Preloaded into 32-bit Wine when it runs under qemu-i386's user-mode
 * emulation. A signal handler returns through the emulator's own vdso
 * trampolines (__kernel_sigreturn, __kernel_rt_sigreturn), whose unwind
 * tables place every saved register one word off: the return address is read
 * from the code-segment slot (0x23). Wine ends a thread it kills at exit with
 * pthread_exit from its SIGQUIT handler, and the unwind that pthread_exit
 * makes through the signal frame then faults reading code at 0x23, on the
 * signal stack: Wine reports "nested exception on signal stack" and ends the
 * thread with status 1, which becomes the process's exit code when it is the
 * last thread to go (or qemu dies of SIGSEGV). A plain i386 program whose
 * handler calls pthread_exit dies the same way under the emulator.
 * This shim registers unwind tables of its own for the two trampolines, read
 * from the signal frame the way the kernel lays it out (the emulator writes
 * the same frame); the unwinder looks at registered tables before the
 * vdso's. Built with the host's gcc -m32; depends only on the C library
 * (libgcc_s is opened at run time: the root has it, and pthread_exit opens
 * it anyway). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/auxv.h>

/* The trampolines' code, as the kernel's vdso has it too. */
static const unsigned char kSigreturn[] = {0x58, 0xb8, 0x77, 0x00, 0x00, 0x00, 0xcd, 0x80}; /* pop; mov $119; int $0x80 */
static const unsigned char kRtSigreturn[] = {0xb8, 0xad, 0x00, 0x00, 0x00, 0xcd, 0x80};      /* mov $173; int $0x80 */

/* Where the trampoline's stack pointer sees the saved registers (struct
 * sigcontext), the return address already popped: past the signal number
 * (before sigreturn's pop) or right there (after it); for the rt frame, past
 * sig, pinfo, puc, the 128-byte siginfo and ucontext's flags, link and stack. */
enum { kSigContextBeforePop = 4, kSigContextAfterPop = 0, kRtSigContext = 4 + 4 + 4 + 128 + 4 + 4 + 12 };

/* DWARF numbers of eax..edi, eip, and each one's offset in struct sigcontext. */
enum { kEsp = 4, kEip = 8 };
static const int kSlot[9] = {44, 40, 36, 32, 28, 24, 20, 16, 56};

enum {
  kCfaAdvanceLoc = 0x40, kCfaDefCfaExpression = 0x0f, kCfaExpression = 0x10,
  kOpBreg4 = 0x74, kOpDeref = 0x06,
};

static unsigned char g_table[256];
static size_t g_size;

static void Byte(unsigned v) { g_table[g_size++] = (unsigned char)v; }
static void Word(uint32_t v) { memcpy(g_table + g_size, &v, 4); g_size += 4; }
static void Uleb(unsigned v) {
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    Byte(v != 0 ? b | 0x80 : b);
  } while (v != 0);
}
static void Sleb(int v) {
  for (;;) {
    unsigned char b = v & 0x7f;
    v >>= 7;
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) { Byte(b); return; }
    Byte(b | 0x80);
  }
}

/* An expression block: its length, then esp + offset, dereferenced if asked. */
static void EspPlus(int offset, int deref) {
  size_t length_at = g_size;
  Byte(0);
  Byte(kOpBreg4);
  Sleb(offset);
  if (deref) Byte(kOpDeref);
  g_table[length_at] = (unsigned char)(g_size - length_at - 1);
}

/* The caller's frame is the interrupted one: its stack pointer (the CFA) is
 * the saved esp, every other register is read from its slot. */
static void RulesForSigContextAt(int at) {
  Byte(kCfaDefCfaExpression);
  EspPlus(at + kSlot[kEsp], 1);
  for (int reg = 0; reg <= kEip; ++reg) {
    if (reg == kEsp) continue;
    Byte(kCfaExpression);
    Uleb((unsigned)reg);
    EspPlus(at + kSlot[reg], 0);
  }
}

static size_t Open(void) {
  size_t at = g_size;
  Word(0);
  return at;
}
static void Close(size_t at) {
  while ((g_size - at) % 4 != 0) Byte(0); /* DW_CFA_nop */
  uint32_t length = (uint32_t)(g_size - at - 4);
  memcpy(g_table + at, &length, 4);
}

/* One FDE from the byte before the trampoline (the unwinder looks a return
 * address up one byte back), with a second row once sigreturn popped. */
static void Fde(size_t cie, const unsigned char *code, size_t size, int at, int pop_row) {
  size_t fde = Open();
  Word((uint32_t)(g_size - cie));
  Word((uint32_t)(uintptr_t)(code - 1));
  Word((uint32_t)size + 1);
  Uleb(0);
  RulesForSigContextAt(at);
  if (pop_row) {
    Byte(kCfaAdvanceLoc | 2); /* past the byte before and the pop */
    RulesForSigContextAt(kSigContextAfterPop);
  }
  Close(fde);
}

/* The vdso's extent, from its ELF headers. */
static size_t VdsoSize(const unsigned char *vdso) {
  const Elf32_Ehdr *eh = (const Elf32_Ehdr *)vdso;
  if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0) return 0;
  size_t end = 0;
  for (int i = 0; i < eh->e_phnum; ++i) {
    const Elf32_Phdr *ph = (const Elf32_Phdr *)(vdso + eh->e_phoff + (size_t)i * eh->e_phentsize);
    if (ph->p_type == PT_LOAD && ph->p_offset + ph->p_filesz > end) end = ph->p_offset + ph->p_filesz;
  }
  return end;
}

static const unsigned char *FindOnce(const unsigned char *from, size_t size, const unsigned char *code, size_t n) {
  const unsigned char *found = NULL;
  for (size_t i = 0; i + n <= size; ++i) {
    if (memcmp(from + i, code, n) != 0) continue;
    if (found != NULL) return NULL;
    found = from + i;
  }
  return found;
}

__attribute__((constructor)) static void RegisterSignalFrames(void) {
  const unsigned char *vdso = (const unsigned char *)getauxval(AT_SYSINFO_EHDR);
  if (vdso == NULL) return;
  size_t size = VdsoSize(vdso);
  const unsigned char *sig = FindOnce(vdso, size, kSigreturn, sizeof kSigreturn);
  const unsigned char *rt = FindOnce(vdso, size, kRtSigreturn, sizeof kRtSigreturn);
  if (sig == NULL || rt == NULL) return;
  void *libgcc = dlopen("libgcc_s.so.1", RTLD_NOW);
  void (*register_frame)(void *) = libgcc != NULL ? (void (*)(void *))dlsym(libgcc, "__register_frame") : NULL;
  if (register_frame == NULL) return;
  /* CIE: "zRS" (a signal frame: the next lookup takes the interrupted pc as
   * it is), code alignment 1, data alignment -4, eip the return column,
   * absolute addresses. */
  size_t cie = Open();
  Word(0);
  Byte(1);
  Byte('z'); Byte('R'); Byte('S'); Byte(0);
  Uleb(1);
  Sleb(-4);
  Uleb(kEip);
  Uleb(1);
  Byte(0x00); /* DW_EH_PE_absptr */
  Close(cie);
  Fde(cie, sig, sizeof kSigreturn, kSigContextBeforePop, 1);
  Fde(cie, rt, sizeof kRtSigreturn, kRtSigContext, 0);
  Word(0); /* end of the table */
  register_frame(g_table);
}
