// The strict readable test on this process's real memory (32-bit, under qemu).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

#include "samp/pools/readable_memory.h"

namespace qv::network {
namespace {

TEST(ReadableMemoryX86, RealPagesMappedUnmappedAndProtNone) {
  constexpr size_t kPage = 0x1000;
  void* raw = mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(raw, MAP_FAILED);
  const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raw));
  ASSERT_EQ(mprotect(static_cast<char*>(raw) + kPage, kPage, PROT_NONE), 0);
  ASSERT_EQ(munmap(static_cast<char*>(raw) + 2 * kPage, kPage), 0);
  *static_cast<uint32_t*>(raw) = 0x12345678;

  struct Case {
    uint32_t address;
    uint32_t width;
    bool readable;
  };
  const Case cases[] = {
      {base, 4, true},
      {base + kPage - 4, 4, true},
      {base + kPage - 2, 4, false},  // starts readable, ends on the PROT_NONE page
      {base + kPage, 4, false},
      {base + 2 * kPage, 4, false},  // unmapped
  };
  ReadableRegionCache cache;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      EXPECT_EQ(IsReadableRange(c.address, c.width), c.readable) << std::hex << c.address;
      EXPECT_EQ(cache.IsReadableRange(c.address, c.width), c.readable) << std::hex << c.address;
    }
  }
  EXPECT_LE(cache.Queries(), 3u);  // one query per region, the second pass from the cache
  EXPECT_EQ(ReadPtrSafe(base), 0x12345678u);
  EXPECT_EQ(ReadPtrSafe(base + kPage), 0u);
  munmap(raw, 2 * kPage);
}

}  // namespace
}  // namespace qv::network
