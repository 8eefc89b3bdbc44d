#pragma once
// Lays out one of the game's routines as our own stand-in: at its address, a
// routine's usual entry (mov edi,edi ; push ebp ; mov ebp,esp), then pop ebp
// and a jump to the body, which takes the same registers and stack. The entry
// is what the module's byte checks expect of a routine it may patch.
#include <cstdint>
#include <cstring>

namespace qv::test::game_host {

inline void PlaceRoutine(uint32_t at, const void* body) {
  uint8_t bytes[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0xE9, 0, 0, 0, 0};
  const int32_t rel = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(body)) - (at + sizeof bytes));
  std::memcpy(bytes + 7, &rel, 4);
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), bytes, sizeof bytes);
}

}  // namespace qv::test::game_host
