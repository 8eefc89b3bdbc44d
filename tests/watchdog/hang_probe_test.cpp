/*
 * Tests the hang probe in two halves that meet in StackCapture. The capture half plants frames,
 * stack words and entity lists in a FakeProbeMemory, passes made-up registers and checks which
 * addresses are kept. The print half fills a StackCapture by hand, resolves addresses through
 * FakeNamer and compares the recorded lines word for word. No real thread is stopped here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/watchdog/hang_probe_capture.h"
#include "core/watchdog/hang_probe_print.h"
#include "support/recording_sink.h"
#include "fake_probe_memory.h"

namespace qv::core {
namespace {

using test::FakeProbeMemory;
using qv::test::RecordingSink;

constexpr uintptr_t kStackTop = 0x0019F000;  // a 32-bit thread stack

// Names addresses in two fake modules, as the probes would through the loader.
class FakeNamer : public ModuleNamer {
 public:
  // The offset is the address minus the start of its range, so 0x53E94A becomes gta_sa.exe +
  // 0x13E94A. The second range passes an empty path, which makes its name "?". An address outside
  // both returns false and leaves the outputs untouched.
  bool Name(uintptr_t a, char* out, size_t cap, uintptr_t* offset) override {
    if (a >= 0x400000 && a < 0xD00000) {
      ModuleBaseName("C:\\Games\\GTA\\gta_sa.exe", out, cap);
      *offset = a - 0x400000;
      return true;
    }
    if (a >= 0x10000000 && a < 0x10100000) {
      ModuleBaseName("", out, cap);
      *offset = a - 0x10000000;
      return true;
    }
    return false;
  }
};

class HangProbeCaptureTest : public ::testing::Test {
 protected:
  // Zero does not count as a code address, so the filled stack is readable but adds no candidates;
  // just the planted values can show up.
  void SetUp() override { mem.Fill32(kStackTop, 512, 0); }  // a readable 2 KiB of stack
  ThreadRegs Regs(uintptr_t pc, uintptr_t fp, uintptr_t sp = kStackTop, uintptr_t bx = 0) {
    return ThreadRegs{pc, fp, sp, bx};
  }
  FakeProbeMemory mem;
  StackCapture cap;
};

TEST_F(HangProbeCaptureTest, FrameChainRecordsCodeAddressesAndStopsWhenTheChainGoesDown) {
  // frame A -> B -> C; C points back below itself.
  const uintptr_t a = kStackTop + 0x100, b = kStackTop + 0x180, c = kStackTop + 0x200;
  // A frame holds the link to the next frame at +0 and the return address at +4.
  mem.Put32(a, b);
  mem.Put32(a + 4, 0x401234);
  mem.Put32(b, c);
  mem.Put32(b + 4, 0x00001234);  // not code: skipped, the walk goes on
  // The link leads to a lower address, which ends the walk, but only after this frame's own return
  // address is recorded. The result is two frames, from A and C, with B's rejected value leaving
  // no gap.
  mem.Put32(c, a);
  mem.Put32(c + 4, 0x7FFEFFFF);  // last candidate value
  CaptureStack(Regs(0x500000, a), mem, &cap, StackWord::k32);
  ASSERT_EQ(cap.frameTotal, 2);
  EXPECT_EQ(cap.frames[0], 0x401234u);
  EXPECT_EQ(cap.frames[1], 0x7FFEFFFFu);
  EXPECT_EQ(cap.pc, 0x500000u);
}

TEST_F(HangProbeCaptureTest, FrameChainRejectsNullUnalignedAndUnreadableFramePointers) {
  // In turn: a null pointer, one that is 2 bytes off a 4-byte boundary, and an aligned one whose
  // memory was never written.
  for (uintptr_t fp : {uintptr_t{0}, kStackTop + 0x102, uintptr_t{0x7000000}}) {
    CaptureStack(Regs(0x500000, fp), mem, &cap, StackWord::k32);
    EXPECT_EQ(cap.frameTotal, 0) << std::hex << fp;
  }
}

TEST_F(HangProbeCaptureTest, StackScanKeepsTwelveCandidatesAndStopsAtUnreadableMemory) {
  // Twenty candidates sit on every second word with zeros between them. The scan keeps the first
  // twelve, so index 11 holds 0x401000 + 11 = 0x40100B.
  for (int i = 0; i < 20; ++i) mem.Put32(kStackTop + 8 * i, 0x401000 + i);
  CaptureStack(Regs(0x500000, 0), mem, &cap, StackWord::k32);
  ASSERT_EQ(cap.scanTotal, StackCapture::kMaxScanned);
  EXPECT_EQ(cap.scanned[11], 0x40100Bu);

  // Candidates lie at +0, +8 and +16, so the hole at +12 ends the scan before the third. The same
  // capture object is used again, so this also shows that the total starts over on each call.
  mem.Forget(kStackTop + 12, 4);  // a hole after the second candidate
  CaptureStack(Regs(0x500000, 0), mem, &cap, StackWord::k32);
  EXPECT_EQ(cap.scanTotal, 2);
}

TEST_F(HangProbeCaptureTest, StackScanIsSkippedForAStackPointerAtTheTopOfTheSpace) {
  // Adding 0x800 to this stack pointer already passes the end of a 32-bit address space. With the
  // frame pointer null as well, no read at all may happen.
  CaptureStack(Regs(0x500000, 0, 0xFFFFF800), mem, &cap, StackWord::k32);
  EXPECT_EQ(cap.scanTotal, 0);
  EXPECT_EQ(mem.reads, 0);
}

TEST_F(HangProbeCaptureTest, SixtyFourBitWalkReadsEightByteSlots) {
  FakeProbeMemory m64;
  const uintptr_t a = 0x7FF000, b = 0x7FF040;
  const uint64_t link = b, ret = 0x140001234ull, end = 0, zero = 0;
  // With 64-bit words the link is at +0 and the return address at +8. The second frame is all
  // zero, so it ends the chain and adds no entry.
  m64.Put(a, &link, 8);
  m64.Put(a + 8, &ret, 8);
  m64.Put(b, &end, 8);
  m64.Put(b + 8, &zero, 8);
  CaptureStack(Regs(0x140000000ull & UINTPTR_MAX, a, a), m64, &cap, StackWord::k64);
  // The return address 0x140001234 needs more than 32 bits, so a 32-bit build runs the capture but
  // cannot check its result.
  if (sizeof(uintptr_t) == 8) {
    ASSERT_EQ(cap.frameTotal, 1);
    EXPECT_EQ(static_cast<uint64_t>(cap.frames[0]), ret);
  }
}

// A list of nodes at 0x02000000 + 16*i; entity i at 0x03000000 + 0x100*i with model 100+i.
struct SectorList {
  static uint32_t Node(int i) { return 0x02000000u + 16u * i; }
  static uint32_t Entity(int i) { return 0x03000000u + 0x100u * i; }
  // `count` nodes; the last links back to node `loopTo`, or ends with null when -1.
  static void Build(FakeProbeMemory& mem, int count, int loopTo) {
    for (int i = 0; i < count; ++i) {
      mem.Put32(Node(i), Entity(i));
      const bool last = i == count - 1;
      // The entity pointer is at +0 of a node and the link at +4. For five nodes and loopTo 2,
      // node 4 links back to node 2.
      mem.Put32(Node(i) + 4, last ? (loopTo < 0 ? 0 : Node(loopTo)) : Node(i + 1));
      mem.Put16(Entity(i) + kEntityModelOffset, static_cast<uint16_t>(100 + i));
    }
  }
};

TEST_F(HangProbeCaptureTest, CircularSectorListNamesTheEntitiesOnTheLoop) {
  SectorList::Build(mem, 5, 2);  // 0 -> 1 -> [2 -> 3 -> 4 -> 2]
  // The list is examined only when the program counter lies in the sector scan range; the first
  // node is taken from the last register passed to Regs.
  CaptureStack(Regs(kSectorScanFirst + 0x10, 0, kStackTop, SectorList::Node(0)), mem, &cap,
               StackWord::k32);
  ASSERT_TRUE(cap.inSectorScan);
  ASSERT_NE(cap.cycleNode, 0u);
  EXPECT_GT(cap.cycleSteps, 0);
  ASSERT_EQ(cap.loopTotal, 3);
  uint32_t seen = 0;
  for (int i = 0; i < cap.loopTotal; ++i) {
    // Undoes Entity(): 0x03000200 gives index 2. Which node the loop report starts from is left
    // open, so the indexes are gathered as bits instead of compared in order.
    const int idx = (cap.loopEntities[i] - SectorList::Entity(0)) / 0x100;
    ASSERT_GE(idx, 2);
    ASSERT_LE(idx, 4);
    EXPECT_EQ(cap.loopModels[i], 100 + idx);
    seen |= 1u << idx;
  }
  // Bits 2, 3 and 4 are set; with a total of 3, each entity on the loop was named exactly once and
  // the lead-in nodes 0 and 1 were not.
  EXPECT_EQ(seen, 0b11100u);
}

TEST_F(HangProbeCaptureTest, LongLoopNamesAtMostTenEntities) {
  // All thirty nodes are on the loop. The report is cut at the array's size, yet the cycle is
  // still found.
  SectorList::Build(mem, 30, 0);
  CheckEntityListCycle(SectorList::Node(0), mem, &cap);
  EXPECT_NE(cap.cycleNode, 0u);
  EXPECT_EQ(cap.loopTotal, StackCapture::kMaxLoop);
}

TEST_F(HangProbeCaptureTest, AcyclicListEndsCleanlyWithItsStepCount) {
  // The step count is (nodes - 1) / 2 rounded down, as for a walk that moves two nodes per step: 6
  // nodes give 2 and 7 give 3.
  struct Case {
    int nodes;
    int steps;
  } cases[] = {{1, 0}, {2, 0}, {3, 1}, {6, 2}, {7, 3}};
  for (const auto& k : cases) {
    FakeProbeMemory m;
    SectorList::Build(m, k.nodes, -1);
    CheckEntityListCycle(SectorList::Node(0), m, &cap);
    EXPECT_EQ(cap.cycleNode, 0u) << k.nodes;
    EXPECT_EQ(cap.cycleSteps, k.steps) << k.nodes;
    EXPECT_EQ(cap.loopTotal, 0);
  }
}

TEST_F(HangProbeCaptureTest, UnreadableNodeEndsTheListAndAPcOutsideTheScanChecksNothing) {
  SectorList::Build(mem, 5, 2);
  // Removes both the entity and the link of node 3. The walk cannot pass it to reach the loop, so
  // the list counts as ended, not circular.
  mem.Forget(SectorList::Node(3), 8);
  CheckEntityListCycle(SectorList::Node(0), mem, &cap);
  EXPECT_EQ(cap.cycleNode, 0u);

  // Building again restores the forgotten node, so the list is circular and only the program
  // counter, one past the last scan address, prevents the check.
  SectorList::Build(mem, 5, 2);
  CaptureStack(Regs(kSectorScanLast + 1, 0, kStackTop, SectorList::Node(0)), mem, &cap,
               StackWord::k32);
  EXPECT_FALSE(cap.inSectorScan);
  EXPECT_EQ(cap.cycleNode, 0u);
}

std::string Hex8(uintptr_t v) {
  char b[32];
  // Pads to eight digits; the cast makes the argument match the z length modifier.
  std::snprintf(b, sizeof b, "0x%08zX", static_cast<size_t>(v));
  return b;
}

TEST(HangProbePrint, MainThreadLinesNameModulesAndSkipUnknownAddresses) {
  StackCapture c;
  c.pc = 0x53E94A;
  c.frames[0] = 0x10000010;
  c.frames[1] = 0x00300000;  // inside no module: no line
  c.frameTotal = 2;
  c.scanned[0] = 0x401000;
  c.scanTotal = 1;
  FakeNamer names;
  RecordingSink sink;
  PrintMainThread(c, names, {sink, sink.HangFace()});
  // Three lines for four addresses: the program counter, one named frame and one scanned word.
  // Scanned words are numbered from 100, which keeps them apart from frames in the output.
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0].text, "HANG-PROBE: main thread wedged at eip=0x0053E94A (gta_sa.exe + 0x13E94A)");
  EXPECT_EQ(sink.lines[1].text, "HANG-PROBE:   stack[00] ? + 0x10");
  EXPECT_EQ(sink.lines[2].text, "HANG-PROBE:   stack[100] gta_sa.exe + 0x1000");
  for (const auto& l : sink.lines) {
    EXPECT_EQ(l.level, kLogErr);
    EXPECT_TRUE(l.hang);
  }
}

TEST(HangProbePrint, SectorLinesGoToTheMainLogOnly) {
  StackCapture c;
  c.pc = 0x4099F0;
  c.inSectorScan = true;
  c.cycleNode = 0x02000020;
  c.cycleSteps = 3;
  c.loopEntities[0] = 0x03000200;
  c.loopModels[0] = 102;
  c.loopTotal = 1;
  FakeNamer names;
  RecordingSink sink;
  PrintMainThread(c, names, {sink, sink.HangFace()});
  // The lines are the program counter, the cycle, one looped entity and a closing line, whose text
  // is not compared.
  ASSERT_EQ(sink.lines.size(), 4u);
  EXPECT_EQ(sink.lines[1].text,
            "HANG-PROBE: THE SECTOR ENTITY LIST IS CIRCULAR - the walk re-enters node " +
                Hex8(0x02000020) + " after 3 step(s). GTA cannot finish the scan, which is the freeze.");
  EXPECT_EQ(sink.lines[2].text, "HANG-PROBE:   on the loop: entity 0x03000200 model 102");
  EXPECT_FALSE(sink.lines[1].hang);
  EXPECT_FALSE(sink.lines[3].hang);

  // loopTotal is still 1, but entities are printed only for a cycle, so a cleared cycleNode leaves
  // two lines.
  c.cycleNode = 0;
  c.cycleSteps = 7;
  sink.lines.clear();
  PrintMainThread(c, names, {sink, sink.HangFace()});
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[1].text,
            "HANG-PROBE: wedged inside the sector entity scan, but the list ends cleanly after 7 "
            "node(s) - the loop is not a cycle");
}

TEST(HangProbePrint, OtherThreadsListMainAndUnavailableContexts) {
  static ThreadCaptureEntry t[2];
  // The array is static and keeps its contents between runs, so each entry is cleared before use.
  t[0] = {};
  t[0].threadId = 10;
  t[0].captured = true;
  t[0].capture.pc = 0x401010;
  for (int i = 0; i < 10; ++i) t[0].capture.frames[i] = 0x402000 + i;
  t[0].capture.frameTotal = 10;
  t[1] = {};
  // captured stays false, which selects the "context unavailable" line.
  t[1].threadId = 11;
  FakeNamer names;
  RecordingSink sink;
  PrintOtherThreads(t, 2, 10, names, {sink, sink.HangFace()});
  // One heading, one thread line, one eip line, eight of the ten frames, and one line for the
  // thread without a context: 12 in all.
  ASSERT_EQ(sink.lines.size(), 1u + 1 + 1 + 8 + 1);
  EXPECT_EQ(sink.lines[0].text, "HANG-PROBE: all 2 other thread(s) of this process:");
  EXPECT_EQ(sink.lines[1].text, "HANG-PROBE: --- thread 10 (MAIN)");
  EXPECT_EQ(sink.lines[2].text, "HANG-PROBE:   eip gta_sa.exe + 0x1010");
  EXPECT_EQ(sink.lines[3].text, "HANG-PROBE:   fp  gta_sa.exe + 0x2000");
  EXPECT_EQ(sink.lines[11].text, "HANG-PROBE: --- thread 11 - context unavailable");
}

TEST(HangProbePrint, ModuleBaseNameTakesTheTextAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {{"C:\\a\\b\\samp.dll", "samp.dll"}, {"gta_sa.exe", "gta_sa.exe"}, {"C:\\dir\\", "?"},
               {"", "?"}, {nullptr, "?"}};
  for (const auto& k : cases) {
    char out[32];
    ModuleBaseName(k.path, out, sizeof out);
    EXPECT_STREQ(out, k.base);
  }
}

}  // namespace
}  // namespace qv::core
