#pragma once
// A number for the calling thread, never 0: the owner check of state that one
// thread holds at a time (the game thread's copies, prefetch and region scope).
// On Windows it is the thread id in the thread's own block, one load; mingw's
// thread_local on i686 is a call chain through emulated TLS on every access.
#include <cstdint>

namespace qv::platform {

#if defined(_WIN32)
inline uint32_t CurrentThreadKey() {
  uint32_t id;
#if defined(__x86_64__) || defined(_M_X64)
  __asm__("movl %%gs:0x48, %0" : "=r"(id));  // TEB ClientId.UniqueThread
#else
  __asm__("movl %%fs:0x24, %0" : "=r"(id));  // TEB ClientId.UniqueThread
#endif
  return id;
}
#else
namespace detail {
uint32_t NewThreadKey();
// Defined here, constant-initialised: read in place, without the call through
// a thread_local's wrapper that a definition in another file costs.
inline thread_local uint32_t tThreadKey = 0;
}  // namespace detail

inline uint32_t CurrentThreadKey() {
  const uint32_t key = detail::tThreadKey;
  return key != 0 ? key : detail::NewThreadKey();
}
#endif

}  // namespace qv::platform
