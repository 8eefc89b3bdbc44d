#include "platform/memory_probe.h"

#include <windows.h>

namespace qv::platform {
namespace {

// Committed and not a no-access or guard page. Checked ahead of the read: some
// ReadProcessMemory implementations (Wine's) read no-access pages of their own
// process, and touching a guard page through it would spend the guard.
bool RegionReadable(uintptr_t address, uintptr_t* regionEnd) {
  MEMORY_BASIC_INFORMATION mbi;
  if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &mbi, sizeof(mbi)) != sizeof(mbi)) return false;
  if (mbi.State != MEM_COMMIT) return false;
  if (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) return false;
  uintptr_t base = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
  *regionEnd = mbi.RegionSize > UINTPTR_MAX - base ? UINTPTR_MAX : base + mbi.RegionSize;
  return true;
}

// A Win32 TLS slot rather than thread_local: a crash handler reads it on any
// thread, and TlsGetValue allocates nothing (mingw's emulated TLS may).
DWORD ProbeSlot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}

}  // namespace

namespace detail {

int ProbeDepth() {
  const DWORD slot = ProbeSlot();
  if (slot == TLS_OUT_OF_INDEXES) return 0;
  const DWORD saved = GetLastError();  // TlsGetValue clears the last error
  const auto depth = static_cast<int>(reinterpret_cast<intptr_t>(TlsGetValue(slot)));
  SetLastError(saved);
  return depth;
}

void SetProbeDepth(int depth) {
  const DWORD slot = ProbeSlot();
  if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, reinterpret_cast<void*>(static_cast<intptr_t>(depth)));
}

}  // namespace detail

bool IsMemoryReadable(uintptr_t address, size_t length) {
  if (length == 0) return true;
  if (address == 0 || length - 1 > UINTPTR_MAX - address) return false;
  uint8_t piece[32];
  HANDLE self = GetCurrentProcess();
  uintptr_t regionEnd = 0;  // one past the last byte known to be in a readable region
  for (size_t done = 0; done < length;) {
    size_t n = length - done < sizeof(piece) ? length - done : sizeof(piece);
    uintptr_t at = address + done;
    for (uintptr_t p = at; p - at < n;) {  // each region the piece touches
      if (p >= regionEnd && !RegionReadable(p, &regionEnd)) return false;
      if (regionEnd - at >= n) break;
      p = regionEnd;
    }
    SIZE_T got = 0;
    if (!ReadProcessMemory(self, reinterpret_cast<LPCVOID>(at), piece, n, &got) || got != n) return false;
    done += n;
  }
  return true;
}

}  // namespace qv::platform
