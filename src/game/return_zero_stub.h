#pragma once
// A routine of ours the game may call through a table: takes one 32-bit
// argument, removes it from the stack itself (stdcall), ignores it and
// returns 0. Used wherever a game virtual table needs harmless entries.
#include <cstdint>

namespace qv::fixes {

#if defined(__i386__) || defined(_M_IX86)
extern "C" uint32_t __attribute__((stdcall)) QvReturnZeroStub(uint32_t ignored);
#endif

// The routine's address as the game sees it. A 64-bit process has no code
// the game could call: it gets a fixed marker that no mapping holds.
uint32_t ReturnZeroStub();

// The marker a 64-bit build hands out instead of the routine's address.
inline constexpr uint32_t kReturnZeroStubMarker = 0x7FFE0F00;

}  // namespace qv::fixes
