#include "platform/fault_guard.h"

namespace qv::platform {

bool IsFailureCode(uint32_t code) {
  switch (code) {
    case kFaultAccessViolation:
    case kFaultInPageError:
    case kFaultIllegalInstruction:
    case kFaultPrivilegedInstruction:
    case kFaultIntDivideByZero:
    case kFaultIntOverflow:
    case 0xC000008Cu:  // array bounds exceeded (BOUND)
    case 0xC000008Du:  // float denormal operand
    case kFaultFloatDivideByZero:
    case 0xC000008Fu:  // float inexact result
    case kFaultFloatInvalidOperation:
    case 0xC0000091u:  // float overflow
    case 0xC0000092u:  // float stack check
    case 0xC0000093u:  // float underflow
    case 0xC00002B4u:  // multiple float faults (SSE)
    case 0xC00002B5u:  // multiple float traps (SSE)
    case 0x80000002u:  // datatype misalignment
    case kFaultStackOverflow:
      return true;
    default:
      // Debug output, thread names, breakpoints, single steps, guard pages and
      // exceptions raised on purpose (another runtime's C++ throw included)
      // belong to whoever raised them.
      return false;
  }
}

namespace detail {

// Windows' access-violation-only filter takes 0xC0000005 alone: an in-page
// error is a failed read of a mapped file, not the guarded code's own mistake.
bool GuardAccepts(GuardFilter filter, uint32_t code) {
  if (filter == GuardFilter::kAccessViolationOnly) return code == kFaultAccessViolation;
  return IsFailureCode(code);
}

}  // namespace detail
}  // namespace qv::platform
