/*
 * Checks two tests of whether an address range can be read: ProbeRange, which touches just the two
 * ends, and IsMemoryReadable, which covers the bytes between as well. NoAccessPage supplies closed
 * pages, and a test opens some of them so that ranges can end exactly on the border. Probes that
 * fault must still bring the per-thread depth and the shared in-progress count back to zero.
 */
#include "platform/memory_probe.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/no_access_page.h"

namespace {

using qv::platform::IsMemoryReadable;
using qv::platform::ProbeRange;

TEST(ProbeRange, RefusesNullLowZeroAndWrappingRangesWithoutTouchingThem) {
  struct Case {
    uintptr_t address;
    size_t length;
  };
  // 0xFFFF is the last address below 64 KiB; UINTPTR_MAX - 2 with length 4 covers the top three
  // bytes and then wraps to address 0.
  const Case refused[] = {{0, 4}, {0x1000, 0}, {0xFFFF, 1}, {UINTPTR_MAX - 2, 4}, {UINTPTR_MAX, 2}};
  for (const Case& c : refused) {
    EXPECT_FALSE(ProbeRange(c.address, c.length)) << std::hex << c.address << " " << c.length;
  }
  EXPECT_EQ(qv::platform::ProbesInProgress(), 0u);
}

TEST(ProbeRange, ChecksTheFirstAndLastByteOnly) {
  qv::test::NoAccessPage pages(3);
  ASSERT_TRUE(pages.Ok());
  const size_t page = pages.Size() / 3;
  ASSERT_TRUE(pages.OpenFirst(page));
  const uintptr_t base = pages.Address();
  EXPECT_TRUE(ProbeRange(base, page));
  EXPECT_TRUE(ProbeRange(base + page - 1, 1));
  EXPECT_FALSE(ProbeRange(base + page - 1, 2)) << "last byte in the closed page";
  EXPECT_FALSE(ProbeRange(base + page, 1));
  // A closed middle page with both ends open passes: only the ends are touched.
  ASSERT_TRUE(pages.Open(2 * page, page));
  EXPECT_TRUE(ProbeRange(base, 3 * page));
  EXPECT_FALSE(IsMemoryReadable(base, 3 * page)) << "the every-byte test sees it";
  EXPECT_EQ(qv::platform::ProbeDepthThisThread(), 0) << "lowered again after a fault";
  EXPECT_EQ(qv::platform::ProbesInProgress(), 0u);
  EXPECT_FALSE(qv::platform::InsideGuardedProbe());
}

TEST(ProbeRange, ManyThreadsProbingLeaveTheCountsBalanced) {
  qv::test::NoAccessPage closed;
  ASSERT_TRUE(closed.Ok());
  int local = 0;
  std::vector<std::thread> threads;
  // Workers count failures here and the main thread checks the total after the joins. Depth is per
  // thread, so each worker must check its own before it ends.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (ProbeRange(closed.Address(), 4)) ++wrong;
        if (!ProbeRange(reinterpret_cast<uintptr_t>(&local), sizeof(local))) ++wrong;
      }
      if (qv::platform::ProbeDepthThisThread() != 0) ++wrong;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(qv::platform::ProbesInProgress(), 0u);
}

TEST(IsMemoryReadable, EveryByteInPiecesOfThirtyTwo) {
  qv::test::NoAccessPage pages(2);
  ASSERT_TRUE(pages.Ok());
  const size_t page = pages.Size() / 2;
  ASSERT_TRUE(pages.OpenFirst(page));
  const uintptr_t base = pages.Address();
  EXPECT_TRUE(IsMemoryReadable(base, page));
  // 33 bytes make one full piece and a one-byte remainder, ending on the last open byte.
  EXPECT_TRUE(IsMemoryReadable(base + page - 33, 33));
  EXPECT_FALSE(IsMemoryReadable(base + page - 31, 32)) << "a piece crossing into the closed page";
  // The page size is a multiple of 32, so the one extra byte falls in a piece of its own.
  EXPECT_FALSE(IsMemoryReadable(base, page + 1));
  EXPECT_FALSE(IsMemoryReadable(0, 4));
  EXPECT_FALSE(IsMemoryReadable(UINTPTR_MAX - 1, 4));
  // An empty range passes even where it starts in the closed page.
  EXPECT_TRUE(IsMemoryReadable(base + page, 0));
}

}  // namespace
