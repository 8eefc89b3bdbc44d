#pragma once
// A minimal 32-bit executable's headers, built byte by byte: "MZ", e_lfanew,
// "PE\0\0", an i386 file header and a PE32 optional header with no sections.
#include <cstdint>
#include <vector>

namespace qv::test {

inline constexpr uint32_t kSyntheticPeOffset = 0x80;
inline constexpr uint32_t kSyntheticCharacteristicsAt = kSyntheticPeOffset + 22;

inline std::vector<uint8_t> SyntheticPe(uint16_t characteristics, uint32_t lfanew = kSyntheticPeOffset) {
  std::vector<uint8_t> f(0x400, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, static_cast<uint16_t>(v));
    put16(at + 2, static_cast<uint16_t>(v >> 16));
  };
  f[0] = 'M';
  f[1] = 'Z';
  put32(60, lfanew);
  const size_t pe = kSyntheticPeOffset;
  f[pe] = 'P';
  f[pe + 1] = 'E';
  put16(pe + 4, 0x14C);            // machine
  put16(pe + 4 + 16, 0xE0);        // optional header size
  put16(pe + 4 + 18, characteristics);
  put16(pe + 24, 0x10B);           // PE32
  put32(pe + 24 + 28, 0x400000);   // image base
  put32(pe + 24 + 56, 0x1000);     // size of image
  put16(pe + 24 + 68, 2);          // GUI
  put32(pe + 24 + 92, 16);         // data directories
  for (size_t i = pe + 24 + 0xE0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7);
  return f;
}

}  // namespace qv::test
