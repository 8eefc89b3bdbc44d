// The thunks: the caller's return address is parked in the slot (the stack
// then looks to the original exactly as the caller left it), the original
// runs and cleans up as its convention says, its EAX:EDX survive our call,
// and the thunk jumps back to the parked address. Our call gets a 16-byte
// aligned stack, whatever the game's alignment.
#include <cstdint>

#include "render/model_preview/forward_thunk.h"

#if defined(_WIN32)
#define QV_FWD_SYM(name) "_" #name
#else
#define QV_FWD_SYM(name) #name
#endif

#define QV_FWD_THUNK(name, slot)                                         \
  ".globl " QV_FWD_SYM(name) "\n" QV_FWD_SYM(name) ":\n"                 \
  "  popl " QV_FWD_SYM(qv_forward_return) "+4*" #slot "\n"               \
  "  call *" QV_FWD_SYM(qv_forward_original) "+4*" #slot "\n"            \
  "  pushl %eax\n"                                                       \
  "  pushl %edx\n"                                                       \
  "  pushl %ebp\n"                                                       \
  "  movl %esp, %ebp\n"                                                  \
  "  andl $-16, %esp\n"                                                  \
  "  call *" QV_FWD_SYM(qv_forward_after) "+4*" #slot "\n"               \
  "  movl %ebp, %esp\n"                                                  \
  "  popl %ebp\n"                                                        \
  "  popl %edx\n"                                                        \
  "  popl %eax\n"                                                        \
  "  jmp *" QV_FWD_SYM(qv_forward_return) "+4*" #slot "\n"

extern "C" void QvForwardThunkSplash();
extern "C" void QvForwardThunkPreview();

asm(".text\n"
    ".p2align 4\n" QV_FWD_THUNK(QvForwardThunkSplash, 0) ".p2align 4\n" QV_FWD_THUNK(QvForwardThunkPreview, 1));

namespace qv::render {

uint32_t ForwardThunkAddress(ForwardSlot slot) {
  const auto entry = slot == ForwardSlot::kSplash ? &QvForwardThunkSplash : &QvForwardThunkPreview;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
}

}  // namespace qv::render
