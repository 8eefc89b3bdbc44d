// The fault guard on 64-bit Windows code: after a fault, the code around the
// guard gets back every register the calling convention has a callee keep.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/fault_guard.h"
#include "support/no_access_page.h"

namespace {

// What a Windows x64 callee must hand back to its caller. Offsets are the
// routines' below.
struct CalleeSaved {
  uint64_t gpr[8];      // rbx, rbp, rdi, rsi, r12, r13, r14, r15
  uint64_t xmm[10][2];  // xmm6..xmm15
  uint32_t mxcsr;
  uint16_t fpuControl;
  uint16_t fpuStatus;   // out only
  uint64_t flags;       // out only
};
static_assert(offsetof(CalleeSaved, xmm) == 64 && offsetof(CalleeSaved, mxcsr) == 224);
static_assert(offsetof(CalleeSaved, fpuControl) == 228 && offsetof(CalleeSaved, flags) == 232);

}  // namespace

extern "C" {
// Loads `in` into the callee-saved registers (and the MXCSR and x87 control
// words), calls fn(arg), then stores what they hold into `out`. Its own
// caller's registers come back as the convention asks.
void QvTestCallHoldingCalleeSaved(void (*fn)(void*), void* arg, const CalleeSaved* in, CalleeSaved* out);
}

__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl QvTestCallHoldingCalleeSaved\n"
    "  .def QvTestCallHoldingCalleeSaved; .scl 2; .type 32; .endef\n"
    "  .seh_proc QvTestCallHoldingCalleeSaved\n"
    "QvTestCallHoldingCalleeSaved:\n"
    "  pushq %rbp\n"
    "  .seh_pushreg %rbp\n"
    "  pushq %rbx\n"
    "  .seh_pushreg %rbx\n"
    "  pushq %rdi\n"
    "  .seh_pushreg %rdi\n"
    "  pushq %rsi\n"
    "  .seh_pushreg %rsi\n"
    "  pushq %r12\n"
    "  .seh_pushreg %r12\n"
    "  pushq %r13\n"
    "  .seh_pushreg %r13\n"
    "  pushq %r14\n"
    "  .seh_pushreg %r14\n"
    "  pushq %r15\n"
    "  .seh_pushreg %r15\n"
    // 32 shadow bytes, xmm6-15 at 32, out at 192, MXCSR at 200, x87 control at 204.
    "  subq $216, %rsp\n"
    "  .seh_stackalloc 216\n"
    "  movups %xmm6, 32(%rsp)\n"
    "  .seh_savexmm %xmm6, 32\n"
    "  movups %xmm7, 48(%rsp)\n"
    "  .seh_savexmm %xmm7, 48\n"
    "  movups %xmm8, 64(%rsp)\n"
    "  .seh_savexmm %xmm8, 64\n"
    "  movups %xmm9, 80(%rsp)\n"
    "  .seh_savexmm %xmm9, 80\n"
    "  movups %xmm10, 96(%rsp)\n"
    "  .seh_savexmm %xmm10, 96\n"
    "  movups %xmm11, 112(%rsp)\n"
    "  .seh_savexmm %xmm11, 112\n"
    "  movups %xmm12, 128(%rsp)\n"
    "  .seh_savexmm %xmm12, 128\n"
    "  movups %xmm13, 144(%rsp)\n"
    "  .seh_savexmm %xmm13, 144\n"
    "  movups %xmm14, 160(%rsp)\n"
    "  .seh_savexmm %xmm14, 160\n"
    "  movups %xmm15, 176(%rsp)\n"
    "  .seh_savexmm %xmm15, 176\n"
    "  .seh_endprologue\n"
    "  movq %r9, 192(%rsp)\n"
    "  stmxcsr 200(%rsp)\n"
    "  fnstcw 204(%rsp)\n"
    "  movq 0(%r8), %rbx\n"
    "  movq 8(%r8), %rbp\n"
    "  movq 16(%r8), %rdi\n"
    "  movq 24(%r8), %rsi\n"
    "  movq 32(%r8), %r12\n"
    "  movq 40(%r8), %r13\n"
    "  movq 48(%r8), %r14\n"
    "  movq 56(%r8), %r15\n"
    "  movups 64(%r8), %xmm6\n"
    "  movups 80(%r8), %xmm7\n"
    "  movups 96(%r8), %xmm8\n"
    "  movups 112(%r8), %xmm9\n"
    "  movups 128(%r8), %xmm10\n"
    "  movups 144(%r8), %xmm11\n"
    "  movups 160(%r8), %xmm12\n"
    "  movups 176(%r8), %xmm13\n"
    "  movups 192(%r8), %xmm14\n"
    "  movups 208(%r8), %xmm15\n"
    "  ldmxcsr 224(%r8)\n"
    "  fldcw 228(%r8)\n"
    "  movq %rcx, %rax\n"
    "  movq %rdx, %rcx\n"
    "  callq *%rax\n"
    "  movq 192(%rsp), %r9\n"
    "  movq %rbx, 0(%r9)\n"
    "  movq %rbp, 8(%r9)\n"
    "  movq %rdi, 16(%r9)\n"
    "  movq %rsi, 24(%r9)\n"
    "  movq %r12, 32(%r9)\n"
    "  movq %r13, 40(%r9)\n"
    "  movq %r14, 48(%r9)\n"
    "  movq %r15, 56(%r9)\n"
    "  movups %xmm6, 64(%r9)\n"
    "  movups %xmm7, 80(%r9)\n"
    "  movups %xmm8, 96(%r9)\n"
    "  movups %xmm9, 112(%r9)\n"
    "  movups %xmm10, 128(%r9)\n"
    "  movups %xmm11, 144(%r9)\n"
    "  movups %xmm12, 160(%r9)\n"
    "  movups %xmm13, 176(%r9)\n"
    "  movups %xmm14, 192(%r9)\n"
    "  movups %xmm15, 208(%r9)\n"
    "  stmxcsr 224(%r9)\n"
    "  fnstcw 228(%r9)\n"
    "  fnstsw 230(%r9)\n"
    "  pushfq\n"
    "  popq 232(%r9)\n"
    "  ldmxcsr 200(%rsp)\n"
    "  fldcw 204(%rsp)\n"
    "  movups 32(%rsp), %xmm6\n"
    "  movups 48(%rsp), %xmm7\n"
    "  movups 64(%rsp), %xmm8\n"
    "  movups 80(%rsp), %xmm9\n"
    "  movups 96(%rsp), %xmm10\n"
    "  movups 112(%rsp), %xmm11\n"
    "  movups 128(%rsp), %xmm12\n"
    "  movups 144(%rsp), %xmm13\n"
    "  movups 160(%rsp), %xmm14\n"
    "  movups 176(%rsp), %xmm15\n"
    "  addq $216, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  ret\n"
    "  .seh_endproc\n");

namespace {

using qv::platform::FaultInfo;

constexpr uint32_t kDefaultMxcsr = 0x1F80;
constexpr uint16_t kDefaultFpuControl = 0x037F;
constexpr uint64_t kDirectionFlag = 0x400;

struct TrashRun {
  uintptr_t bad = 0;
  bool ok = true;
  FaultInfo info;
};

// The guarded body overwrites every callee-saved register, sets the float
// control words back to their defaults, leaves a value on the x87 stack and the
// direction flag set, and then faults: nothing of that may reach the caller.
__attribute__((noinline)) void GuardTrashAndFault(void* arg) {
  auto* run = static_cast<TrashRun*>(arg);
  run->ok = qv::platform::RunGuarded(
      [bad = run->bad] {
        __asm__ volatile(
            "ldmxcsr %1\n\t"
            "fldcw %2\n\t"
            "fld1\n\t"
            "movabsq $0x5A5A5A5A5A5A5A5A, %%rbx\n\t"
            "movq %%rbx, %%rbp\n\t"
            "movq %%rbx, %%rdi\n\t"
            "movq %%rbx, %%rsi\n\t"
            "movq %%rbx, %%r12\n\t"
            "movq %%rbx, %%r13\n\t"
            "movq %%rbx, %%r14\n\t"
            "movq %%rbx, %%r15\n\t"
            "pcmpeqd %%xmm6, %%xmm6\n\t"
            "pcmpeqd %%xmm7, %%xmm7\n\t"
            "pcmpeqd %%xmm8, %%xmm8\n\t"
            "pcmpeqd %%xmm9, %%xmm9\n\t"
            "pcmpeqd %%xmm10, %%xmm10\n\t"
            "pcmpeqd %%xmm11, %%xmm11\n\t"
            "pcmpeqd %%xmm12, %%xmm12\n\t"
            "pcmpeqd %%xmm13, %%xmm13\n\t"
            "pcmpeqd %%xmm14, %%xmm14\n\t"
            "pcmpeqd %%xmm15, %%xmm15\n\t"
            "std\n\t"
            "movl (%0), %%eax\n\t"
            "ud2"  // never reached: the read above faults
            :
            : "a"(bad), "m"(kDefaultMxcsr), "m"(kDefaultFpuControl)
            : "rbx", "rdi", "rsi", "r12", "r13", "r14", "r15", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
              "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
      },
      &run->info);
}

TEST(FaultGuardWin64, ResumeHandsBackEveryCalleeSavedRegister) {
  qv::test::NoAccessPage page;
  ASSERT_TRUE(page.Ok());
  CalleeSaved in{};
  for (int k = 0; k < 8; ++k) in.gpr[k] = 0x0102030405060708ull * static_cast<uint64_t>(k + 1) ^ 0xA000000000000000ull;
  for (int k = 0; k < 10; ++k) {
    in.xmm[k][0] = 0x1111111111111111ull * static_cast<uint64_t>(k + 1);
    in.xmm[k][1] = ~in.xmm[k][0];
  }
  in.mxcsr = kDefaultMxcsr | 0x6000 | 0x8000;  // round toward zero, flush to zero
  in.fpuControl = kDefaultFpuControl | 0x0C00;  // x87 round toward zero
  TrashRun run;
  run.bad = page.Address() + 24;
  CalleeSaved out{};
  QvTestCallHoldingCalleeSaved(&GuardTrashAndFault, &run, &in, &out);

  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.info.code, qv::platform::kFaultAccessViolation);
  EXPECT_EQ(run.info.address, run.bad);
  EXPECT_EQ(qv::platform::GuardDepth(), 0);
  static const char* const kGprNames[8] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(out.gpr[k], in.gpr[k]) << kGprNames[k];
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(out.xmm[k][0], in.xmm[k][0]) << "xmm" << k + 6;
    EXPECT_EQ(out.xmm[k][1], in.xmm[k][1]) << "xmm" << k + 6;
  }
  EXPECT_EQ(out.mxcsr & 0xFFC0u, in.mxcsr & 0xFFC0u) << "MXCSR control bits";
  EXPECT_EQ(out.fpuControl & 0x1F3Fu, in.fpuControl & 0x1F3Fu) << "x87 control word";
  EXPECT_EQ(out.fpuStatus & 0x3800u, 0u) << "x87 stack emptied";
  EXPECT_EQ(out.flags & kDirectionFlag, 0u) << "direction flag cleared";
}

}  // namespace
