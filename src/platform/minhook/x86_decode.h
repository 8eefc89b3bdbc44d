#pragma once
// Length decoder for 32-bit x86 code: enough to step over the instructions a
// detour steals from a function's entry and to recognise the relative branches
// among them. Anything it does not know is refused, never guessed.
#include <cstddef>
#include <cstdint>

namespace qv::platform {

enum class DecodeError : uint8_t {
  kNone = 0,
  kTruncated,          // the bytes end inside the instruction
  kUnknownOpcode,      // an opcode this decoder does not cover
  kUnsupportedPrefix,  // address-size override (16-bit addressing)
  kUnsupportedForm,    // a known opcode in a form it refuses (VEX/EVEX/XOP, rel16 branches)
  kTooLong,            // more than 15 bytes
};

enum class InsnKind : uint8_t {
  kPlain = 0,
  kJmpRel8,      // EB
  kJmpRel32,     // E9
  kJccRel8,      // 70-7F
  kJccRel32,     // 0F 80-8F
  kCallRel32,    // E8
  kLoopRel8,     // E0-E3 (loop/jecxz): no near form to widen into
  kRet,          // C2, C3, CA, CB, CF
  kJmpIndirect,  // FF /4, FF /5, EA
};

struct Instruction {
  uint8_t length = 0;
  uint8_t prefixCount = 0;
  uint8_t opcode = 0;     // the opcode byte; for 0F xx the second byte
  bool twoByte = false;   // opcode came after 0F
  InsnKind kind = InsnKind::kPlain;
  uint8_t relOffset = 0;  // where the branch displacement starts (relative kinds)
  int32_t rel = 0;        // the branch displacement, sign-extended

  // Execution does not fall through to the next instruction.
  bool IsTerminal() const {
    return kind == InsnKind::kJmpRel8 || kind == InsnKind::kJmpRel32 || kind == InsnKind::kRet ||
           kind == InsnKind::kJmpIndirect;
  }
  bool IsRelative() const {
    return kind == InsnKind::kJmpRel8 || kind == InsnKind::kJmpRel32 || kind == InsnKind::kJccRel8 ||
           kind == InsnKind::kJccRel32 || kind == InsnKind::kCallRel32 || kind == InsnKind::kLoopRel8;
  }
};

// Decodes one instruction from `code` (at most `avail` bytes are read).
DecodeError DecodeX86(const uint8_t* code, size_t avail, Instruction* out);

const char* DecodeErrorName(DecodeError e);

}  // namespace qv::platform
