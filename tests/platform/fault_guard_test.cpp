// Real faults inside RunGuarded: caught, reported, and the thread carries on.
#include "platform/fault_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/no_access_page.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using qv::platform::FaultInfo;
using qv::platform::RunGuarded;

int ReadAt(uintptr_t address) { return *reinterpret_cast<volatile int*>(address); }
void WriteAt(uintptr_t address, int v) { *reinterpret_cast<volatile int*>(address) = v; }

class FaultGuard : public ::testing::Test {
 protected:
  qv::test::NoAccessPage page_;
  uintptr_t Bad(size_t offset = 0) const { return page_.Address() + offset; }
};

TEST_F(FaultGuard, CompletedCallKeepsItsSideEffectsAndReportsSuccess) {
  int seen = 0;
  FaultInfo info{1, 2, true};
  EXPECT_TRUE(RunGuarded([&] { seen = 42; }, &info));
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(qv::platform::GuardDepth(), 0);
}

TEST_F(FaultGuard, ReadAndWriteFaultsReportCodeAndDataAddress) {
  ASSERT_TRUE(page_.Ok());
  int stepsBeforeFault = 0;
  FaultInfo info;
  EXPECT_FALSE(RunGuarded([&] { ++stepsBeforeFault; (void)ReadAt(Bad(12)); ++stepsBeforeFault; }, &info));
  EXPECT_EQ(stepsBeforeFault, 1) << "the rest of the call is abandoned at the fault";
  EXPECT_EQ(info.code, qv::platform::kFaultAccessViolation);
  EXPECT_EQ(info.address, Bad(12));
  EXPECT_FALSE(info.cppException);

  FaultInfo writeInfo;
  EXPECT_FALSE(RunGuarded([&] { WriteAt(Bad(40), 7); }, &writeInfo));
  EXPECT_EQ(writeInfo.code, qv::platform::kFaultAccessViolation);
  EXPECT_EQ(writeInfo.address, Bad(40));
  EXPECT_EQ(qv::platform::GuardDepth(), 0);
}

TEST_F(FaultGuard, IllegalInstructionIsCaught) {
  FaultInfo info;
  EXPECT_FALSE(RunGuarded([] { __builtin_trap(); }, &info));
  EXPECT_EQ(info.code, qv::platform::kFaultIllegalInstruction);
}

TEST_F(FaultGuard, CppExceptionIsStoppedAtTheGuard) {
  FaultInfo info;
  bool ok = true;
  EXPECT_NO_THROW(ok = RunGuarded([] { throw std::runtime_error("boom"); }, &info));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(info.cppException);
  EXPECT_EQ(info.code, qv::platform::kFaultCppException);
  EXPECT_FALSE(RunGuarded([] { throw 5; }));  // not only std::exception
}

TEST_F(FaultGuard, FaultAfterFaultIsCaughtEveryTime) {
  ASSERT_TRUE(page_.Ok());
  int caught = 0;
  for (int i = 0; i < 200; ++i) {
    FaultInfo info;
    if (!RunGuarded([&] { (void)ReadAt(Bad(static_cast<size_t>(i % 64) * 4)); }, &info) &&
        info.address == Bad(static_cast<size_t>(i % 64) * 4))
      ++caught;
    if (i % 50 == 0) {
      EXPECT_FALSE(RunGuarded([] { __builtin_trap(); }));
    }
  }
  EXPECT_EQ(caught, 200);
  int after = 0;
  EXPECT_TRUE(RunGuarded([&] { after = 1; }));
  EXPECT_EQ(after, 1);
}

TEST_F(FaultGuard, NestedGuardsEachCatchTheirOwnFault) {
  ASSERT_TRUE(page_.Ok());
  std::vector<std::string> trail;
  FaultInfo outerInfo, innerInfo;
  bool innerOk = true;
  bool outerOk = RunGuarded(
      [&] {
        trail.push_back("outer start");
        EXPECT_EQ(qv::platform::GuardDepth(), 1);
        innerOk = RunGuarded(
            [&] {
              EXPECT_EQ(qv::platform::GuardDepth(), 2);
              (void)ReadAt(Bad(8));
            },
            &innerInfo);
        trail.push_back("outer after inner");
        EXPECT_EQ(qv::platform::GuardDepth(), 1);
        // The inner guard is gone: this fault belongs to the outer one.
        (void)ReadAt(Bad(16));
        trail.push_back("unreachable");
      },
      &outerInfo);
  EXPECT_FALSE(innerOk);
  EXPECT_FALSE(outerOk);
  EXPECT_EQ(innerInfo.address, Bad(8));
  EXPECT_EQ(outerInfo.address, Bad(16));
  EXPECT_EQ(trail, (std::vector<std::string>{"outer start", "outer after inner"}));
  EXPECT_EQ(qv::platform::GuardDepth(), 0);

  // An inner exception is stopped by the inner guard; the outer one completes.
  bool innerThrew = false;
  EXPECT_TRUE(RunGuarded([&] { innerThrew = !RunGuarded([] { throw std::logic_error("x"); }); }));
  EXPECT_TRUE(innerThrew);
}

// A stand-in for the logger: writes under a lock and may itself guard a read
// (as the real one reads foreign memory for some lines).
struct TinyLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Write(const std::string& line, uintptr_t probe = 0) {
    int value = -1;
    if (probe) RunGuarded([&] { value = ReadAt(probe); });
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line + (probe ? " probe=" + std::to_string(value) : std::string()));
  }
};

TEST_F(FaultGuard, FaultInsideAGuardedCallThatLogs) {
  ASSERT_TRUE(page_.Ok());
  TinyLog log;
  std::function<void(const std::string&, uintptr_t)> logFn = [&](const std::string& s, uintptr_t p) { log.Write(s, p); };
  FaultInfo info;
  bool ok = RunGuarded(
      [&] {
        logFn("step 1", 0);
        logFn("step 2", Bad(4));  // the logger's own guarded read faults and is handled inside it
        logFn("step 3", 0);
        (void)ReadAt(Bad(20));
        logFn("never", 0);
      },
      &info);
  EXPECT_FALSE(ok);
  EXPECT_EQ(info.address, Bad(20));
  log.Write("after the fault");  // the lock was not left held
  EXPECT_EQ(log.lines, (std::vector<std::string>{"step 1", "step 2 probe=-1", "step 3", "after the fault"}));
}

TEST_F(FaultGuard, ConcurrentFaultsOnTwoThreadsStayOnTheirThread) {
  ASSERT_TRUE(page_.Ok());
  constexpr int kRounds = 500;
  std::atomic<bool> go{false};
  auto worker = [&](size_t slot, int* caught, int* completed) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      FaultInfo info;
      int reached = 0;
      if (!RunGuarded([&] { (void)ReadAt(Bad(slot * 8)); reached = 1; }, &info) && info.address == Bad(slot * 8) &&
          reached == 0)
        ++*caught;
      int v = 0;
      if (RunGuarded([&] { v = i; }) && v == i) ++*completed;
    }
  };
  int caught[2] = {}, completed[2] = {};
  std::thread a(worker, 1, &caught[0], &completed[0]);
  std::thread b(worker, 2, &caught[1], &completed[1]);
  go = true;
  a.join();
  b.join();
  EXPECT_EQ(caught[0], kRounds);
  EXPECT_EQ(caught[1], kRounds);
  EXPECT_EQ(completed[0], kRounds);
  EXPECT_EQ(completed[1], kRounds);
}

// Which exception codes the guard takes as a failure of the guarded code.
TEST(FaultCodes, FailuresAreRecoveredAndOthersWorkPasses) {
  struct Row {
    uint32_t code;
    bool failure;
  };
  const Row rows[] = {
      {0xC0000005u, true},   // access violation
      {0xC0000006u, true},   // in-page error
      {0xC000001Du, true},   // illegal instruction
      {0xC0000096u, true},   // privileged instruction
      {0xC0000094u, true},   // integer divide by zero
      {0xC0000095u, true},   // integer overflow
      {0xC000008Cu, true},   // array bounds
      {0xC000008Eu, true},   // float divide by zero
      {0xC0000090u, true},   // float invalid operation
      {0xC0000091u, true},   // float overflow
      {0xC0000093u, true},   // float underflow
      {0xC00002B5u, true},   // multiple float traps (SSE)
      {0x80000002u, true},   // misalignment
      {0xC00000FDu, true},   // stack overflow
      {0x40010006u, false},  // debug output
      {0x4001000Au, false},  // wide debug output
      {0x406D1388u, false},  // thread name
      {0x80000003u, false},  // breakpoint
      {0x80000004u, false},  // single step
      {0x80000001u, false},  // guard page (someone else's watch)
      {0xE06D7363u, false},  // another runtime's C++ exception
      {0x20474343u, false},  // a throw of this module's own runtime (64-bit)
      {0xC0000409u, false},  // stack buffer overrun: fails fast, never caught
  };
  for (const Row& r : rows) EXPECT_EQ(qv::platform::IsFailureCode(r.code), r.failure) << std::hex << r.code;
}

#if defined(_WIN32)
TEST_F(FaultGuard, IntegerDivideByZeroIsCaught) {
  volatile int zero = 0;
  int result = -1;
  FaultInfo info;
  EXPECT_FALSE(RunGuarded([&] { result = 100 / zero; }, &info));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(info.code, qv::platform::kFaultIntDivideByZero);
}

// Exceptions that other code raises and handles as part of its work go past
// the guard: the guarded call runs on to its end.
constexpr DWORD kThreadNameException = 0x406D1388;
LONG CALLBACK AnswerThreadName(EXCEPTION_POINTERS* ep) {
  // What a debugger does with the name: take it and go on.
  return ep->ExceptionRecord->ExceptionCode == kThreadNameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                     : EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(FaultGuard, DebugOutputAndThreadNamesPassThrough) {
  qv::platform::InstallFaultHandler();
  void* answer = AddVectoredExceptionHandler(0, &AnswerThreadName);  // after the guard's handler
  ASSERT_NE(answer, nullptr);
  int steps = 0;
  FaultInfo info;
  EXPECT_TRUE(RunGuarded(
      [&] {
        OutputDebugStringA("qv guard test: narrow\n");
        ++steps;
        OutputDebugStringW(L"qv guard test: wide\n");
        ++steps;
        struct {
          DWORD type = 0x1000;
          const char* name = "qv-guard-test";
          DWORD threadId = static_cast<DWORD>(-1);
          DWORD flags = 0;
        } naming;
        RaiseException(kThreadNameException, 0, sizeof naming / sizeof(ULONG_PTR),
                       reinterpret_cast<const ULONG_PTR*>(&naming));
        ++steps;
      },
      &info));
  RemoveVectoredExceptionHandler(answer);
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(info.code, 0u);
}
#endif

#if !defined(_WIN32)
// Faults on this thread with no guard of its own while another thread sits in one.
// (On Windows the handler just passes such a fault on; Wine's crash handling
// under a death test hangs rather than ending the child.)
void FaultUnguardedBesideAGuardedThread(uintptr_t bad) {
  qv::platform::InstallFaultHandler();
  std::atomic<bool> armed{false};
  std::atomic<bool> done{false};
  std::thread guarded([&] {
    RunGuarded([&] {
      armed = true;
      while (!done.load()) std::this_thread::yield();
    });
  });
  while (!armed.load()) std::this_thread::yield();
  (void)ReadAt(bad);  // not the other thread's fault to swallow
  done = true;
  guarded.join();
  std::fprintf(stderr, "survived\n");
  std::exit(0);
}

TEST_F(FaultGuard, AnUnguardedFaultStillEndsTheProcessWhileAnotherThreadIsGuarded) {
  ASSERT_TRUE(page_.Ok());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(FaultUnguardedBesideAGuardedThread(Bad(0)), "");
}
#endif

#if !defined(_WIN32)
// Deep recursion ends on the stack guard page; the handler needs its own stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"  // it is meant to run off the stack
__attribute__((noinline)) int Recurse(volatile int* depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(*depth);
  *depth = *depth + 1;
  return Recurse(depth) + pad[0];
}
#pragma GCC diagnostic pop

TEST_F(FaultGuard, StackExhaustionIsCaughtOnTheAlternateStack) {
  volatile int depth = 0;
  std::thread t([&] {  // a thread of its own: a small stack, quickly exhausted
    FaultInfo info;
    EXPECT_FALSE(RunGuarded([&] { (void)Recurse(&depth); }, &info));
    EXPECT_EQ(info.code, qv::platform::kFaultAccessViolation);
    int after = 0;
    EXPECT_TRUE(RunGuarded([&] { after = 1; }));
    EXPECT_EQ(after, 1);
  });
  t.join();
  EXPECT_GT(depth, 10);
}
#endif

}  // namespace
