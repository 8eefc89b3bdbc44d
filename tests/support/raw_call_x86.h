#pragma once
// Calls a routine from hand-pushed stack arguments and measures how far the
// callee left esp, so an unbalanced callee cannot hide behind the compiler's
// own frame handling. 32-bit x86 only.
#include <cstdint>

namespace qv::test {

struct RawCallFrame {
  uint32_t target;
  uint32_t ecx;
  uint32_t edx;
  uint32_t argCount;  // stack arguments, pushed right to left
  uint32_t args[8];
};

struct RawCallResult {
  uint32_t eax;
  int32_t espDelta;  // esp after the call minus esp before the pushes
};

RawCallResult CallRaw(const RawCallFrame& frame);

// The same for a routine that returns a float on the x87 stack: the value is
// popped into `st0`, so the stack is left as it was found.
struct RawFloatResult {
  float st0;
  int32_t espDelta;
};
RawFloatResult CallRawFloat(const RawCallFrame& frame);

}  // namespace qv::test
