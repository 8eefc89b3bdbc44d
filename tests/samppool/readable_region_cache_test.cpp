// A frame's readable tests answer from the regions the frame queried: the one
// that answered last first, then the others, then a region query.
#include "platform/region_scope.h"

#include <gtest/gtest.h>

#include "support/sim_memory.h"

namespace qv::test {
namespace {

using qv::platform::ReadableRegionCache;

constexpr uint32_t kPagesAt = 0x02000000;

// Each case is asked right after a test inside the region named first (the
// heap, or the page at 0), so that region is the one asked first; it answers
// only for a range wholly inside it, and never for a null address.
TEST(ReadableRegionCache, TheLastRegionAnswersOnlyForARangeInsideIt) {
  SimMemory mem;
  ScopedMemBinding binding(mem);
  mem.Map(0, 0x1000);                                   // a readable page at 0
  mem.Map(kPagesAt, 0x3000);                               // three readable pages
  mem.Map(kPagesAt + 0x3000, 0x1000, SimMemory::kNone);   // then no access
  const struct {
    const char* name;
    uint32_t last;  // a test there first
    uint32_t address, width;
    bool readable;
  } cases[] = {
      {"inside", kPagesAt, kPagesAt + 0x1000, 0x1000, true},
      {"up to the region's end", kPagesAt, kPagesAt + 0x2FFC, 4, true},
      {"across its end", kPagesAt, kPagesAt + 0x2FFD, 4, false},
      {"from the page below", kPagesAt, kPagesAt - 4, 8, false},
      {"no bytes", kPagesAt, kPagesAt + 0x10, 0, false},
      {"a null address after the heap", kPagesAt, 0, 4, false},
      {"a null address after the page at 0", 0, 0, 4, false},
  };
  for (const auto& c : cases) {
    ReadableRegionCache cache;
    ASSERT_TRUE(cache.IsReadableRange(c.last + 0x10, 4)) << c.name;
    EXPECT_EQ(cache.IsReadableRange(c.address, c.width), c.readable) << c.name;
    // Asked again, now maybe from the region it answered from.
    EXPECT_EQ(cache.IsReadableRange(c.address, c.width), c.readable) << c.name << ", again";
  }
}

// The region asked first is always one the cache still holds: a region it
// dropped to make room is queried again when it is asked for.
TEST(ReadableRegionCache, ARegionDroppedToMakeRoomIsQueriedAgain) {
  SimMemory mem;
  ScopedMemBinding binding(mem);
  constexpr uint32_t kRegions = 9;  // one more than the cache holds
  for (uint32_t i = 0; i < kRegions; ++i) mem.Map(kPagesAt + i * 0x10000, 0x1000);
  ReadableRegionCache cache;
  EXPECT_TRUE(cache.IsReadableRange(kPagesAt + 0x10, 4));
  mem.Protect(kPagesAt, 0x1000, SimMemory::kNone);
  EXPECT_TRUE(cache.IsReadableRange(kPagesAt + 0x10, 4)) << "held: the cache answers for its life";
  for (uint32_t i = 1; i < kRegions; ++i) EXPECT_TRUE(cache.IsReadableRange(kPagesAt + i * 0x10000 + 0x10, 4)) << i;
  const uint32_t queries = cache.Queries();
  EXPECT_FALSE(cache.IsReadableRange(kPagesAt + 0x10, 4));
  EXPECT_EQ(cache.Queries(), queries + 1);
}

}  // namespace
}  // namespace qv::test
