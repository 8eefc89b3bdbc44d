#pragma once
// Plans a trampoline: the instructions stolen from a function's entry, moved to
// another address with their branch targets kept, then a jump back. Pure: it
// reads the given bytes and addresses only, so every case runs on the host.
#include <cstddef>
#include <cstdint>

#include "platform/minhook/x86_decode.h"

namespace qv::platform {

enum class RelocError : uint8_t {
  kNone = 0,
  kDecode,            // an instruction the decoder refused (see decodeError)
  kBranchIntoStolen,  // a relative jump lands inside the bytes the entry jump overwrites
  kLoopBranch,        // loop/jecxz: no near form to widen into
  kFunctionTooShort,  // the code ends before 5 bytes and what follows is not padding
  kTooLarge,          // the relocated code would not fit a trampoline slot
};

struct RelocPlan {
  static constexpr size_t kJumpSize = 5;          // E9 rel32
  static constexpr size_t kMaxCode = 56;          // trampoline bytes including the jump back
  static constexpr size_t kMaxInstructions = 16;

  size_t stolen = 0;    // bytes of the target the entry jump replaces (>= 5)
  size_t codeSize = 0;  // trampoline bytes, relocated instructions plus the jump back (if any)
  uint8_t code[kMaxCode] = {};
  // Instruction starts in the target and their counterparts in the trampoline,
  // with a final pair for the end of the stolen bytes.
  size_t boundaryCount = 0;
  uint8_t sourceOffset[kMaxInstructions + 1] = {};
  uint8_t trampolineOffset[kMaxInstructions + 1] = {};
  DecodeError decodeError = DecodeError::kNone;
  size_t failOffset = 0;  // offset in the target of the instruction that failed
};

// `code` holds `avail` bytes read at `source`; the trampoline will live at `trampoline`.
RelocError PlanRelocation(const uint8_t* code, size_t avail, uint32_t source, uint32_t trampoline, RelocPlan* plan);

const char* RelocErrorName(RelocError e);

// A rel32 operand as the CPU reads it; the planner and the entry jump both write one.
inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace qv::platform
