#include "platform/guarded_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/fault_guard.h"
#include "support/no_access_page.h"

namespace {

using qv::platform::GuardedCopy;

constexpr size_t kMaxSpan = 64;

// Bytes that differ at every offset, so a byte copied from or to the wrong
// place shows.
void Fill(uint8_t* p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
}

TEST(GuardedCopy, EqualsAPlainCopyForEverySizeAndAlignmentUpTo64) {
  alignas(64) uint8_t src[2 * kMaxSpan + 64];
  alignas(64) uint8_t dst[2 * kMaxSpan + 64];
  alignas(64) uint8_t want[2 * kMaxSpan + 64];
  Fill(src, sizeof src, 1);
  int wrong = 0;
  for (size_t from = 0; from <= kMaxSpan; ++from) {
    for (size_t to = 0; to <= kMaxSpan; ++to) {
      for (size_t n = 0; n <= kMaxSpan; ++n) {
        Fill(dst, sizeof dst, 0x80);
        Fill(want, sizeof want, 0x80);
        std::memcpy(want + to, src + from, n);
        const bool ok = GuardedCopy(dst + to, src + from, n);
        if (!ok || std::memcmp(dst, want, sizeof dst) != 0) {
          if (++wrong <= 5) ADD_FAILURE() << "from +" << from << " to +" << to << " n " << n << (ok ? "" : " (faulted)");
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(GuardedCopy, FaultsCleanlyAtAPageEndAndCopiesUpToIt) {
  qv::test::NoAccessPage pages(2);
  ASSERT_TRUE(pages.Ok());
  const size_t page = pages.Size() / 2;
  ASSERT_TRUE(pages.OpenFirst(page));
  auto* const end = reinterpret_cast<uint8_t*>(pages.Address() + page);  // the first closed byte
  Fill(end - kMaxSpan, kMaxSpan, 3);
  uint8_t out[kMaxSpan];
  uint8_t in[kMaxSpan];
  Fill(in, sizeof in, 0x41);
  for (size_t n = 1; n <= kMaxSpan; ++n) {
    for (size_t before = 0; before <= n; ++before) {  // bytes of the copy left before the page end
      const bool fits = before == n;
      uint8_t* at = end - before;
      EXPECT_EQ(GuardedCopy(out, at, n), fits) << "read of " << n << " at end-" << before;
      if (fits) EXPECT_EQ(std::memcmp(out, at, n), 0) << n;
      EXPECT_EQ(GuardedCopy(at, in, n), fits) << "write of " << n << " at end-" << before;
      if (fits) EXPECT_EQ(std::memcmp(at, in, n), 0) << n;
      ASSERT_EQ(qv::platform::GuardDepth(), 0) << "a fault left a guard armed";
    }
  }
  // The page before stays good to read after all those faults.
  EXPECT_TRUE(GuardedCopy(out, end - kMaxSpan, kMaxSpan));
}

}  // namespace
