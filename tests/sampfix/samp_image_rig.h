#pragma once
// A samp.dll image in simulated memory with a real section table: a .text
// section of code pages and a .data section of read-write pages, where tests
// plant the byte patterns the SA:MP fixes look for.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/fake_os.h"
#include "support/sim_memory.h"

namespace qv::test {

struct RigSection {
  const char* name;
  uint32_t rva, size, characteristics;
};

class SampImageRig {
 public:
  static constexpr uint32_t kBase = 0x10000000;
  static constexpr uint32_t kSize = 0x300000;
  static constexpr uint32_t kTextRva = 0x1000;
  static constexpr uint32_t kTextSize = 0x10000;
  static constexpr uint32_t kDataRva = 0x21A000;
  static constexpr uint32_t kDataSize = 0x93000;  // holds every build's dialog pointer
  static constexpr uint32_t kText = kBase + kTextRva;
  static constexpr uint32_t kData = kBase + kDataRva;
  static constexpr uint32_t kCodeChars = 0x60000020;
  static constexpr uint32_t kDataChars = 0xC0000040;
  static constexpr uint32_t kCavePages = 0x00A00000;

  // .text and .data as above.
  SampImageRig();
  // Any section table (each section's pages mapped by its characteristics).
  explicit SampImageRig(std::initializer_list<RigSection> sections);
  ~SampImageRig();

  void Plant(uint32_t address, std::initializer_list<uint8_t> bytes) { sim.Poke(address, bytes); }
  void Plant(uint32_t address, const uint8_t* bytes, size_t n) { sim.Poke(address, bytes, n); }
  std::vector<uint8_t> At(uint32_t address, size_t n) const { return sim.Peek(address, n); }

  SimMemory sim;
  ScopedMemBinding bind{sim};
  FakeOs os;
  platform::ScopedOsBinding osBinding{os};

 private:
  void Lay(std::initializer_list<RigSection> sections);
};

}  // namespace qv::test
