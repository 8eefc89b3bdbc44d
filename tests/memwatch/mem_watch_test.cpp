/*
 * Runs MemWatch over a scripted address space and a fake clock, so sums, cache age and the
 * headroom rule can be checked exactly. The OS table holds plain function pointers, so the script
 * lives in static members that outlast a test. SetUp therefore restores the regions, walk count
 * and failure switch before each one.
 */
#include "core/memwatch/mem_watch.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_os.h"
#include "support/log_capture.h"

namespace qv::core {
namespace {

// A scripted address space: regions in order from 0x10000.
struct Space {
  static inline std::vector<MemRegion> regions;
  static inline int walks = 0;
  static inline bool failFirst = false;
  static void Range(uint64_t* lo, uint64_t* hi) {
    ++walks;
    *lo = 0x10000;
    *hi = 0x7FFF0000;
  }
  static bool Query(uint64_t addr, MemRegion* out) {
    if (failFirst) return false;
    for (const auto& r : regions) {
      if (addr >= r.base && addr < r.base + r.size) {
        *out = r;
        return true;
      }
    }
    // The scripted regions end far below the upper bound, so a query past them fails. The walk
    // test still expects walkOk; a walk counts as failed when its very first query does.
    return false;
  }
  static bool Counters(uint64_t* p, uint64_t* w) {
    *p = 111;
    *w = 222;
    return true;
  }
  static bool Laa() { return true; }
};
const MemWatchOs kOs{&Space::Range, &Space::Query, &Space::Counters, &Space::Laa};

constexpr uint64_t kMb = 1024 * 1024;

class MemWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Space::regions = {{0x10000, 0x100000, false}, {0x110000, 200 * kMb, true}, {0x110000 + 200 * kMb, 0x10000, false},
                      {0x120000 + 200 * kMb, 50 * kMb, true}};
    clock_.tick = 1000;
    Space::walks = 0;
    Space::failFirst = false;
  }
  test::FakeOs clock_;
  platform::ScopedOsBinding bind_{clock_};
};

TEST_F(MemWatchTest, WalkSumsFreeRegionsAndKeepsTheLargest) {
  MemWatch w(kOs);
  const MemSnapshot s = w.Take();
  EXPECT_TRUE(s.walkOk);
  EXPECT_EQ(s.largestFreeBlock, 200 * kMb);
  EXPECT_EQ(s.totalFree, 250 * kMb);
  EXPECT_EQ(s.privateBytes, 111u);
  EXPECT_EQ(s.workingSet, 222u);
  EXPECT_TRUE(s.largeAddressAware);
}

TEST_F(MemWatchTest, HeadroomBoundaryIsRequestPlus96Mb) {
  MemWatch w(kOs);
  // With 96 MB of headroom, the 200 MB block admits a request of exactly 104 MB and refuses one
  // byte more. The 50 MB block does not add to it.
  EXPECT_TRUE(w.Allows(200 * kMb - kMemHeadroom));
  EXPECT_FALSE(w.Allows(200 * kMb - kMemHeadroom + 1));
  Space::regions = {{0x10000, 95 * kMb, true}};
  // The clock has not moved, so without this the cached 200 MB snapshot would still answer.
  w.Drop();
  EXPECT_FALSE(w.Allows(0));  // 0 bytes still needs the margin
}

TEST_F(MemWatchTest, CachedForTwoSecondsUnlessInvalidated) {
  MemWatch w(kOs);
  w.Take();
  Space::regions[1].free = false;
  // The first snapshot is taken at tick 1000: at 2999 it is still served, at 3000 its age reaches
  // 2000 ms and the space is walked again.
  clock_.tick += 1999;
  EXPECT_EQ(w.Take().largestFreeBlock, 200 * kMb);
  EXPECT_EQ(Space::walks, 1);
  clock_.tick += 1;
  EXPECT_EQ(w.Take().largestFreeBlock, 50 * kMb);
  EXPECT_EQ(Space::walks, 2);
  w.Drop();
  w.Take();
  EXPECT_EQ(Space::walks, 3);
}

TEST_F(MemWatchTest, FailedWalkAllowsAndWarnsOnce) {
  test::LogCapture log;
  Space::failFirst = true;
  MemWatch w(kOs);
  EXPECT_FALSE(w.Take().walkOk);
  EXPECT_TRUE(w.Allows(3000 * kMb));
  EXPECT_TRUE(w.Allows(3000 * kMb));
  MemWatch::WarnWalkFailedOnce();  // the asset pipeline shares the flag
  EXPECT_EQ(log.Count("[WRN]MemWatch: address-space walk failed - headroom guard is inactive (applies proceed unchecked)"),
            1u);
}

}  // namespace
}  // namespace qv::core
