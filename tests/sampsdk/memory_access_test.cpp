// IsReadablePtr and ReadDwordForced over page protections, and the region
// query they stand on (the simulated pages and the POSIX stand-in).
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "samp/memory_access.h"
#include "platform/game_memory.h"
#include "support/sim_memory.h"

#ifndef MAP_FIXED_NOREPLACE
// Defined for headers that lack the flag. A kernel that does not know it treats the address as a
// mere hint, which is why the result of mmap is compared with the requested address below.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

using namespace qv::platform;
using qv::test::ScopedMemBinding;
using qv::test::SimMemory;

constexpr uint32_t kPage = 0x40000000;
constexpr uint32_t kWord = 0xC0FFEE11;

// Each test starts with three committed read-write pages and a known word at offset 0x120 of the
// first. Tests then change the protection page by page.
class MemoryAccess : public ::testing::Test {
 protected:
  MemoryAccess() : bind_(mem_) {
    mem_.Map(kPage, 0x3000);
    mem_.PokeValue(kPage + 0x120, kWord);
  }
  SimMemory mem_;
  ScopedMemBinding bind_;
};

// Write-copy and execute-only count as unreadable here, and a guard flag makes even a readable
// protection unreadable.
TEST_F(MemoryAccess, ReadableOnlyForTheFourReadProtections) {
  struct Case {
    uint32_t protect;
    bool readable;
  } cases[] = {
      {kPageReadOnly, true},          {kPageReadWrite, true},
      {kPageExecuteRead, true},       {kPageExecuteReadWrite, true},
      {kPageWriteCopy, false},        {kPageExecute, false},
      {kPageNoAccess, false},         {kPageReadOnly | kPageGuard, false},
      {kPageReadWrite | kPageGuard, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protect);
    mem_.SetPageProtection(kPage, 0x1000, c.protect);
    EXPECT_EQ(kx::sdk::IsReadablePtr(kPage + 0x10, 4), c.readable);
    // Touching a guard page clears its flag, so an unchanged protection shows that the answer came
    // from a region query.
    EXPECT_EQ(mem_.PageProtection(kPage), c.protect) << "the test must not touch the page";
  }
  // Reserved addresses have no memory behind them, so they are as unreadable as free ones and
  // address zero.
  mem_.ReservePages(0x41000000, 0x1000);
  EXPECT_FALSE(kx::sdk::IsReadablePtr(0x41000000, 1));
  EXPECT_FALSE(kx::sdk::IsReadablePtr(0x42000000, 1));  // free
  EXPECT_FALSE(kx::sdk::IsReadablePtr(0, 1));
}

// A range is readable only if all its bytes are, even when it spans regions of different
// protection.
TEST_F(MemoryAccess, WholeWidthIsTested) {
  // Three pages: read-write, read-only, no access.
  mem_.SetPageProtection(kPage + 0x1000, 0x1000, kPageReadOnly);
  mem_.SetPageProtection(kPage + 0x2000, 0x1000, kPageNoAccess);
  // Bytes 0xFFE to 0x1001 lie two on each side of the page border, so the check has to go on to
  // the second region.
  EXPECT_TRUE(kx::sdk::IsReadablePtr(kPage + 0xFFE, 4));   // across two readable regions
  EXPECT_TRUE(kx::sdk::IsReadablePtr(kPage + 0x1FFC, 4));  // ends on the last readable byte
  EXPECT_FALSE(kx::sdk::IsReadablePtr(kPage + 0x1FFE, 4)); // first byte readable, last not
  // From 0x1FF0 there are 16 bytes left before the closed page at 0x2000, so 16 of the 24 asked
  // for are reported.
  EXPECT_EQ(kx::sdk::ReadableBytes(kPage + 0x1FF0, 24), 16u);
  EXPECT_EQ(mem_.FaultCount(), 0u);
}

TEST_F(MemoryAccess, ForcedReadLiftsProtectionForTheOneReadOnly) {
  for (uint32_t protect : {kPageNoAccess, kPageReadOnly | kPageGuard, kPageWriteCopy, kPageExecute}) {
    SCOPED_TRACE(protect);
    mem_.SetPageProtection(kPage, 0x1000, protect);
    const uint64_t changes = mem_.ProtectionChangeCount();
    EXPECT_EQ(kx::sdk::ReadDwordForced(kPage + 0x120), kWord);
    EXPECT_EQ(mem_.PageProtection(kPage), protect);
    // Exactly two changes are expected, one to open the page and one to put its old protection
    // back.
    EXPECT_EQ(mem_.ProtectionChangeCount(), changes + 2);
  }
  for (uint32_t protect : {kPageReadOnly, kPageReadWrite, kPageExecuteRead, kPageExecuteReadWrite}) {
    SCOPED_TRACE(protect);
    mem_.SetPageProtection(kPage, 0x1000, protect);
    const uint64_t changes = mem_.ProtectionChangeCount();
    EXPECT_EQ(kx::sdk::ReadDwordForced(kPage + 0x120), kWord);
    EXPECT_EQ(mem_.ProtectionChangeCount(), changes) << "a readable page is read as it is";
  }
}

// Zero is the failure value for each of the three stages, so a caller cannot tell it from a stored
// zero.
TEST_F(MemoryAccess, ForcedReadGivesZeroWhenLiftReadOrRestoreFails) {
  mem_.SetPageProtection(kPage, 0x1000, kPageNoAccess);
  mem_.FailNthProtectionChange(1);  // the lift
  EXPECT_EQ(kx::sdk::ReadDwordForced(kPage + 0x120), 0u);
  EXPECT_EQ(mem_.PageProtection(kPage), kPageNoAccess);
  mem_.FailNthProtectionChange(2);  // the restore: the value read must not be trusted
  EXPECT_EQ(kx::sdk::ReadDwordForced(kPage + 0x120), 0u);
  // The failed restore left the page open, so it has to be closed again before the next case.
  mem_.SetPageProtection(kPage, 0x1000, kPageNoAccess);
  mem_.InjectFault(kPage + 0x120, 4);  // the read
  EXPECT_EQ(kx::sdk::ReadDwordForced(kPage + 0x120), 0u);
  // The old protection must come back even when the read itself faults.
  EXPECT_EQ(mem_.PageProtection(kPage), kPageNoAccess);
  mem_.ReservePages(0x41000000, 0x1000);
  // Reserved pages cannot have their protection changed, so the lift fails before any read.
  EXPECT_EQ(kx::sdk::ReadDwordForced(0x41000000), 0u);
}

// Neighbouring pages with equal state and protection are reported as one region, so the first two
// pages form one of 0x2000 bytes and the read-only third page its own.
TEST_F(MemoryAccess, SimulatedRegionsRunOverPagesOfTheSameKind) {
  mem_.SetPageProtection(kPage + 0x2000, 0x1000, kPageReadOnly);
  MemRegion r;
  ASSERT_TRUE(mem_.QueryRegion(kPage + 0x10, &r));
  EXPECT_EQ(r.base, kPage);
  // The end is compared in 64 bits, because a region reaching the top of the 32-bit space ends at
  // a value that needs 33.
  EXPECT_EQ(r.end, uint64_t{kPage} + 0x2000);
  EXPECT_EQ(r.state, kMemCommit);
  EXPECT_EQ(r.protect, kPageReadWrite);
  ASSERT_TRUE(mem_.QueryRegion(kPage + 0x2FFF, &r));
  EXPECT_EQ(r.base, kPage + 0x2000);
  EXPECT_EQ(r.protect, kPageReadOnly);
  mem_.ReservePages(0x41000000, 0x2000);
  ASSERT_TRUE(mem_.QueryRegion(0x41001000, &r));
  EXPECT_EQ(r.state, kMemReserve);
  EXPECT_EQ(r.protect, 0u);
  EXPECT_EQ(r.end, 0x41002000u);
  uint32_t old = 0;
  // A protection change works on committed pages only, as on Windows.
  EXPECT_FALSE(mem_.ChangeProtection(0x41000000, 4, kPageReadWrite, &old));
  ASSERT_TRUE(mem_.QueryRegion(kPage + 0x3000, &r));
  EXPECT_EQ(r.state, kMemFree);
  EXPECT_EQ(r.end, 0x41000000u);  // up to the reserved pages
}

// The POSIX stand-in of the process's own memory, on pages mapped below 4 GiB.
TEST(ProcessRegions, QueryAndProtectionChangeOnRealPages) {
  constexpr uint32_t kAt = 0x5E000000;
  void* p = mmap(reinterpret_cast<void*>(uintptr_t{kAt}), 0x3000, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // Another mapping may occupy the range, or the system may refuse it. The test is skipped then,
  // because the seam takes 32-bit addresses.
  if (p != reinterpret_cast<void*>(uintptr_t{kAt})) GTEST_SKIP() << "no low mapping here";
  // The word has to be written before mprotect closes the second page.
  std::memcpy(static_cast<char*>(p) + 0x1120, &kWord, 4);
  ASSERT_EQ(mprotect(static_cast<char*>(p) + 0x1000, 0x1000, PROT_NONE), 0);
  ASSERT_EQ(mprotect(static_cast<char*>(p) + 0x2000, 0x1000, PROT_READ | PROT_EXEC), 0);
  GameMemory& mem = ProcessMemory();
  MemRegion r;
  ASSERT_TRUE(mem.QueryRegion(kAt + 0x10, &r));
  EXPECT_EQ(r.base, kAt);
  EXPECT_EQ(r.end, uint64_t{kAt} + 0x1000);
  EXPECT_EQ(r.state, kMemCommit);
  EXPECT_EQ(r.protect, kPageReadWrite);
  ASSERT_TRUE(mem.QueryRegion(kAt + 0x1800, &r));
  EXPECT_EQ(r.base, kAt + 0x1000);
  EXPECT_EQ(r.protect, kPageNoAccess);
  ASSERT_TRUE(mem.QueryRegion(kAt + 0x2000, &r));
  EXPECT_EQ(r.protect, kPageExecuteRead);
  {
    ScopedMemBinding bind(mem);
    // The last two of the four bytes fall on the closed page.
    EXPECT_FALSE(kx::sdk::IsReadablePtr(kAt + 0xFFE, 4));
    EXPECT_EQ(kx::sdk::ReadDwordForced(kAt + 0x1120), kWord);
  }
  ASSERT_TRUE(mem.QueryRegion(kAt + 0x1120, &r));
  EXPECT_EQ(r.protect, kPageNoAccess) << "the page was left open";
  uint32_t old = 0;
  // Four bytes are named, but protection applies to whole pages; the old value reported is that of
  // the page.
  ASSERT_TRUE(mem.ChangeProtection(kAt + 0x2000, 4, kPageReadWrite, &old));
  EXPECT_EQ(old, kPageExecuteRead);
  munmap(p, 0x3000);
  ASSERT_TRUE(mem.QueryRegion(kAt + 0x10, &r));
  EXPECT_EQ(r.state, kMemFree);
}

}  // namespace
