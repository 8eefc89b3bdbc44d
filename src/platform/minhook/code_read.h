#pragma once
// Reading the bytes of code we are about to hook, without trusting the address.
#include <cstddef>
#include <cstdint>

namespace qv::platform {

// Copies up to `n` bytes from `address`, stopping at the first byte that cannot
// be read. Returns how many were copied.
size_t ReadCodeBytes(uintptr_t address, uint8_t* out, size_t n);

// True when `address` lies in memory the process may execute (Windows asks the
// memory manager; the POSIX test tiers only need it readable).
bool IsExecutableAddress(uintptr_t address);

}  // namespace qv::platform
