#pragma once
// Reads and writes of game memory inside guarded bodies: a failed access
// throws, and the surrounding RunGuarded turns it into the routine's fallback
// just as it does a hardware fault. Use only inside RunGuarded.
#include <cstdint>

#include "game/game_types.h"
#include "platform/game_memory.h"

namespace qv::gta {

struct GameAccessFault {};

template <class T>
T ReadGame(uint32_t addr) {
  T v{};
  if (!qv::platform::Mem().ReadValue(addr, v)) throw GameAccessFault{};
  return v;
}

template <class T>
void WriteGame(uint32_t addr, const T& v) {
  if (!qv::platform::Mem().WriteValue(addr, v)) throw GameAccessFault{};
}

inline GameVector ReadGameVector(uint32_t addr) { return ReadGame<GameVector>(addr); }

// A game pointer as printf's %p wants it.
inline const void* AsPtr(uint32_t addr) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(addr)); }

}  // namespace qv::gta
