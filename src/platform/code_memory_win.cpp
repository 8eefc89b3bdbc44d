#include "platform/code_memory.h"

#include <windows.h>

#include <new>

#include "platform/guarded_copy.h"

namespace qv::platform {
namespace {

constexpr size_t kPage = 4096;

}  // namespace

bool WriteCode(uintptr_t address, const void* bytes, size_t n) {
  if (n == 0) return true;
  if (address == 0 || !bytes || n - 1 > UINTPTR_MAX - address) return false;
  // Page by page: the pages may carry different protections, and each must get
  // its own back.
  const uintptr_t first = address & ~(kPage - 1);
  const uintptr_t last = (address + n - 1) & ~(kPage - 1);
  const size_t pages = (last - first) / kPage + 1;
  DWORD stackOld[8];
  DWORD* old = pages <= 8 ? stackOld : new (std::nothrow) DWORD[pages];
  if (!old) return false;
  size_t unprotected = 0;
  bool ok = true;
  for (; unprotected < pages; ++unprotected) {
    if (!VirtualProtect(reinterpret_cast<void*>(first + unprotected * kPage), 1, PAGE_EXECUTE_READWRITE,
                        &old[unprotected])) {
      ok = false;
      break;
    }
  }
  if (ok) ok = GuardedCopy(reinterpret_cast<void*>(address), bytes, n);
  for (size_t i = 0; i < unprotected; ++i) {
    DWORD ignored = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(first + i * kPage), 1, old[i], &ignored)) ok = false;
  }
  if (old != stackOld) delete[] old;
  if (!FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(address), n)) ok = false;
  return ok;
}

void* AllocExecutable(size_t n) {
  if (n == 0) return nullptr;
  return VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
}

void FreeExecutable(void* block) {
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

namespace {

class WinCodePages final : public CodePages {
 public:
  uint32_t AllocWritable(size_t n) override {
    if (n == 0) return 0;
    void* mem = VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    const uintptr_t at = reinterpret_cast<uintptr_t>(mem);
    if (mem != nullptr && at > UINT32_MAX - n) {
      VirtualFree(mem, 0, MEM_RELEASE);
      return 0;
    }
    return static_cast<uint32_t>(at);
  }
  void Free(uint32_t address, size_t) override {
    if (address != 0) VirtualFree(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 0, MEM_RELEASE);
  }
  void FlushInstructions(uint32_t address, size_t n) override {
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(static_cast<uintptr_t>(address)), n);
  }
};

}  // namespace

CodePages& ProcessCodePages() {
  static WinCodePages pages;
  return pages;
}

}  // namespace qv::platform
