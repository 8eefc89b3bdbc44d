#include "platform/guarded_copy.h"

#include <cstring>

#include "platform/fault_guard.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_GUARDED_COPY_LOOP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_GUARDED_COPY_LOOP 1
#endif
#endif

namespace qv::platform {
namespace {

#if defined(QV_GUARDED_COPY_LOOP)
// Under the sanitizer, loops rather than memcpy: its memcpy checks would
// report a foreign address before the guard could see the fault.
// Where both ends share their alignment the middle goes a word at a time.
__attribute__((no_sanitize("address"), noinline)) void CopyLoop(volatile uint8_t* dst, const volatile uint8_t* src,
                                                                size_t n) {
  size_t i = 0;
  const uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  if (n >= 16 && ((d ^ s) & 3) == 0) {
    for (; ((s + i) & 3) != 0; ++i) dst[i] = src[i];
    for (; i + 4 <= n; i += 4)
      *reinterpret_cast<volatile uint32_t*>(d + i) = *reinterpret_cast<const volatile uint32_t*>(s + i);
  }
  for (; i < n; ++i) dst[i] = src[i];
}

void CopyBytes(void* dst, const void* src, size_t n) {
  CopyLoop(static_cast<volatile uint8_t*>(dst), static_cast<const volatile uint8_t*>(src), n);
}
#else
// The library's copy: a fault inside it is caught by the guard like any
// other, and it moves a whole object at the speed of a plain copy. It runs
// inside the guarded thunk, so none of its accesses can move out of the guard.
// A word (a pointer of a hop) is two moves rather than a call.
void CopyBytes(void* dst, const void* src, size_t n) {
  if (n == 4) {
    uint32_t word;
    std::memcpy(&word, src, 4);
    std::memcpy(dst, &word, 4);
    return;
  }
  std::memcpy(dst, src, n);
}
#endif

__attribute__((no_sanitize("address"), noinline)) bool SameBytes(const volatile uint8_t* a, const uint8_t* b,
                                                                 size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

void CopyInsideGuard(void* dst, const void* src, size_t n) { CopyBytes(dst, src, n); }

bool GuardedCopy(void* dst, const void* src, size_t n) {
  if (n == 0) return true;
  return RunGuarded([&] { CopyBytes(dst, src, n); });
}

bool GuardedCopyGamePieces(const ReadPiece* pieces, size_t count, uint32_t lowest) {
  bool inRange = true;
  // One pass: a separate checking loop cost as much again as the copies of words.
  const bool copied = RunGuarded([&] {
    for (size_t i = 0; i < count; ++i) {
      const ReadPiece& p = pieces[i];
      if (!GameRangeOk(p.addr, p.n, lowest)) {
        inRange = false;
        return;
      }
      CopyBytes(p.out, reinterpret_cast<const void*>(static_cast<uintptr_t>(p.addr)), p.n);
    }
  });
  return copied && inRange;
}

bool GuardedWritePieces(const WritePiece* pieces, size_t count) {
  return RunGuarded([&] {
    for (size_t i = 0; i < count; ++i) {
      const WritePiece& p = pieces[i];
      CopyBytes(reinterpret_cast<void*>(static_cast<uintptr_t>(p.addr)), p.in, p.n);
    }
  });
}

bool GuardedEquals(const void* address, const void* expected, size_t n) {
  if (n == 0) return true;
  bool same = false;
  if (!RunGuarded([&] { same = SameBytes(static_cast<const volatile uint8_t*>(address),
                                         static_cast<const uint8_t*>(expected), n); }))
    return false;
  return same;
}

}  // namespace qv::platform
