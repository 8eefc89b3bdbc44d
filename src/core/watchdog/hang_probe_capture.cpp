/*
 * Turns a stopped thread's registers and stack into a StackCapture. CaptureStack follows the
 * frame-pointer chain, then scans raw stack slots for values that could be code addresses, because
 * the chain breaks in code that keeps no frame pointer. When the program counter lies in the
 * sector scan, it also tests the entity list for a cycle. A failed read ends only the step under
 * way; what was gathered before it stays.
 */
#include "core/watchdog/hang_probe_capture.h"

namespace qv::core {
namespace {

constexpr size_t kScanBytes = 2048;


bool ReadU32(ProbeReader& mem, uint32_t address, uint32_t* out) {
  return mem.Read(address, out, sizeof *out);
}

void WalkFrames(const ThreadRegs& regs, ProbeReader& mem, StackWord word, StackCapture* out) {
  const uintptr_t width = word == StackWord::k32 ? 4 : 8;
  uintptr_t fp = regs.fp;
  for (int step = 0; step < StackCapture::kMaxFrames; ++step) {
    if (fp == 0 || (fp & 3) != 0) return;
    uintptr_t ret = 0;
    if (!ReadStackWord(mem, fp + width, word, &ret)) return;
    if (IsCandidateCodeAddress(ret, word) && out->frameTotal < StackCapture::kMaxFrames)
      out->frames[out->frameTotal++] = ret;
    uintptr_t next = 0;
    if (!ReadStackWord(mem, fp, word, &next)) return;
    // Callers' frames lie at higher addresses, so a link that does not climb is the end of the
    // chain or garbage, and following it could loop.
    if (next <= fp) return;
    fp = next;
  }
}

void ScanStack(const ThreadRegs& regs, ProbeReader& mem, StackWord word, StackCapture* out) {
  const uintptr_t width = word == StackWord::k32 ? 4 : 8;
  // From this address up, sp + kScanBytes would wrap past the end of the address space and the
  // loop's bound would be meaningless.
  const uintptr_t limit = word == StackWord::k32 ? uintptr_t{0xFFFFF800u} : ~uintptr_t{0} - 0x7FF;
  if (regs.sp >= limit) return;
  for (uintptr_t at = regs.sp; at < regs.sp + kScanBytes; at += width) {
    uintptr_t v = 0;
    if (!ReadStackWord(mem, at, word, &v)) return;
    if (!IsCandidateCodeAddress(v, word)) continue;
    out->scanned[out->scanTotal++] = v;
    if (out->scanTotal == StackCapture::kMaxScanned) return;
  }
}

}  // namespace

bool IsCandidateCodeAddress(uintptr_t value, StackWord word) {
  if (value < 0x401000) return false;
  if (word == StackWord::k32) return value <= 0x7FFEFFFF;
  return (static_cast<uint64_t>(value) >> 47) == 0;  // user space
}

void CaptureStack(const ThreadRegs& regs, ProbeReader& mem, StackCapture* out, StackWord word) {
  *out = StackCapture{};
  out->pc = regs.pc;
  WalkFrames(regs, mem, word, out);
  ScanStack(regs, mem, word, out);
  // Outside this range bx may hold anything, so it is taken as a list node only here.
  if (regs.pc >= kSectorScanFirst && regs.pc <= kSectorScanLast) {
    out->inSectorScan = true;
    CheckEntityListCycle(static_cast<uint32_t>(regs.bx), mem, out);
  }
}

void CheckEntityListCycle(uint32_t head, ProbeReader& mem, StackCapture* out) {
  out->cycleSteps = 0;
  out->cycleNode = 0;
  out->loopTotal = 0;
  uint32_t slow = head;
  uint32_t fast = head;
  // Slow moves one node and fast two until they meet. For A, B, C with C linking back to B, the
  // steps give slow B, fast C, then both C: cycleNode is C after 2 steps. The meeting node is on
  // the loop but need not be where the list enters it. The limit bounds how long a suspended
  // thread waits.
  while (out->cycleSteps < kCycleCheckStepLimit) {
    uint32_t nextSlow = 0, fast1 = 0, fast2 = 0;
    if (slow == 0 || fast == 0) return;
    if (!ReadU32(mem, slow + 4, &nextSlow) || nextSlow == 0) return;
    if (!ReadU32(mem, fast + 4, &fast1) || fast1 == 0) return;
    if (!ReadU32(mem, fast1 + 4, &fast2) || fast2 == 0) return;
    slow = nextSlow;
    fast = fast2;
    ++out->cycleSteps;
    if (slow == fast) {
      out->cycleNode = slow;
      break;
    }
  }
  if (out->cycleNode == 0) return;

  uint32_t node = out->cycleNode;
  while (out->loopTotal < StackCapture::kMaxLoop) {
    uint32_t entity = 0, next = 0;
    uint16_t model = 0;
    if (!ReadU32(mem, node, &entity)) return;
    if (!mem.Read(entity + kEntityModelOffset, &model, sizeof model)) return;
    out->loopEntities[out->loopTotal] = entity;
    out->loopModels[out->loopTotal] = model;
    // Counted only after both reads succeeded, so each entry below loopTotal is complete; a loop
    // longer than kMaxLoop is cut off.
    ++out->loopTotal;
    if (!ReadU32(mem, node + 4, &next) || next == 0 || next == out->cycleNode) return;
    node = next;
  }
}

bool ReadStackWord(ProbeReader& mem, uintptr_t address, StackWord word, uintptr_t* out) {
  if (word == StackWord::k32) {
    uint32_t v = 0;
    if (!mem.Read(address, &v, sizeof v)) return false;
    *out = v;
    return true;
  }
  uint64_t v = 0;
  if (!mem.Read(address, &v, sizeof v)) return false;
  *out = static_cast<uintptr_t>(v);
  return true;
}

}  // namespace qv::core
