/*
 * Judges an address by its page's state and protection, without touching the memory itself.
 */
#include <windows.h>

#include "platform/minhook/code_read.h"

namespace qv::platform {

bool IsExecutableAddress(uintptr_t address) {
  MEMORY_BASIC_INFORMATION mbi;
  if (address == 0 || VirtualQuery(reinterpret_cast<const void*>(address), &mbi, sizeof mbi) == 0) return false;
  // The guard bit can accompany an execute right, so it must be refused separately.
  if (mbi.State != MEM_COMMIT || (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
  return (mbi.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

}  // namespace qv::platform
