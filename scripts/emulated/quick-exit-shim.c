/* Preloaded into every Wine process of the win32 tier, both ways: built for
 * i386 into the emulated root (scripts/wine-root-i386), and for x86-64 beside
 * the native way's prefix (scripts/wine32-run). Once a Wine process's last
 * thread has told the Wine server it is gone, the server gives the Unix
 * process about half a second to be gone too, then kills it with SIGKILL: the
 * Windows exit code is lost and the run reads as "Killed" (137). What runs in
 * that half second is the C library's exit: every loaded Unix library's
 * destructors (the graphics and sound stacks Wine loads); on a slow or loaded
 * machine, and all the more emulated, it takes longer. Wine's own state is
 * already handed back by then, so a Wine client's exit here flushes the C
 * library's streams and ends the process at once. Every other process (the
 * Wine server among them) exits as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int IsNtdll(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  const char* name = info->dlpi_name;
  const size_t n = name ? strlen(name) : 0;
  return n >= 9 && strcmp(name + n - 9, "/ntdll.so") == 0;
}

void exit(int status) {
  if (dl_iterate_phdr(&IsNtdll, NULL)) {
    fflush(NULL);
    _exit(status);
  }
  void (*real)(int) = (void (*)(int))dlsym(RTLD_NEXT, "exit");
  real(status);
  _exit(status);  /* not reached */
}
