#pragma once
// The one seam through which game-facing code reads and writes the game's
// memory. Addresses are the game's 32-bit addresses. Production binds it to
// this process's memory (every access guarded); tests bind a simulated space.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qv::platform {

class GameMemory {
 public:
  virtual ~GameMemory() = default;

  // False, with `out` unspecified, when any byte could not be read.
  virtual bool Read(uint32_t addr, void* out, size_t n) = 0;
  // Plain data write; false when any byte could not be written (a partial
  // write may have happened).
  virtual bool Write(uint32_t addr, const void* in, size_t n) = 0;
  // Write to code: protection lifted for the write and put back, instruction
  // cache flushed. False on any failure, including failing to restore protection.
  virtual bool WriteCode(uint32_t addr, const void* in, size_t n) = 0;
  // Whether the range can be read now (a probe; the answer can change later).
  virtual bool IsReadable(uint32_t addr, size_t n) = 0;

  template <class T>
  bool ReadValue(uint32_t addr, T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    T tmp;
    if (!Read(addr, &tmp, sizeof(T))) return false;
    out = tmp;
    return true;
  }

  // The value at addr, or the fallback when it cannot be read.
  template <class T>
  T ReadOr(uint32_t addr, T fallback) {
    static_assert(std::is_trivially_copyable_v<T>);
    T tmp;
    return Read(addr, &tmp, sizeof(T)) ? tmp : fallback;
  }

  template <class T>
  bool WriteValue(uint32_t addr, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    return Write(addr, &v, sizeof(T));
  }
};

// The current binding: the process's own memory unless a test bound another.
GameMemory& Mem();

// The production binding, whatever is currently bound.
GameMemory& ProcessMemory();

// Binds `memory` (nullptr: back to process memory); returns the previous
// binding. Tests use ScopedMemBinding instead of calling this directly.
GameMemory* BindMem(GameMemory* memory);

}  // namespace qv::platform
