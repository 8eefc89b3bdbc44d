// The access-violation-only guard: it gives up the guarded call on a bad
// memory access and lets every other fault go on to the next guard out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "platform/fault_guard.h"
#include "support/no_access_page.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using qv::platform::FaultInfo;
using qv::platform::GuardDepth;
using qv::platform::RunGuarded;
using qv::platform::RunGuardedAccessViolation;
using qv::platform::detail::GuardAccepts;
using qv::platform::detail::GuardFilter;

// The volatile access keeps the compiler from dropping a store whose result nobody reads.
void StoreTo(uintptr_t address, int v) { *reinterpret_cast<volatile int*>(address) = v; }

class AccessViolationGuard : public ::testing::Test {
 protected:
  // Built anew for each test; the tests that use its address assert Ok() first, since a fault
  // elsewhere would prove nothing.
  qv::test::NoAccessPage page_;
};

TEST_F(AccessViolationGuard, ABadWriteGivesTheCallUpAndTheThreadGoesOn) {
  ASSERT_TRUE(page_.Ok());
  for (int round = 0; round < 3; ++round) {  // the signal or handler stays usable after each
    int steps = 0;
    FaultInfo info;
    // The store sits between two increments, so a count of 1 shows the call was entered and then
    // abandoned at the fault. The offset of 8 tells the exact data address apart from the page's
    // base.
    EXPECT_FALSE(RunGuardedAccessViolation([&] { ++steps; StoreTo(page_.Address() + 8, 1); ++steps; }, &info));
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(info.code, qv::platform::kFaultAccessViolation);
    EXPECT_EQ(info.address, page_.Address() + 8);
    EXPECT_EQ(GuardDepth(), 0);
  }
  int seen = 0;
  EXPECT_TRUE(RunGuardedAccessViolation([&] { seen = 5; }));
  EXPECT_EQ(seen, 5);
}

TEST_F(AccessViolationGuard, AnIllegalInstructionPassesToTheGuardOutside) {
  // Three outcomes are kept apart: 0 means the inner guard did not return, 1 that it reported
  // success, 2 that it took the fault itself.
  int innerReturned = 0, afterInner = 0;
  FaultInfo outer;
  const bool outerOk = RunGuarded(
      [&] {
        innerReturned = RunGuardedAccessViolation([] { __builtin_trap(); }) ? 1 : 2;
        ++afterInner;
      },
      &outer);
  EXPECT_FALSE(outerOk);
  EXPECT_EQ(outer.code, qv::platform::kFaultIllegalInstruction);
  EXPECT_EQ(innerReturned, 0) << "the inner guard never returned: the outer one took the fault";
  EXPECT_EQ(afterInner, 0);
  EXPECT_EQ(GuardDepth(), 0);
}

TEST_F(AccessViolationGuard, AnAccessViolationStaysWithTheInnermostGuard) {
  ASSERT_TRUE(page_.Ok());
  bool inner = true;
  int afterInner = 0;
  EXPECT_TRUE(RunGuarded([&] {
    // Both guards would accept this fault, so the inner one must win: it returns false, the outer
    // lambda runs on to the increment, and the outer guard reports success.
    inner = RunGuardedAccessViolation([&] { StoreTo(page_.Address(), 3); });
    ++afterInner;
  }));
  EXPECT_FALSE(inner);
  EXPECT_EQ(afterInner, 1);
  // An ordinary guard inside an access-violation-only one takes any fault itself.
  bool plain = true;
  EXPECT_TRUE(RunGuardedAccessViolation([&] { plain = RunGuarded([] { __builtin_trap(); }); }));
  EXPECT_FALSE(plain);
  EXPECT_EQ(GuardDepth(), 0);
}

TEST_F(AccessViolationGuard, ACppExceptionIsStoppedAsByEveryGuard) {
  FaultInfo info;
  EXPECT_FALSE(RunGuardedAccessViolation([] { throw std::runtime_error("x"); }, &info));
  EXPECT_TRUE(info.cppException);
}

#if !defined(_WIN32)
// A read past the end of a mapped file raises SIGBUS: a memory fault the guard takes.
TEST_F(AccessViolationGuard, ABusErrorIsTakenToo) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array, not a pointer
  // to a literal.
  char path[] = "/tmp/qv-av-guard-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file alive without its name, so nothing is left behind even if a
  // later assertion ends the test.
  unlink(path);
  const long pageSize = sysconf(_SC_PAGESIZE);
  ASSERT_EQ(ftruncate(fd, pageSize), 0);
  // The file is one page long but two are mapped. The second page has a valid mapping with no file
  // data behind it, so touching it raises SIGBUS instead of SIGSEGV. The mapping outlives the
  // close below.
  void* map = mmap(nullptr, static_cast<size_t>(2 * pageSize), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(map, MAP_FAILED);
  const uintptr_t beyond = reinterpret_cast<uintptr_t>(map) + static_cast<uintptr_t>(pageSize);
  FaultInfo info;
  EXPECT_FALSE(RunGuardedAccessViolation([&] { (void)*reinterpret_cast<volatile int*>(beyond); }, &info));
  EXPECT_EQ(info.code, qv::platform::kFaultInPageError);
  munmap(map, static_cast<size_t>(2 * pageSize));
}
#else
TEST_F(AccessViolationGuard, ADivideByZeroPassesToTheGuardOutside) {
  // Volatile hides the zero from the compiler, so the division is really executed at run time.
  volatile int zero = 0;
  int result = -1, innerReturned = 0;
  FaultInfo outer;
  EXPECT_FALSE(RunGuarded([&] { innerReturned = RunGuardedAccessViolation([&] { result = 7 / zero; }) ? 1 : 2; },
                          &outer));
  EXPECT_EQ(outer.code, qv::platform::kFaultIntDivideByZero);
  EXPECT_EQ(innerReturned, 0);
  // The fault comes before the assignment, so the starting value must survive.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(GuardDepth(), 0);
}
#endif

TEST(GuardFilters, OnlyTheAccessViolationCodeIsTakenByTheNarrowFilter) {
  struct Row {
    uint32_t code;
    bool narrow, every;
  };
  // The rows fall into three groups: the access violation, which both filters take; four failures
  // that only the wide filter takes, such as 0xC0000094 for integer divide by zero; and three
  // codes that both must refuse, among them the breakpoint 0x80000003.
  const Row rows[] = {
      {0xC0000005u, true, true},   {0xC0000006u, false, true}, {0xC000001Du, false, true},
      {0xC0000094u, false, true},  {0xC00000FDu, false, true}, {0xE06D7363u, false, false},
      {0x40010006u, false, false}, {0x80000003u, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GuardAccepts(GuardFilter::kAccessViolationOnly, r.code), r.narrow) << std::hex << r.code;
    EXPECT_EQ(GuardAccepts(GuardFilter::kEveryFailure, r.code), r.every) << std::hex << r.code;
  }
}

}  // namespace
