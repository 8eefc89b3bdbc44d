#pragma once
// The game's image range (0x400000-0xCFFFFF) mapped at its real addresses in a
// 32-bit test process, so real x86 code can be placed and run where the game's
// own code would be. Only meaningful in the x86 tier.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace qv::test {

class SimGameImage {
 public:
  static constexpr uint32_t kBase = 0x400000;
  static constexpr uint32_t kEnd = 0xD00000;  // one past the last byte

  // Maps the range once per process (read, write, execute); later calls reuse it.
  // Returns false when the range could not be mapped at its real address.
  static bool Map();
  static bool IsMapped();

  // Fills the whole range with int3 so a stray jump traps instead of sliding.
  static void Clear();

  static uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
  static void Write(uint32_t address, std::initializer_list<uint8_t> bytes);
  static void Write(uint32_t address, const uint8_t* bytes, size_t count);
};

}  // namespace qv::test
