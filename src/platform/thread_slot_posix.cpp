#include "platform/thread_slot.h"

#include <pthread.h>

namespace qv::platform {

uint32_t ThreadSlot::Key() {
  const uint32_t key = key_.load(std::memory_order_acquire);
  if (key != kNoKey) return key;
  pthread_key_t fresh;
  if (pthread_key_create(&fresh, nullptr) != 0) return kNoKey;
  uint32_t expected = kNoKey;
  if (key_.compare_exchange_strong(expected, static_cast<uint32_t>(fresh), std::memory_order_acq_rel))
    return static_cast<uint32_t>(fresh);
  pthread_key_delete(fresh);  // another thread took one first
  return expected;
}

uintptr_t ThreadSlot::Get() {
  const uint32_t key = Key();
  if (key == kNoKey) return 0;
  return reinterpret_cast<uintptr_t>(pthread_getspecific(static_cast<pthread_key_t>(key)));
}

void ThreadSlot::Set(uintptr_t value) {
  const uint32_t key = Key();
  if (key != kNoKey) pthread_setspecific(static_cast<pthread_key_t>(key), reinterpret_cast<void*>(value));
}

}  // namespace qv::platform
