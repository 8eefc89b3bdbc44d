// The streaming budget on simulated game memory: megabytes to bytes (capped),
// the stock value for 0 or less, a probe that fails for good on an unusable
// variable, a write fault that ends every later call, quiet writes, and the
// first-frame row. Addresses are typed here again on purpose.
#include <gtest/gtest.h>

#include <string>

#include "fixes/streaming/streaming_budget.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"

namespace {

using qv::fixes::Streaming;
using qv::test::SimMemory;

// The first is the variable the log lines call ms_memoryAvailable, the second the one GetUsed()
// reads. Each lies in one of the two pages the fixture maps.
constexpr uint32_t kBudget = 0x8A5A80, kUsed = 0x8E4CB4;

// The order of the members matters: the memory is built before it is bound, and the binding ends
// before the memory is destroyed.
class StreamingTest : public ::testing::Test {
 protected:
  StreamingTest() {
    mem_.Map(0x8A5000, 0x1000);
    mem_.Map(0x8E4000, 0x1000);
    mem_.PokeValue<uint32_t>(kBudget, 25600000);
    mem_.PokeValue<uint32_t>(kUsed, 12345678);
  }
  // Reads the simulated memory directly, so a check on the budget does not depend on
  // GetAvailable().
  uint32_t Budget() { return mem_.PeekValue<uint32_t>(kBudget); }

  SimMemory mem_;
  qv::test::ScopedMemBinding bind_{mem_};
  qv::test::LogCapture log_;
  Streaming s_;
};

TEST_F(StreamingTest, MegabytesBecomeBytesCappedAtTwoGigabytesAndZeroOrLessIsStock) {
  struct Case {
    int32_t mb;
    uint32_t bytes;
    const char* line;
  };
  // The probe has to run before the loop pokes 99999999. That number is within the plausible
  // range, so a first probe inside the loop would take it as the stock value.
  ASSERT_TRUE(s_.Probe());
  // A megabyte is 1048576 bytes, so 512 gives 536870912. 4096 would give 2^32, one more than 32
  // bits hold, and is cut to 2048 MB. The stock 25600000 is 24.4 MB and is logged as 24.
  const Case cases[] = {
      {512, 536870912u, "[INF]Streaming: ms_memoryAvailable set to 536870912 bytes (512 MB, stock 25600000)"},
      {4096, 2147483648u, "[INF]Streaming: ms_memoryAvailable set to 2147483648 bytes (2048 MB, stock 25600000)"},
      {1, 1048576u, "[INF]Streaming: ms_memoryAvailable set to 1048576 bytes (1 MB, stock 25600000)"},
      {0, 25600000u, "[INF]Streaming: ms_memoryAvailable set to 25600000 bytes (24 MB, stock 25600000)"},
      {-7, 25600000u, "[INF]Streaming: ms_memoryAvailable set to 25600000 bytes (24 MB, stock 25600000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mb);
    mem_.PokeValue<uint32_t>(kBudget, 99999999);  // the stock stays the value the probe found
    // The cases 0 and -7 log the same line, so each case needs its own capture for a count of
    // exactly one.
    qv::test::LogCapture log;
    EXPECT_TRUE(s_.SetBudgetMb(c.mb));
    EXPECT_EQ(Budget(), c.bytes);
    EXPECT_EQ(s_.GetAvailable(), c.bytes);
    EXPECT_EQ(log.Count(c.line), 1u);
  }
  EXPECT_EQ(s_.StockBudget(), 25600000u);
  EXPECT_EQ(log_.Count("another mod set it"), 0u);
}

TEST_F(StreamingTest, AnImplausibleBudgetFailsTheProbeForGood) {
  struct Case {
    uint32_t found;
    // Both ends of the range are still usable: 0x800000 is 8388608 and 0x80000000 is 2147483648.
    // The other two values lie one below and one above.
    bool usable;
  } cases[] = {{0x7FFFFF, false}, {0x800000, true}, {0x80000000u, true}, {0x80000001u, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    // A failed probe stays with its object, so each case starts with a new one. SetBudgetMb() runs
    // the probe by itself here.
    Streaming s;
    qv::test::LogCapture log;
    mem_.PokeValue<uint32_t>(kBudget, c.found);
    EXPECT_EQ(s.SetBudgetMb(512), c.usable);
    EXPECT_EQ(Budget(), c.usable ? 536870912u : c.found);
    if (c.usable) continue;
    EXPECT_EQ(log.Count("[WRN]Streaming: ms_memoryAvailable reads " + std::to_string(c.found) +
                        ", outside the plausible 8388608-2147483648 range - leaving it alone (wrong address for this "
                        "build?)"),
              1u);
    // A good value is put back to show that the refusal is remembered and not worked out again
    // from memory.
    mem_.PokeValue<uint32_t>(kBudget, 25600000);
    EXPECT_FALSE(s.Probe()) << "a failed probe is final";
    EXPECT_FALSE(s.SetBudgetMb(0));
    EXPECT_EQ(Budget(), 25600000u) << "nothing written";
    // The later refused calls stay silent, so only the warning of the first probe is counted.
    EXPECT_EQ(log.Count("Streaming:"), 1u);
  }
}

TEST_F(StreamingTest, AnotherModsBudgetBecomesTheStockLoggedOnce) {
  mem_.PokeValue<uint32_t>(kBudget, 268435456);
  // This first call probes, finds 268435456 (256 MB) and keeps it as the stock before writing 512
  // MB. The 0 that follows must bring back that value and not 25600000.
  EXPECT_TRUE(s_.SetBudgetMb(512));
  EXPECT_TRUE(s_.SetBudgetMb(0));
  EXPECT_EQ(Budget(), 268435456u);
  EXPECT_EQ(log_.Count("[INF]Streaming: ms_memoryAvailable is 268435456, not GTA's 25600000 - another mod set it. "
                       "Taking it over; 'Stock' in the menu restores 268435456, not the game default."),
            1u);
  EXPECT_EQ(log_.Count("set to 268435456 bytes (256 MB, stock 268435456)"), 1u);
}

TEST_F(StreamingTest, UncommittedMemoryIsNotTouched) {
  SimMemory mem;
  // The page is reserved but not committed, so its address exists while reading it fails. The page
  // of the used counter is not set up at all, and both getters answer 0.
  mem.ReservePages(0x8A5000, 0x1000);
  qv::test::ScopedMemBinding bind{mem};
  EXPECT_FALSE(s_.SetBudgetMb(512));
  EXPECT_EQ(log_.Count("[WRN]Streaming: ms_memoryAvailable not readable - budget left alone"), 1u);
  EXPECT_EQ(s_.GetAvailable(), 0u);
  EXPECT_EQ(s_.GetUsed(), 0u);
}

TEST_F(StreamingTest, AWriteFaultFailsEveryLaterCall) {
  // Probing while the page is still writable makes sure that the failure below comes from the
  // write and not from the probe.
  ASSERT_TRUE(s_.Probe());
  mem_.Protect(0x8A5000, 0x1000, SimMemory::kRead);
  EXPECT_FALSE(s_.SetBudgetMb(512));
  EXPECT_EQ(log_.Count("[WRN]Streaming: write to ms_memoryAvailable faulted"), 1u);
  // The page can be written again, so the refusals that follow show that the fault itself is
  // remembered.
  mem_.Protect(0x8A5000, 0x1000, SimMemory::kReadWrite);
  EXPECT_FALSE(s_.SetBudgetMb(512));
  EXPECT_FALSE(s_.Probe());
  EXPECT_EQ(Budget(), 25600000u);
  EXPECT_EQ(log_.Count("Streaming:"), 1u);
  EXPECT_EQ(s_.GetAvailable(), 25600000u) << "reads need no probe";
  EXPECT_EQ(s_.GetUsed(), 12345678u);
}

TEST_F(StreamingTest, QuietWritesDoNotLog) {
  for (int mb = 300; mb < 310; ++mb) ASSERT_TRUE(s_.SetBudgetMb(mb, true));
  EXPECT_EQ(Budget(), 309u << 20);
  EXPECT_EQ(log_.Count("Streaming:"), 0u);
  // The budget already stands at 309 MB, yet a write that is not quiet is logged all the same.
  EXPECT_TRUE(s_.SetBudgetMb(309));
  EXPECT_EQ(log_.Count("[INF]Streaming: ms_memoryAvailable set to 324009984 bytes (309 MB, stock 25600000)"), 1u);
}

// The first-frame call takes a plain function pointer, so the counter and the value it returns
// live outside the test and are set again for each case.
int g_reads = 0;
int32_t g_setting = 0;
int32_t ReadSetting() {
  ++g_reads;
  return g_setting;
}

TEST_F(StreamingTest, TheFirstFrameAppliesAPositiveSettingOnce) {
  struct Case {
    int32_t setting;
    uint32_t budget;
  } cases[] = {{512, 536870912u}, {0, 25600000u}, {-1, 25600000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Streaming s;
    qv::test::LogCapture log;
    mem_.PokeValue<uint32_t>(kBudget, 25600000);
    g_reads = 0;
    g_setting = c.setting;
    s.ApplyOnFirstFrame(&ReadSetting);
    // A second read would turn the budget into 1073741824 bytes, so the changed setting exposes a
    // call that applies it twice.
    g_setting = 1024;
    s.ApplyOnFirstFrame(&ReadSetting);
    EXPECT_EQ(g_reads, 1) << "read on the first frame only";
    EXPECT_EQ(Budget(), c.budget);
    // Unlike SetBudgetMb(0), which writes the stock value and logs it, a setting of 0 or less
    // leaves no line here.
    EXPECT_EQ(log.Count("Streaming:"), c.setting > 0 ? 1u : 0u);
  }
}

}  // namespace
