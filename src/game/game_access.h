#pragma once
// Reads and writes of game memory inside guarded bodies: a failed access
// throws, and the surrounding AccessGame or RunGuarded turns it into the
// routine's fallback. Use only inside one of them.
#include <cstdint>
#include <cstring>

#include "game/game_types.h"
#include "platform/game_memory.h"

namespace qv::gta {

struct GameAccessFault {};

// The read Held cannot answer, out of line: ReadGameInline's held path is
// inlined at every read.
template <class T>
[[gnu::noinline]] T ReadGameBelow(qv::platform::GameMemory& mem, uint32_t addr) {
  T v{};
  if (!mem.Read(addr, &v, sizeof(T))) throw GameAccessFault{};
  return v;
}

// For the frame's hot readers: a value a view holds without a call
// (GameMemory::ReadOrInline says why).
template <class T>
[[gnu::always_inline]] inline T ReadGameInline(uint32_t addr) {
  qv::platform::GameMemory& mem = qv::platform::Mem();
  // ReadValue, without its second copy: a held value goes straight out.
  if (const uint8_t* held = mem.Held(addr, sizeof(T))) {
    T v;
    std::memcpy(&v, held, sizeof(T));
    return v;
  }
  return ReadGameBelow<T>(mem, addr);
}

// Every other reader: one call a read.
template <class T>
[[gnu::noinline]] T ReadGame(uint32_t addr) {
  return ReadGameInline<T>(addr);
}

template <class T>
void WriteGame(uint32_t addr, const T& v) {
  if (!qv::platform::Mem().WriteValue(addr, v)) throw GameAccessFault{};
}

inline GameVector ReadGameVector(uint32_t addr) { return ReadGame<GameVector>(addr); }

// Runs a body whose only contact with the game is ReadGame/WriteGame: each of
// those is guarded on its own, so the body needs no guard around it, only its
// throw caught. False when an access failed. A body that calls game code
// takes RunGuarded instead.
template <class F>
bool AccessGame(F&& body) {
  try {
    body();
    return true;
  } catch (const GameAccessFault&) {
    return false;
  }
}

// A game pointer as printf's %p wants it.
inline const void* AsPtr(uint32_t addr) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(addr)); }

}  // namespace qv::gta
