/*
 * Walks whole instructions from a function's entry until at least 5 bytes are covered, copying
 * each into the plan and re-aiming relative branches for the trampoline's address. Branch targets
 * are checked in a second pass, because the size of the stolen range is known only when the walk
 * ends. The plan is written on every return, so failOffset can be read after an error.
 */
#include "platform/minhook/relocate.h"

namespace qv::platform {
namespace {

bool IsPadding(uint8_t b) { return b == 0xCC || b == 0x90; }

}  // namespace

RelocError PlanRelocation(const uint8_t* code, size_t avail, uint32_t source, uint32_t trampoline, RelocPlan* plan) {
  RelocPlan p;
  size_t pos = 0;
  size_t out = 0;
  bool terminal = false;
  struct Branch {
    uint32_t target;
    size_t offset;
  } branches[RelocPlan::kMaxInstructions];
  size_t branchCount = 0;

  while (pos < RelocPlan::kJumpSize) {
    Instruction insn;
    // Set before decoding, so the decode, loop and size failures below all point at this
    // instruction.
    p.failOffset = pos;
    p.decodeError = DecodeX86(code + pos, avail - pos, &insn);
    if (p.decodeError != DecodeError::kNone) {
      *plan = p;
      return RelocError::kDecode;
    }
    if (insn.kind == InsnKind::kLoopRel8) {
      *plan = p;
      return RelocError::kLoopBranch;
    }
    // Widening adds at most 4 bytes; keep room for the jump back.
    if (p.boundaryCount >= RelocPlan::kMaxInstructions ||
        out + insn.length + 4 + RelocPlan::kJumpSize > RelocPlan::kMaxCode) {
      *plan = p;
      return RelocError::kTooLarge;
    }
    p.sourceOffset[p.boundaryCount] = static_cast<uint8_t>(pos);
    p.trampolineOffset[p.boundaryCount] = static_cast<uint8_t>(out);
    ++p.boundaryCount;

    const uint32_t here = source + static_cast<uint32_t>(pos);
    const uint8_t* src = code + pos;
    if (insn.IsRelative()) {
      // Displacements count from the end of the instruction. With source 0x1000 and trampoline
      // 0x5000, EB 10 at the entry targets 0x1012; widened to 5 bytes it ends at 0x5005, so the
      // new displacement is 0x1012 - 0x5005 = 0xFFFFC00D, wrapping modulo 2^32.
      const uint32_t target = here + insn.length + static_cast<uint32_t>(insn.rel);
      branches[branchCount++] = {target, pos};
      uint8_t* dst = p.code + out;
      size_t newLen;
      size_t relAt;
      if (insn.kind == InsnKind::kJmpRel8) {
        dst[0] = 0xE9;
        newLen = 5;
        relAt = 1;
      } else if (insn.kind == InsnKind::kJccRel8) {
        dst[0] = 0x0F;
        // The low four bits hold the condition in both forms: 74 becomes 0F 84.
        dst[1] = static_cast<uint8_t>(0x80 | (insn.opcode & 0x0F));
        newLen = 6;
        relAt = 2;
      } else {  // rel32 forms keep their encoding, prefixes included
        for (size_t i = 0; i < insn.length; ++i) dst[i] = src[i];
        newLen = insn.length;
        relAt = insn.relOffset;
      }
      const uint32_t next = trampoline + static_cast<uint32_t>(out + newLen);
      PutLe32(dst + relAt, target - next);
      out += newLen;
    } else {
      for (size_t i = 0; i < insn.length; ++i) p.code[out + i] = src[i];
      out += insn.length;
    }
    pos += insn.length;
    if (insn.IsTerminal()) {
      terminal = true;
      break;
    }
  }

  if (terminal && pos < RelocPlan::kJumpSize) {
    // The function ends early; the rest of the entry jump may only cover padding.
    for (size_t i = pos; i < RelocPlan::kJumpSize; ++i) {
      if (i >= avail || !IsPadding(code[i])) {
        p.failOffset = pos;
        *plan = p;
        return RelocError::kFunctionTooShort;
      }
    }
    // A lone C3 followed by four CC bytes gives 5 stolen bytes but only one relocated byte.
    pos = RelocPlan::kJumpSize;
  }
  p.stolen = pos;

  for (size_t i = 0; i < branchCount; ++i) {
    // A target exactly at source + stolen passes, since that byte is not overwritten.
    if (branches[i].target - source < p.stolen) {  // unsigned: targets below source wrap past the range
      p.failOffset = branches[i].offset;
      *plan = p;
      return RelocError::kBranchIntoStolen;
    }
  }

  // The end pair sits at index boundaryCount without being counted; the arrays have one spare
  // element for it.
  p.sourceOffset[p.boundaryCount] = static_cast<uint8_t>(p.stolen);
  p.trampolineOffset[p.boundaryCount] = static_cast<uint8_t>(out);
  // After a terminal instruction nothing falls through, so no jump back is needed.
  if (!terminal) {
    p.code[out] = 0xE9;
    PutLe32(p.code + out + 1, (source + static_cast<uint32_t>(p.stolen)) - (trampoline + static_cast<uint32_t>(out + 5)));
    out += 5;
  }
  p.codeSize = out;
  *plan = p;
  return RelocError::kNone;
}

const char* RelocErrorName(RelocError e) {
  switch (e) {
    case RelocError::kNone: return "none";
    case RelocError::kDecode: return "undecodable instruction";
    case RelocError::kBranchIntoStolen: return "branch into the stolen bytes";
    case RelocError::kLoopBranch: return "loop/jecxz branch";
    case RelocError::kFunctionTooShort: return "function too short";
    case RelocError::kTooLarge: return "trampoline too large";
  }
  return "?";
}

}  // namespace qv::platform
