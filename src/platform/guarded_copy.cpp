#include "platform/guarded_copy.h"

#include "platform/fault_guard.h"

namespace qv::platform {
namespace {

// Byte loops rather than memcpy: the sanitizer's memcpy checks would report a
// foreign address before the guard could see the fault.
// Where both ends share their alignment the middle goes a word at a time: a
// whole game object copied in one guard costs a quarter of the byte loop.
__attribute__((no_sanitize("address"), noinline)) void CopyBytes(volatile uint8_t* dst, const volatile uint8_t* src,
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

__attribute__((no_sanitize("address"), noinline)) bool SameBytes(const volatile uint8_t* a, const uint8_t* b,
                                                                 size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

bool GuardedCopy(void* dst, const void* src, size_t n) {
  if (n == 0) return true;
  return RunGuarded([&] { CopyBytes(static_cast<volatile uint8_t*>(dst), static_cast<const volatile uint8_t*>(src), n); });
}

bool GuardedCopyPieces(const ReadPiece* pieces, size_t count) {
  return RunGuarded([&] {
    for (size_t i = 0; i < count; ++i) {
      const ReadPiece& p = pieces[i];
      CopyBytes(static_cast<volatile uint8_t*>(p.out),
                reinterpret_cast<const volatile uint8_t*>(static_cast<uintptr_t>(p.addr)), p.n);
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
