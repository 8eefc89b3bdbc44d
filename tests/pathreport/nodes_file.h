#pragma once
// Builds path-node files byte by byte, laid out independently of the parser:
// header words N and V, twelve more header bytes, then 28-byte records with
// x, y, z (eighths of a unit, i16) at record offsets 8, 10 and 12.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

struct RawNode {
  int16_t x, y, z;
};

inline void PutU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline void PutI16(std::string& b, size_t at, int16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}

// `nodes` fill the first records; the rest stay filler. `size` 0 means
// exactly 20 + 28 x count bytes.
inline std::string NodesFile(uint32_t count, uint32_t vehicles, const std::vector<RawNode>& nodes = {},
                             size_t size = 0) {
  std::string b(size ? size : 20 + 28 * static_cast<size_t>(count), '\xEE');
  if (b.size() >= 8) {
    PutU32(b, 0, count);
    PutU32(b, 4, vehicles);
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    const size_t at = 20 + 28 * i;
    PutI16(b, at + 8, nodes[i].x);
    PutI16(b, at + 10, nodes[i].y);
    PutI16(b, at + 12, nodes[i].z);
  }
  return b;
}

}  // namespace qv::test
