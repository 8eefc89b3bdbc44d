#include "platform/thread_slot.h"

#include <windows.h>

namespace qv::platform {

uint32_t ThreadSlot::Key() {
  const uint32_t key = key_.load(std::memory_order_acquire);
  if (key != kNoKey) return key;
  const DWORD fresh = TlsAlloc();
  if (fresh == TLS_OUT_OF_INDEXES) return kNoKey;
  uint32_t expected = kNoKey;
  if (key_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  TlsFree(fresh);  // another thread took one first
  return expected;
}

uintptr_t ThreadSlot::Get() {
  const uint32_t key = Key();
  if (key == kNoKey) return 0;
  const DWORD saved = GetLastError();  // TlsGetValue clears the last error
  const auto value = reinterpret_cast<uintptr_t>(TlsGetValue(key));
  SetLastError(saved);
  return value;
}

void ThreadSlot::Set(uintptr_t value) {
  const uint32_t key = Key();
  if (key != kNoKey) TlsSetValue(key, reinterpret_cast<void*>(value));
}

}  // namespace qv::platform
