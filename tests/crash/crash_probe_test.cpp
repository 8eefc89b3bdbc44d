/*
 * Checks which faults the crash probe writes up and the exact text it produces. The filter tests
 * pass a code, an address and the fault's owners to Admit, some of them from inside real fault
 * guards. The block tests put CrashFacts and a fake 32-bit stack through WriteCrashBlock, which
 * resolves addresses with a fake module namer and hands its text to a line collector. The last
 * tests cover the formatters that write into a fixed buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../watchdog/fake_probe_memory.h"
#include "core/crash/crash_probe_filter.h"
#include "core/crash/crash_probe_report.h"
#include "platform/fault_guard.h"

namespace qv::core {
namespace {

using test::FakeProbeMemory;

TEST(CrashProbeFilter, ReportsEachFatalAddressOnceAndStaysSilentInsideProbes) {
  CrashProbeFilter f;
  struct Case {
    uint32_t code;
    uintptr_t address;
    bool inProbe;
    bool admitted;
  } cases[] = {
      {kExcAccessViolation, 0x401000, false, true},
      {kExcAccessViolation, 0x401000, false, false},  // same address again
      {kExcIllegalInstruction, 0x401000, false, false},
      {kExcAccessViolation, 0x402000, true, false},   // a probe's own fault
      {kExcInPageError, 0x402000, true, false},
      {kExcAccessViolation, 0x402000, false, true},   // the probe did not remember it
      {kExcStackOverflow, 0x403000, true, true},      // only access faults belong to probes
      {kExcPrivilegedInstruction, 0x404000, false, true},
      {0xE06D7363u, 0x405000, false, false},          // C++ exception: not fatal by itself
      {0x80000003u, 0x406000, false, false},          // breakpoint
  };
  // One filter serves all rows, so their order matters. 0x401000 is used up by the first row, even
  // for a different code. 0x402000 is refused twice inside a probe and then admitted, which shows
  // that a refusal does not store the address.
  for (const auto& k : cases)
    EXPECT_EQ(f.Admit(k.code, k.address, {k.inProbe, false}), k.admitted) << std::hex << k.code << " " << k.address;
}

TEST(CrashProbeFilter, FullTableStopsReportingNewAddresses) {
  CrashProbeFilter f;
  for (int i = 0; i < CrashProbeFilter::kMaxAddresses; ++i)
    ASSERT_TRUE(f.Admit(kExcAccessViolation, 0x500000 + i, {}));
  // Once the table is full, a new address is refused rather than replacing an old one. Asking
  // twice shows the answer is stable, and remembered() stays at kMaxAddresses.
  EXPECT_FALSE(f.Admit(kExcAccessViolation, 0x600000, {}));
  EXPECT_FALSE(f.Admit(kExcAccessViolation, 0x600000, {}));
  EXPECT_FALSE(f.Admit(kExcAccessViolation, 0x500000, {}));
  EXPECT_EQ(f.remembered(), CrashProbeFilter::kMaxAddresses);
}

// The owners as the handler asks for them on the faulting thread, inside the
// real fault guard: a fault a guard there recovers from is the guard's.
TEST(CrashProbeFilter, AFaultAnActiveGuardRecoversFromIsTheGuardsNotACrash) {
  enum class Scope { kNone, kEveryFailure, kAccessViolationOnly, kAccessViolationOnlyInsideEveryFailure };
  struct Case {
    const char* name;
    Scope scope;
    uint32_t code;
    bool admitted;
  } cases[] = {
      {"no guard", Scope::kNone, kExcAccessViolation, true},
      {"no guard, illegal instruction", Scope::kNone, kExcIllegalInstruction, true},
      {"guard", Scope::kEveryFailure, kExcAccessViolation, false},
      {"guard, illegal instruction", Scope::kEveryFailure, kExcIllegalInstruction, false},
      {"guard, stack overflow", Scope::kEveryFailure, kExcStackOverflow, false},
      {"access-violation guard", Scope::kAccessViolationOnly, kExcAccessViolation, false},
      // Not that guard's to take: it passes on, and with no guard further out it is a crash.
      {"access-violation guard, illegal instruction", Scope::kAccessViolationOnly, kExcIllegalInstruction, true},
      {"nested, illegal instruction", Scope::kAccessViolationOnlyInsideEveryFailure, kExcIllegalInstruction, false},
  };
  uintptr_t address = 0x700000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh filter and a new address for each case leave the owners as the only possible reason
    // for a refusal.
    CrashProbeFilter f;
    bool admitted = false;
    // OwnersHere has to be called inside the guarded callable, because it reports on the guards
    // active at that moment. No fault is raised here, so the guard calls below return true.
    const auto ask = [&] { admitted = f.Admit(c.code, ++address, CrashProbeFilter::OwnersHere(c.code)); };
    switch (c.scope) {
      case Scope::kNone: ask(); break;
      case Scope::kEveryFailure: ASSERT_TRUE(platform::RunGuarded(ask)); break;
      case Scope::kAccessViolationOnly: ASSERT_TRUE(platform::RunGuardedAccessViolation(ask)); break;
      case Scope::kAccessViolationOnlyInsideEveryFailure:
        // A failed inner ASSERT_TRUE only leaves the lambda, so the comparison after the switch
        // still runs.
        ASSERT_TRUE(platform::RunGuarded([&] { ASSERT_TRUE(platform::RunGuardedAccessViolation(ask)); }));
        break;
    }
    EXPECT_EQ(admitted, c.admitted);
  }
}

// A guard that recovered is gone: the next fault on the thread is a crash again.
TEST(CrashProbeFilter, AfterAGuardRecoveredTheThreadOwnsNoFault) {
  bool insideTakes = false;
  // The query comes before the faulting store, so insideTakes keeps its value when the guard
  // abandons the rest of the lambda. RunGuarded then returns false to say the callable did not
  // finish.
  EXPECT_FALSE(platform::RunGuarded([&] {
    insideTakes = CrashProbeFilter::OwnersHere(kExcAccessViolation).guardTakesIt;
    *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10)) = 1;
  }));
  EXPECT_TRUE(insideTakes);
  EXPECT_FALSE(CrashProbeFilter::OwnersHere(kExcAccessViolation).guardTakesIt);
  CrashProbeFilter f;
  EXPECT_TRUE(f.Admit(kExcAccessViolation, 0x10, CrashProbeFilter::OwnersHere(kExcAccessViolation)));
}

// Knows a single module covering 0x400000 up to but not including 0x900000. For example, 0x534000
// becomes offset 0x134000. Outside that range it returns false and leaves out and offset
// untouched.
class FakeNamer : public ModuleNamer {
 public:
  bool Name(uintptr_t a, char* out, size_t cap, uintptr_t* offset) override {
    if (a < 0x400000 || a >= 0x900000) return false;
    std::snprintf(out, cap, "C:\\Games\\gta_sa.exe");
    *offset = a - 0x400000;
    return true;
  }
};

class Lines : public CrashLineOut {
 public:
  // Copies the text, so a line stays valid even if the writer reuses its buffer.
  void Line(const char* text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

constexpr uintptr_t kSp = 0x00180000;

class CrashBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zeroes the whole scan window, so the stack scan can read every word and finds no module
    // address unless a test puts one there.
    mem.Fill32(kSp, kCrashScanBytes / 4, 0);
    f.code = kExcAccessViolation;
    f.address = 0x534000;
    f.paramCount = 2;
    // params[0] is the access kind, where 1 means write, and params[1] is the data address the
    // header prints.
    f.params[0] = 1;
    f.params[1] = 0x10;
    f.hasContext = true;
    // The order is ax, bx, cx, dx, si, di, bp, sp. A bp of 0 means there is no frame chain to walk
    // until a test sets one.
    f.regs = {1, 2, 3, 4, 5, 6, 0, kSp};
  }
  // k32 makes stack slots four bytes wide whatever the pointer size of the test program, which is
  // why the tests lay out the stack with Put32.
  void Write() { WriteCrashBlock(f, mem, names, out, StackWord::k32); }
  FakeProbeMemory mem;
  FakeNamer names;
  Lines out;
  CrashFacts f;
};

// The block's order is header, stack scan, frame walk, registers. A scan or walk that finds
// nothing still leaves one line saying so. The Czech line says that ebp points to no valid frame:
// a function without a prologue or a damaged stack.
TEST_F(CrashBlockTest, AccessViolationWithoutUsableStackOrFrames) {
  Write();
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[0],
            "CRASH-PROBE: AV write @ data=0x00000010  eip=0x00534000 (C:\\Games\\gta_sa.exe + 0x134000)");
  EXPECT_EQ(out.lines[1], "CRASH-PROBE: (no module return addresses found on stack)");
  EXPECT_EQ(out.lines[2],
            "CRASH-PROBE: (ebp neukazuje na platny ramec - funkce bez prologu nebo poskozeny zasobnik)");
  EXPECT_EQ(out.lines[3],
            "CRASH-PROBE: regs eax=00000001 ebx=00000002 ecx=00000003 edx=00000004 esi=00000005 "
            "edi=00000006 ebp=00000000 esp=00180000");
}

TEST_F(CrashBlockTest, HeaderVariants) {
  struct Case {
    uint32_t code;
    uint32_t params;
    uintptr_t access;
    uintptr_t address;
    const char* header;
  } cases[] = {
      {kExcAccessViolation, 2, 8, 0x534000, "CRASH-PROBE: AV exec @ data=0x00000010  eip=0x00534000 (C:\\Games\\gta_sa.exe + 0x134000)"},
      {kExcAccessViolation, 2, 0, 0x534000, "CRASH-PROBE: AV read @ data=0x00000010  eip=0x00534000 (C:\\Games\\gta_sa.exe + 0x134000)"},
      {kExcAccessViolation, 1, 0, 0x534000, "CRASH-PROBE: exception 0xC0000005  eip=0x00534000 (C:\\Games\\gta_sa.exe + 0x134000)"},
      {kExcIllegalInstruction, 0, 0, 0x1234, "CRASH-PROBE: exception 0xC000001D  eip=0x00001234 (<unknown> + 0x1234)"},
  };
  for (const auto& k : cases) {
    f.code = k.code;
    f.paramCount = k.params;
    // Access kind 8 prints as exec and 0 as read. With only one parameter there is no data address
    // to show, so the access violation falls back to the generic exception header.
    f.params[0] = k.access;
    f.address = k.address;
    // Without a register context the block ends after its header, hence the single line expected
    // below.
    f.hasContext = false;
    out.lines.clear();
    Write();
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], k.header);
  }
}

TEST_F(CrashBlockTest, StackScanListsAtMostSixteenModuleAddresses) {
  // Module addresses go in every second slot, with zeros between them. The index in stack[..]
  // counts hits, not slots: hit 15 is 0x401000 + 0xF0, printed as offset 0x10F0, although it lies
  // 124 bytes above kSp. The last four addresses are dropped by the limit.
  for (int i = 0; i < 20; ++i) mem.Put32(kSp + 4 + 8 * i, 0x401000 + 0x10 * i);
  mem.Put32(kSp, 0x7FFE0000);  // code range, but inside no module
  Write();
  std::vector<std::string> stack;
  for (const auto& l : out.lines)
    if (l.rfind("CRASH-PROBE:   stack[", 0) == 0) stack.push_back(l);
  ASSERT_EQ(stack.size(), 16u);
  EXPECT_EQ(stack[0], "CRASH-PROBE:   stack[00] C:\\Games\\gta_sa.exe + 0x1000");
  EXPECT_EQ(stack[15], "CRASH-PROBE:   stack[15] C:\\Games\\gta_sa.exe + 0x10F0");
}

TEST_F(CrashBlockTest, FrameChainStopsAtAReturnAddressOutsideAnyModule) {
  // Each frame holds the caller's bp at its start and the return address four bytes above. The
  // walk goes a, b, c and yields 0x410000 and 0x420000, so frame[01] has offset 0x20000. The
  // address at c has no module and gets no line.
  const uintptr_t a = kSp + 0x100, b = kSp + 0x200, c = kSp + 0x300;
  mem.Put32(a, b);
  mem.Put32(a + 4, 0x410000);
  mem.Put32(b, c);
  mem.Put32(b + 4, 0x420000);
  mem.Put32(c, 0);
  mem.Put32(c + 4, 0x7FFE0000);  // not in a module: the walk ends
  f.regs.bp = a;
  Write();
  std::vector<std::string> frames;
  for (const auto& l : out.lines)
    if (l.rfind("CRASH-PROBE:   frame[", 0) == 0) frames.push_back(l);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], "CRASH-PROBE:   frame[01] C:\\Games\\gta_sa.exe + 0x20000");
}

TEST_F(CrashBlockTest, StackPointerAtTheTopSkipsTheScan) {
  // This sp lies 0x1400 bytes below the end of the 32-bit address space. The scan is skipped
  // although the word at sp is readable, and the block reports it like a scan without hits.
  f.regs.sp = 0xFFFFEC00;
  mem.Put32(f.regs.sp, 0x410000);  // would name a module if it were scanned
  Write();
  EXPECT_EQ(out.lines[1], "CRASH-PROBE: (no module return addresses found on stack)");
}

TEST(CrashProbeStackOverflow, LinesAreFormattedWithoutALibraryCall) {
  CrashFacts f;
  f.code = kExcStackOverflow;
  f.address = 0x7C90E4F4;
  f.regs = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x12FF00, 0x12E000};
  char buf[200];
  FormatStackOverflowLine(f, buf, sizeof buf);
  EXPECT_STREQ(buf, "CRASH-PROBE: exception 0xC00000FD  eip=0x7C90E4F4 (stack exhausted - no stack walk)");
  FormatStackOverflowRegs(f, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "CRASH-PROBE: regs eax=0000000A ebx=0000000B ecx=0000000C edx=0000000D esi=0000000E "
               "edi=0000000F ebp=0012FF00 esp=0012E000");
  // Twelve bytes hold the 11 characters of "CRASH-PROBE" and the terminator, so a short buffer
  // cuts the line but still ends it properly.
  char small[12];
  FormatStackOverflowLine(f, small, sizeof small);
  EXPECT_STREQ(small, "CRASH-PROBE");
}

TEST(TinyText, DecimalAndHexPadding) {
  char buf[64];
  TinyText t(buf, sizeof buf);
  // The second argument is a minimum width, not a limit: 7 is padded to 07, while 123 keeps its
  // three digits and the 12-digit hex value is not cut to 8.
  t.Dec(7, 2).Add(":").Dec(123, 2).Add(":").Dec(0, 3).Add(" ").Hex(0, 1).Add(" ").Hex(0xABCDEF012345ull, 8);
  EXPECT_STREQ(buf, "07:123:000 0 ABCDEF012345");
}

}  // namespace
}  // namespace qv::core
