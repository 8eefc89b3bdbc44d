/*
 * Builds just enough of a 32-bit PE image in simulated memory for code that walks the section
 * table. The headers are written first, then each section adds a table row and its own pages.
 * Section contents stay unwritten until a test plants bytes.
 */
#include "sampfix/samp_image_rig.h"

#include <cstring>

namespace qv::test {

SampImageRig::SampImageRig()
    : SampImageRig({{".text", kTextRva, kTextSize, kCodeChars}, {".data", kDataRva, kDataSize, kDataChars}}) {}

SampImageRig::SampImageRig(std::initializer_list<RigSection> sections) { Lay(sections); }

SampImageRig::~SampImageRig() = default;

void SampImageRig::Lay(std::initializer_list<RigSection> sections) {
  sim.Map(kBase, 0x1000, SimMemory::kReadWrite);
  const uint32_t pe = 0x80;
  const uint32_t fh = pe + 4;
  const uint32_t oh = fh + 20;
  const uint32_t st = oh + 0xE0;
  sim.Poke(kBase, {'M', 'Z'});
  sim.PokeValue<uint32_t>(kBase + 0x3C, pe);
  sim.Poke(kBase + pe, {'P', 'E', 0, 0, 0x4C, 0x01});
  sim.PokeValue<uint16_t>(kBase + fh + 2, static_cast<uint16_t>(sections.size()));
  sim.PokeValue<uint16_t>(kBase + fh + 16, 0xE0);
  sim.PokeValue<uint16_t>(kBase + fh + 18, 0x2102);
  sim.PokeValue<uint16_t>(kBase + oh, 0x10B);
  sim.PokeValue<uint32_t>(kBase + oh + 28, kBase);
  sim.PokeValue<uint32_t>(kBase + oh + 56, kSize);
  sim.PokeValue<uint32_t>(kBase + oh + 92, 16);
  uint32_t row = kBase + st;
  for (const RigSection& s : sections) {
    char name[8] = {};
    // A name of eight or more characters fills the field with no terminator, as PE allows.
    std::memcpy(name, s.name, std::strlen(s.name) < 8 ? std::strlen(s.name) : 8);
    sim.Poke(row, name, 8);
    sim.PokeValue<uint32_t>(row + 8, s.size);
    sim.PokeValue<uint32_t>(row + 12, s.rva);
    sim.PokeValue<uint32_t>(row + 36, s.characteristics);
    row += 40;
    // An empty section keeps its table row but gets no pages.
    if (s.size == 0) continue;
    const bool code = (s.characteristics & 0x20000020u) != 0;
    sim.Map(kBase + s.rva, s.size, code ? SimMemory::kReadCode : SimMemory::kReadWrite);
  }
  // Must come last: the header page is writable only while it is being filled.
  sim.Protect(kBase, 0x1000, SimMemory::kRead);
}

}  // namespace qv::test
