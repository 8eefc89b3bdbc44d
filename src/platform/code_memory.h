#pragma once
// Writing to code pages and getting executable memory of our own.
#include <cstddef>
#include <cstdint>

namespace qv::platform {

// Makes the range writable, copies the bytes, restores the previous protection
// and flushes the instruction cache. False on any failure (a range that cannot
// be unprotected, a fault while copying, or protection that cannot be put back).
bool WriteCode(uintptr_t address, const void* bytes, size_t n);

// Read-write-execute memory for trampolines and stubs; nullptr on failure.
// On 32-bit x86 the block lies below 2 GiB so rel32 jumps reach it.
void* AllocExecutable(size_t n);
void FreeExecutable(void* block);

}  // namespace qv::platform
