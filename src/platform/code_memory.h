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

// Code of our own that game code jumps into, never writable and executable at
// once: handed out read-write, filled by the caller, then sealed read-execute.
// Addresses are game addresses (the blocks lie below 2 GiB).
class CodePages {
 public:
  virtual ~CodePages() = default;
  // n bytes of committed read-write pages; 0 on failure.
  virtual uint32_t AllocWritable(size_t n) = 0;
  virtual void Free(uint32_t address, size_t n) = 0;
  virtual void FlushInstructions(uint32_t address, size_t n) = 0;
};

// The process's own pages (VirtualAlloc, or mmap on the POSIX tiers).
CodePages& ProcessCodePages();
// The current binding: the process's own pages unless a test bound another.
CodePages& Pages();
// Binds `pages` (nullptr: back to the process's own); returns the previous one.
CodePages* BindCodePages(CodePages* pages);

// Turns a filled block read-execute through Mem() and flushes it. False when
// the protection change is refused (the block stays as it was).
bool SealCode(uint32_t address, size_t n);

}  // namespace qv::platform
