#include "platform/minhook/code_read.h"

#include <cstring>

#include "platform/fault_guard.h"

namespace qv::platform {

size_t ReadCodeBytes(uintptr_t address, uint8_t* out, size_t n) {
  const volatile uint8_t* src = reinterpret_cast<const volatile uint8_t*>(address);
  if (RunGuarded([&] {
        for (size_t i = 0; i < n; ++i) out[i] = src[i];
      })) {
    return n;
  }
  // Something in the range faulted: take what precedes the fault.
  size_t got = 0;
  while (got < n && RunGuarded([&] { out[got] = src[got]; })) ++got;
  return got;
}

}  // namespace qv::platform
