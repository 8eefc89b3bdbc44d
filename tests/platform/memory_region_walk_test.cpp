// The platform's one readable walk over simulated page states: each mask
// callers pass, the refused protections, uncommitted pages inside a range and
// ranges across regions.
#include <gtest/gtest.h>

#include "platform/memory_region_walk.h"
#include "support/sim_memory.h"

namespace qv::test {
namespace {

using namespace platform;

constexpr uint32_t kBase = 0x30000000;

TEST(RegionWalk, EachProtectionUnderEachMask) {
  const struct {
    uint32_t protect;
    bool plain, anyRead, anyWrite;  // masks 0x66, 0xEE, 0xCC
  } rows[] = {
      {kPageReadOnly, true, true, false},
      {kPageReadWrite, true, true, true},
      {kPageWriteCopy, false, true, true},
      {kPageExecute, false, false, false},
      {kPageExecuteRead, true, true, false},
      {kPageExecuteReadWrite, true, true, true},
      {kPageExecuteWriteCopy, false, true, true},
      {kPageNoAccess, false, false, false},
      {kPageReadWrite | kPageGuard, false, false, false},
      {kPageExecuteRead | kPageGuard, false, false, false},
  };
  SimMemory sim;
  sim.Map(kBase, 0x1000);
  ScopedMemBinding bind(sim);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.protect);
    sim.SetPageProtection(kBase, 0x1000, r.protect);
    EXPECT_EQ(RangePasses(kBase + 0x10, 16, kReadMaskPlain), r.plain);
    EXPECT_EQ(RangePasses(kBase + 0x10, 16, kReadMaskAny), r.anyRead);
    EXPECT_EQ(RangePasses(kBase + 0x10, 16, kWriteMaskAny), r.anyWrite);
    EXPECT_EQ(sim.PageProtection(kBase), r.protect) << "a guard page is never touched";
  }
  EXPECT_EQ(sim.FaultCount(), 0u);
}

TEST(RegionWalk, RangesAcrossRegionsUncommittedPagesAndEdges) {
  SimMemory sim;
  // Pages: read-write, read-only, reserved, read-write.
  sim.Map(kBase, 0x2000);
  sim.SetPageProtection(kBase + 0x1000, 0x1000, kPageReadOnly);
  sim.ReservePages(kBase + 0x2000, 0x1000);
  sim.Map(kBase + 0x3000, 0x1000);
  ScopedMemBinding bind(sim);
  const struct {
    uint32_t address, length, mask;
    bool passes;
  } rows[] = {
      {kBase + 0xFF8, 16, kReadMaskAny, true},     // across two readable regions
      {kBase + 0xFF8, 16, kWriteMaskAny, false},   // its second region is read-only
      {kBase + 0x1FF8, 8, kReadMaskAny, true},     // ends on the last committed byte
      {kBase + 0x1FF8, 9, kReadMaskAny, false},    // one byte into the reserved page
      {kBase + 0x10, 0x3100, kReadMaskAny, false}, // an uncommitted page inside the range
      {kBase + 0x3000, 0x1000, kWriteMaskAny, true},
      {kBase + 0x10, 0, kReadMaskAny, false},      // an empty range proves nothing
      {0xFFFFFFF0u, 0x20, kReadMaskAny, false},    // wraps past 4 GiB
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.address << " " << r.length << " " << r.mask);
    EXPECT_EQ(RangePasses(r.address, r.length, r.mask), r.passes);
  }
  EXPECT_EQ(PassingBytes(kBase + 0x1FF0, 0x40, kReadMaskAny), 0x10u);
  EXPECT_EQ(PassingBytes(kBase + 0xFF0, 0x40, kWriteMaskAny), 0x10u);
  EXPECT_EQ(PassingBytes(kBase, 0, kReadMaskAny), 0u);
}

TEST(RegionWalk, AQueryThatFailsOrDoesNotHoldTheAddressEndsTheWalk) {
  int asked = 0;
  auto failing = [&](uint32_t, MemRegion*) { return ++asked, false; };
  EXPECT_FALSE(RangePasses(kBase, 4, kReadMaskAny, failing));
  EXPECT_EQ(asked, 1);
  auto stuck = [](uint32_t a, MemRegion* out) {
    *out = {a & ~0xFFFu, a & ~0xFFFu, kMemCommit, kPageReadWrite};  // a region that does not move on
    return true;
  };
  EXPECT_EQ(PassingBytes(kBase, 8, kReadMaskAny, stuck), 0u);
  auto elsewhere = [](uint32_t, MemRegion* out) {
    *out = {kBase + 0x5000, uint64_t{kBase} + 0x6000, kMemCommit, kPageReadWrite};
    return true;
  };
  EXPECT_FALSE(RangePasses(kBase, 4, kReadMaskAny, elsewhere));
}

}  // namespace
}  // namespace qv::test
