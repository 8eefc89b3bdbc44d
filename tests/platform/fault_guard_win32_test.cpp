// The fault guard on real 32-bit Windows code: where it resumes, what it
// reports, which registers it hands back, and how it shares faults with the
// frame-based handlers (fs:[0] chain) of the code it guards.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/fault_guard.h"
#include "support/no_access_page.h"
#include "support/tier_emulated.h"

// Small routines with a label on the instruction that faults, so each case
// knows the exact address the guard must report.
extern "C" {
int __cdecl QvTestDivide(int divisor);  // 100 / divisor
void __cdecl QvTestUd2();
void __cdecl QvTestHlt();
// Loads callee-saved registers with junk, then reads `bad`.
void __cdecl QvTestClobberAndRead(uintptr_t bad);
// Fills ebx, esi, edi and ebp with patterns, calls run(arg), and returns a bit
// per register that did not come back (1 ebx, 2 esi, 4 edi, 8 ebp).
int __cdecl QvTestCallKeepingRegisters(int (*run)(void*), void* arg);
// Pushes a frame-based record with `handler`, reads [address], pops the record.
int __cdecl QvTestReadUnderOwnRecord(void* handler, uintptr_t address);
extern char QvTestDivideAt[], QvTestUd2At[], QvTestHltAt[], QvTestReadUnderOwnRecordAt[];
}

__asm__(
    "  .text\n"
    "  .globl _QvTestDivide, _QvTestDivideAt\n"
    "_QvTestDivide:\n"
    "  movl 4(%esp), %ecx\n"
    "  movl $100, %eax\n"
    "  cltd\n"
    "_QvTestDivideAt:\n"
    "  idivl %ecx\n"
    "  ret\n"
    "  .globl _QvTestUd2, _QvTestUd2At\n"
    "_QvTestUd2:\n"
    "_QvTestUd2At:\n"
    "  ud2\n"
    "  ret\n"
    "  .globl _QvTestHlt, _QvTestHltAt\n"
    "_QvTestHlt:\n"
    "_QvTestHltAt:\n"
    "  hlt\n"
    "  ret\n"
    "  .globl _QvTestClobberAndRead\n"
    "_QvTestClobberAndRead:\n"
    "  movl 4(%esp), %eax\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl $0xBAD00001, %ebx\n"
    "  movl $0xBAD00002, %esi\n"
    "  movl $0xBAD00003, %edi\n"
    "  movl $0xBAD00004, %ebp\n"
    "  movl (%eax), %eax\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    "  .globl _QvTestCallKeepingRegisters\n"
    "_QvTestCallKeepingRegisters:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 20(%esp), %eax\n"  // run
    "  movl 24(%esp), %ecx\n"  // arg
    "  movl $0x600DF00D, %ebx\n"
    "  movl $0x5EED5EED, %esi\n"
    "  movl $0x0DDBA115, %edi\n"
    "  movl $0xCAFEF00D, %ebp\n"
    "  pushl %ecx\n"
    "  call *%eax\n"
    "  addl $4, %esp\n"
    "  xorl %eax, %eax\n"
    "  cmpl $0x600DF00D, %ebx\n"
    "  je 1f\n"
    "  orl $1, %eax\n"
    "1:cmpl $0x5EED5EED, %esi\n"
    "  je 2f\n"
    "  orl $2, %eax\n"
    "2:cmpl $0x0DDBA115, %edi\n"
    "  je 3f\n"
    "  orl $4, %eax\n"
    "3:cmpl $0xCAFEF00D, %ebp\n"
    "  je 4f\n"
    "  orl $8, %eax\n"
    "4:popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    "  .globl _QvTestReadUnderOwnRecord, _QvTestReadUnderOwnRecordAt\n"
    "_QvTestReadUnderOwnRecord:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl 8(%ebp)\n"   // record.handler
    "  pushl %fs:0\n"     // record.next
    "  movl %esp, %fs:0\n"
    "  movl 12(%ebp), %eax\n"
    "_QvTestReadUnderOwnRecordAt:\n"
    "  movl (%eax), %eax\n"
    "  movl (%esp), %ecx\n"
    "  movl %ecx, %fs:0\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

using qv::platform::FaultInfo;
using qv::platform::RunGuarded;

uintptr_t At(const char* label) { return reinterpret_cast<uintptr_t>(label); }

void* SehHead() {
  void* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

class FaultGuard32 : public ::testing::Test {
 protected:
  qv::test::NoAccessPage page_;
  uintptr_t Bad(size_t offset = 0) const { return page_.Address() + offset; }
};

struct Case {
  const char* name;
  void (*run)(uintptr_t bad, int* result);
  uint32_t code;
  uintptr_t (*address)(uintptr_t bad);
};

// Each row: what the guarded call does, the code and the address the guard
// must report, and the guarded call's result left as it was (-1).
const Case kCases[] = {
    {"read", [](uintptr_t bad, int* r) { *r = *reinterpret_cast<volatile int*>(bad + 4); },
     qv::platform::kFaultAccessViolation, [](uintptr_t bad) { return bad + 4; }},
    {"write", [](uintptr_t bad, int* r) { *reinterpret_cast<volatile int*>(bad + 8) = 1; *r = 1; },
     qv::platform::kFaultAccessViolation, [](uintptr_t bad) { return bad + 8; }},
    {"ud2", [](uintptr_t, int* r) { QvTestUd2(); *r = 1; }, qv::platform::kFaultIllegalInstruction,
     [](uintptr_t) { return At(QvTestUd2At); }},
    {"divide by zero", [](uintptr_t, int* r) { *r = QvTestDivide(0); }, qv::platform::kFaultIntDivideByZero,
     [](uintptr_t) { return At(QvTestDivideAt); }},
    {"privileged", [](uintptr_t, int* r) { QvTestHlt(); *r = 1; }, qv::platform::kFaultPrivilegedInstruction,
     [](uintptr_t) { return At(QvTestHltAt); }},
};

TEST_F(FaultGuard32, EachFaultReportsItsCodeAndAddressAndLeavesTheResultAlone) {
  ASSERT_TRUE(page_.Ok());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int result = -1;
    FaultInfo info;
    const bool ok = RunGuarded([&] { c.run(Bad(), &result); }, &info);
    EXPECT_FALSE(ok);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(info.code, c.code);
    EXPECT_EQ(info.address, c.address(Bad()));
    EXPECT_FALSE(info.cppException);
    EXPECT_EQ(qv::platform::GuardDepth(), 0);
  }
}

TEST_F(FaultGuard32, CompletedCallKeepsItsResult) {
  int result = -1;
  FaultInfo info{1, 2, true};
  EXPECT_TRUE(RunGuarded([&] { result = QvTestDivide(7); }, &info));
  EXPECT_EQ(result, 14);
}

TEST_F(FaultGuard32, AThousandFaultsInARow) {
  ASSERT_TRUE(page_.Ok());
  int right = 0;
  for (int i = 0; i < 1000; ++i) {
    const Case& c = kCases[i % (sizeof kCases / sizeof kCases[0])];
    int result = -1;
    FaultInfo info;
    if (!RunGuarded([&] { c.run(Bad(), &result); }, &info) && result == -1 && info.code == c.code &&
        info.address == c.address(Bad()))
      ++right;
  }
  EXPECT_EQ(right, 1000);
  int after = 0;
  EXPECT_TRUE(RunGuarded([&] { after = QvTestDivide(50); }));
  EXPECT_EQ(after, 2);
}

// The code around a faulted guard gets its callee-saved registers back as the
// compiler left them, whatever the guarded code had put there.
TEST_F(FaultGuard32, CalleeSavedRegistersComeBackAfterAFault) {
  ASSERT_TRUE(page_.Ok());
  static uintptr_t bad;
  static FaultInfo info;
  bad = Bad(16);
  auto run = [](void*) -> int {
    return RunGuarded([] { QvTestClobberAndRead(bad); }, &info) ? 1 : 0;
  };
  EXPECT_EQ(QvTestCallKeepingRegisters(run, nullptr), 0);
  EXPECT_EQ(info.code, qv::platform::kFaultAccessViolation);
  EXPECT_EQ(info.address, Bad(16));
  // And through a guard nested in a guard.
  info = FaultInfo{};
  bool outer = RunGuarded([&] { EXPECT_EQ(QvTestCallKeepingRegisters(run, nullptr), 0); });
  EXPECT_TRUE(outer);
  EXPECT_EQ(info.address, Bad(16));
}

// The guarded code's own frame-based handler sees its fault first.
struct InnerHandler {
  static inline int calls = 0;
  static inline bool handle = true;
  static inline int value = 77;
  static EXCEPTION_DISPOSITION __cdecl Run(EXCEPTION_RECORD* rec, void*, CONTEXT* context, void*) {
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    ++calls;
    if (!handle || rec->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return ExceptionContinueSearch;
    context->Eax = reinterpret_cast<DWORD>(&value);  // the read is retried at a readable int
    return ExceptionContinueExecution;
  }
};

TEST_F(FaultGuard32, AnInnerFrameBasedHandlerHandlesItsOwnFault) {
  ASSERT_TRUE(page_.Ok());
  void* headBefore = SehHead();
  InnerHandler::calls = 0;
  InnerHandler::handle = true;
  int result = -1;
  FaultInfo info;
  EXPECT_TRUE(RunGuarded([&] { result = QvTestReadUnderOwnRecord(reinterpret_cast<void*>(&InnerHandler::Run), Bad(24)); },
                         &info));
  EXPECT_EQ(result, 77);
  EXPECT_EQ(InnerHandler::calls, 1);
  EXPECT_EQ(SehHead(), headBefore);
}

TEST_F(FaultGuard32, AFaultTheInnerHandlerDeclinesComesBackToTheGuard) {
  ASSERT_TRUE(page_.Ok());
  void* headBefore = SehHead();
  InnerHandler::calls = 0;
  InnerHandler::handle = false;
  int result = -1;
  FaultInfo info;
  EXPECT_FALSE(RunGuarded(
      [&] { result = QvTestReadUnderOwnRecord(reinterpret_cast<void*>(&InnerHandler::Run), Bad(28)); }, &info));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(InnerHandler::calls, 1);
  EXPECT_EQ(info.code, qv::platform::kFaultAccessViolation);
  EXPECT_EQ(info.address, Bad(28));
  // The abandoned record is off the chain again.
  EXPECT_EQ(SehHead(), headBefore);

  // Nested: the inner guard catches what the record declines; the outer one completes.
  InnerHandler::calls = 0;
  FaultInfo innerInfo;
  bool innerOk = true;
  EXPECT_TRUE(RunGuarded([&] {
    innerOk = RunGuarded(
        [&] { result = QvTestReadUnderOwnRecord(reinterpret_cast<void*>(&InnerHandler::Run), Bad(32)); }, &innerInfo);
  }));
  EXPECT_FALSE(innerOk);
  EXPECT_EQ(innerInfo.address, Bad(32));
  EXPECT_EQ(InnerHandler::calls, 1);
  EXPECT_EQ(SehHead(), headBefore);
}

TEST_F(FaultGuard32, AnUnmaskedFloatFaultIsRecoveredWithTheFpuStateOfTheGuard) {
  uint16_t before = 0;
  __asm__ volatile("fnstcw %0" : "=m"(before));
  FaultInfo info;
  volatile double zero = 0.0;
  volatile double result = -1.0;
  const bool completed = RunGuarded(
      [&] {
        uint16_t cw = before & ~0x0004;  // unmask zero-divide
        __asm__ volatile("fldcw %0" : : "m"(cw));
        double x = 1.0;
        __asm__ volatile("fdivl %1\n\tfwait" : "+t"(x) : "m"(zero));
        result = x;
      },
      &info);
  if (completed && qv::test::TierEmulated()) {
    // The emulator never raises an unmasked x87 exception: the division went
    // through. Its control word and flags are put back for the cases after.
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(before));
    GTEST_SKIP() << "no x87 exception was raised: the qemu-i386 emulator does not raise unmasked x87 exceptions";
  }
  EXPECT_FALSE(completed);
  EXPECT_EQ(info.code, qv::platform::kFaultFloatDivideByZero);
  EXPECT_EQ(result, -1.0);
  uint16_t after = 0;
  uint16_t status = 0;
  __asm__ volatile("fnstcw %0\n\tfnstsw %1" : "=m"(after), "=m"(status));
  EXPECT_EQ(after, before);
  EXPECT_EQ(status & 0x3FFF, 0) << "no exception flag or stack entry left behind";
  volatile double a = 3.0;
  EXPECT_EQ(a / 2.0, 1.5);
}

// Deep recursion on a small thread stack ends in a stack overflow, recovered.
// The recursion never ends on purpose: the guard must catch the overflow.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(volatile int* depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(*depth);
  *depth = *depth + 1;
  return Recurse(depth) + pad[0];
}
#pragma GCC diagnostic pop

struct Overflow {
  bool ok = true;
  FaultInfo info;
  bool after = false;
};

DWORD WINAPI OverflowThread(void* p) {
  auto* o = static_cast<Overflow*>(p);
  volatile int depth = 0;
  o->ok = RunGuarded([&] { (void)Recurse(&depth); }, &o->info);
  int v = 0;
  o->after = RunGuarded([&] { v = QvTestDivide(25); }) && v == 4;
  return 0;
}

TEST_F(FaultGuard32, StackOverflowIsRecovered) {
  Overflow o;
  HANDLE t = CreateThread(nullptr, 256 * 1024, &OverflowThread, &o, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  CloseHandle(t);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.info.code, qv::platform::kFaultStackOverflow);
  EXPECT_TRUE(o.after);
}

}  // namespace
