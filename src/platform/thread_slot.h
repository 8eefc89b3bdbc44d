#pragma once
// One pointer-sized value per thread, through the system's thread keys. The
// deliverable uses no thread_local: on i686 mingw each access is a call chain
// through emulated TLS that may allocate on a thread's first use.
#include <atomic>
#include <cstdint>

namespace qv::platform {

class ThreadSlot {
 public:
  constexpr ThreadSlot() = default;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  // 0 on a thread that never set it (or when the system had no key to give).
  uintptr_t Get();
  void Set(uintptr_t value);

 private:
  static constexpr uint32_t kNoKey = UINT32_MAX;
  // The key is taken on first use, so a slot is constant-initialised and safe
  // to use from any static constructor.
  uint32_t Key();

  std::atomic<uint32_t> key_{kNoKey};
};

}  // namespace qv::platform
