#pragma once
// The game's image range (0x400000-0xCFFFFF) mapped at its real addresses in a
// 32-bit test process, so real x86 code can be placed and run where the game's
// own code would be. Only meaningful in the x86 tier.
//
// Tests write the stock bytes expected at patch sites with Write, plant small
// routines (fixed returns, jumps to C++ fakes declared with the routine's
// calling convention) and can write-protect pages the way the game's code
// section is protected.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qv::test {

class SimGameImage {
 public:
  static constexpr uint32_t kBase = 0x400000;
  static constexpr uint32_t kEnd = 0xD00000;  // one past the last byte
  static constexpr uint32_t kPageSize = 0x1000;

  // Maps the range once per process (read, write, execute); later calls reuse it.
  // Returns false when the range could not be mapped at its real address.
  static bool Map();
  static bool IsMapped();

  // Makes the whole range writable again and fills it with int3, so a stray
  // jump traps instead of sliding.
  static void Clear();

  static uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
  static void Write(uint32_t address, std::initializer_list<uint8_t> bytes);
  static void Write(uint32_t address, const uint8_t* bytes, size_t count);
  static std::vector<uint8_t> Read(uint32_t address, size_t count);

  // Read and execute only (as the game's code pages), or back to read-write-execute,
  // for the pages covering [address, address+size). False when it could not be changed.
  static bool WriteProtect(uint32_t address, size_t size);
  static bool Unprotect(uint32_t address, size_t size);

  // `mov eax, value ; ret popBytes` at `address`: a routine of any convention
  // returning a fixed value. 8 bytes.
  static void PlantReturn(uint32_t address, uint32_t value, uint16_t popBytes = 0);
  // `jmp target` (rel32) at `address`: hands the call to a C++ function
  // declared with the routine's own calling convention. 5 bytes.
  static void PlantJump(uint32_t address, const void* target);
  // `mov [espSlot], esp ; jmp target`: as PlantJump, and records esp at entry
  // in the 32-bit slot, so a test can see that the stack stays balanced. 11 bytes.
  static void PlantEspRecorder(uint32_t address, uint32_t espSlot, const void* target);
  // Code bytes for `mov [espSlot], esp` (6 bytes), to put in front of a routine.
  static std::vector<uint8_t> RecordEspPrologue(uint32_t espSlot);
};

}  // namespace qv::test
