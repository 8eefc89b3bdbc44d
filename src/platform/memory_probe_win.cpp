#include "platform/memory_probe.h"

#include <windows.h>

namespace qv::platform {

bool IsMemoryReadable(uintptr_t address, size_t length) {
  if (length == 0) return true;
  if (address == 0 || length - 1 > UINTPTR_MAX - address) return false;
  uint8_t piece[32];
  HANDLE self = GetCurrentProcess();
  for (size_t done = 0; done < length;) {
    size_t n = length - done < sizeof(piece) ? length - done : sizeof(piece);
    SIZE_T got = 0;
    if (!ReadProcessMemory(self, reinterpret_cast<LPCVOID>(address + done), piece, n, &got) || got != n) return false;
    done += n;
  }
  return true;
}

}  // namespace qv::platform
