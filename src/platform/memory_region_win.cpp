/*
 * Asks Windows about the region around an address and changes page protection, passing its state
 * and protection numbers through unchanged.
 */
#include <windows.h>

#include "platform/memory_region.h"

namespace qv::platform {

bool QueryProcessRegion(uintptr_t address, MemRegion* out) {
  MEMORY_BASIC_INFORMATION mbi;
  if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &mbi, sizeof(mbi)) != sizeof(mbi)) return false;
  const uintptr_t base = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
  out->base = static_cast<uint32_t>(base);
  // Added in 64 bits so that a region ending at 4 GiB does not wrap to zero.
  out->end = static_cast<uint64_t>(base) + mbi.RegionSize;
  out->state = mbi.State;
  out->protect = mbi.Protect;
  return true;
}

bool ChangeProcessProtection(uintptr_t address, size_t n, uint32_t protect, uint32_t* oldProtect) {
  // VirtualProtect fails without a place for the old protection, so a local stands in when the
  // caller passes null.
  DWORD old = 0;
  if (!VirtualProtect(reinterpret_cast<LPVOID>(address), n, protect, &old)) return false;
  if (oldProtect) *oldProtect = old;
  return true;
}

}  // namespace qv::platform
