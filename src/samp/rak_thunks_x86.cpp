#include "samp/rak_thunks.h"

#include "samp/rak_interface.h"

// Slot n: wrapper in ecx = {table, owner}; owner = {originalInterface, originalVtable, ...}.
//   mov eax, [ecx+4] ; mov ecx, [eax] ; mov eax, [eax+4] ; jmp [eax+4n]
// eax is free at a thiscall entry; nothing on the stack moves.
asm(R"(
    .text
    .p2align 4
kx_rak_thunk_base:
    .set kx_n, 0
    .rept 55
    .p2align 4
    movl 4(%ecx), %eax
    movl (%eax), %ecx
    movl 4(%eax), %eax
    jmp *(kx_n*4)(%eax)
    .set kx_n, kx_n+1
    .endr
    .data
    .p2align 2
kx_rak_thunk_table:
    .set kx_n, 0
    .rept 55
    .long kx_rak_thunk_base + kx_n*16
    .set kx_n, kx_n+1
    .endr
    .text
)");

extern "C" const void* const kx_rak_thunk_table_ref[] asm("kx_rak_thunk_table");

namespace kx::sdk {

const void* const* ForwardingThunks() { return kx_rak_thunk_table_ref; }

static_assert(kRakClientSlotCount == 55, "the thunk block above generates 55 slots");

}  // namespace kx::sdk
