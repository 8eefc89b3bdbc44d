/*
 * Pushes the frame's arguments by hand, loads ecx and edx, calls the target and compares esp
 * before and after.
 */
#include "support/raw_call_x86.h"

namespace qv::test {

RawCallResult CallRaw(const RawCallFrame& f) {
  uint32_t eax, before, after;
  // With argCount 2 the pushes read offsets 20 and 16, args[1] then args[0]. The callee must
  // preserve esi, which restores esp.
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "mov 12(%%ebx), %%ecx\n\t"
      "1:\n\t"
      "test %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "push 12(%%ebx,%%ecx,4)\n\t"
      "dec %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov 4(%%ebx), %%ecx\n\t"
      "mov 8(%%ebx), %%edx\n\t"
      "call *(%%ebx)\n\t"
      "mov %%esp, %%edi\n\t"
      "mov %%esi, %%esp\n\t"
      : "=a"(eax), "=S"(before), "=D"(after)
      : "b"(&f)
      : "ecx", "edx", "memory", "cc");
  // A callee that leaves two arguments on the stack gives -8; one that pops them gives 0.
  return {eax, static_cast<int32_t>(after - before)};
}

RawFloatResult CallRawFloat(const RawCallFrame& f) {
  uint32_t before, after;
  float st0 = 0.f;
  // The float is stored only after esp is restored, since st0 may be addressed through esp.
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "mov 12(%%ebx), %%ecx\n\t"
      "1:\n\t"
      "test %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "push 12(%%ebx,%%ecx,4)\n\t"
      "dec %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov 4(%%ebx), %%ecx\n\t"
      "mov 8(%%ebx), %%edx\n\t"
      "call *(%%ebx)\n\t"
      "mov %%esp, %%edi\n\t"
      "mov %%esi, %%esp\n\t"
      "fstps %2\n\t"
      : "=S"(before), "=D"(after), "=m"(st0)
      : "b"(&f)
      : "eax", "ecx", "edx", "memory", "cc");
  return {st0, static_cast<int32_t>(after - before)};
}

}  // namespace qv::test
