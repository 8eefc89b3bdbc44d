/*
 * Builds PE images with just enough valid header to pass or fail the updater's binary checks, and
 * prints captured log lines as "level text" for failure messages.
 */
#include "updater/update_fakes.h"

#include <algorithm>

namespace qv::test {

Bytes MakePeImage(size_t size, uint16_t machine, uint16_t characteristics) {
  Bytes b(size, 0);
  auto put16 = [&](size_t off, uint16_t v) {
    b[off] = v & 0xFF;
    b[off + 1] = v >> 8;
  };
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
  };
  b[0] = 'M';
  b[1] = 'Z';
  put32(0x3C, 0x80);
  put32(0x80, 0x00004550);
  put16(0x84, machine);
  put16(0x84 + 16, 224);
  put16(0x84 + 18, characteristics);
  put16(0x98, machine == 0x8664 ? 0x20B : 0x10B);
  // The count of data directories sits 92 bytes into a PE32 optional header and 108 into PE32+.
  put32(0x98 + (machine == 0x8664 ? 108 : 92), 16);
  for (size_t i = 0x400; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7);  // a body that hashes uniquely
  return b;
}

std::string UpdateLogCapture::All() const {
  std::string out;
  for (const auto& l : lines) out += std::to_string(l.level) + " " + l.text + "\n";
  return out;
}

}  // namespace qv::test
