/*
 * Serves 32-bit addresses from a few separate byte ranges, held either in vectors or in memory
 * mapped at the same address. Reads and writes go through Find, which turns an address and length
 * into a pointer or null. The access and query counters rise before the lookup, so failed calls
 * count as well.
 */
#include "support/flat_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace qv::test {

using namespace qv::platform;

void FlatMemory::AddRange(uint32_t base, uint32_t size) {
  Range r{base, size, nullptr, {}};
  if (placement_ == Placement::kOwned) {
    r.owned.resize(size);
    r.data = r.owned.data();
  } else {
#if !defined(_WIN32)
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(base));
    // MAP_FIXED_NOREPLACE fails rather than replace an existing mapping. A kernel that does not
    // know the flag may choose another address, which the comparison with want catches too.
    void* p = mmap(want, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != want) {
      std::fprintf(stderr, "FlatMemory: cannot map 0x%08x+0x%x at its address\n", base, size);
      std::abort();
    }
    r.data = static_cast<uint8_t*>(p);
#else
    std::fprintf(stderr, "FlatMemory: ranges at their address are POSIX only\n");
    std::abort();
#endif
  }
  // Moving a vector hands over its buffer, so r.data still points at the owned bytes afterwards.
  ranges_.push_back(std::move(r));
}

FlatMemory::~FlatMemory() {
#if !defined(_WIN32)
  for (Range& r : ranges_)
    if (placement_ == Placement::kAtAddress) munmap(r.data, r.size);
#endif
}

uint8_t* FlatMemory::Find(uint32_t addr, size_t n) {
  for (Range& r : ranges_) {
    // The sums are 64-bit because 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass. The
    // whole access must lie in one range, even if another range adjoins it.
    if (addr >= r.base && uint64_t{addr} + n <= uint64_t{r.base} + r.size) return r.data + (addr - r.base);
  }
  return nullptr;
}

bool FlatMemory::Read(uint32_t addr, void* out, size_t n) {
  ++accesses_;
  uint8_t* p = Find(addr, n);
  if (p == nullptr) return false;
  std::memcpy(out, p, n);
  return true;
}

bool FlatMemory::ReadAll(ReadPiece* pieces, size_t count) {
  ++accesses_;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = Find(pieces[i].addr, pieces[i].n);
    // Pieces before the failing one have already been copied out.
    if (p == nullptr) return false;
    if (pieces[i].n == 4)  // as the shipped batch copies a word: without a call
      std::memcpy(pieces[i].out, p, 4);
    else
      std::memcpy(pieces[i].out, p, pieces[i].n);
  }
  return true;
}

bool FlatMemory::WriteAll(const WritePiece* pieces, size_t count) {
  ++accesses_;  // one guard in the shipped build
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = Find(pieces[i].addr, pieces[i].n);
    // Earlier pieces stay written; nothing is rolled back.
    if (p == nullptr) return false;
    std::memcpy(p, pieces[i].in, pieces[i].n);
  }
  return true;
}

bool FlatMemory::Write(uint32_t addr, const void* in, size_t n) {
  ++accesses_;
  uint8_t* p = Find(addr, n);
  if (p == nullptr) return false;
  std::memcpy(p, in, n);
  return true;
}

bool FlatMemory::QueryRegion(uint32_t addr, MemRegion* out) {
  ++queries_;
  for (const Range& r : ranges_) {
    // Subtracting avoids the end address, which for base 0xFFFFF000 and size 0x1000 does not fit
    // in 32 bits.
    if (addr >= r.base && addr - r.base < r.size) {
      *out = MemRegion{addr & ~0xFFFu, uint64_t{r.base} + r.size, kMemCommit, kPageReadWrite};
      return true;
    }
  }
  *out = MemRegion{addr & ~0xFFFu, (uint64_t{addr} & ~0xFFFull) + 0x1000, kMemFree, 0};
  return true;
}

}  // namespace qv::test
