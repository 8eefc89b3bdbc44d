#pragma once
// Byte copies of foreign memory under the fault guard.
#include <cstddef>
#include <cstdint>

namespace qv::platform {

// Copies n bytes; false when reading the source or writing the destination
// faulted (the destination may then be partly written). n == 0 is true.
bool GuardedCopy(void* dst, const void* src, size_t n);

// Compares n bytes at `address` with `expected`; a difference or a fault gives false.
bool GuardedEquals(const void* address, const void* expected, size_t n);

}  // namespace qv::platform
