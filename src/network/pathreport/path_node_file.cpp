/*
 * Turns the bytes of one path file into node positions. ParsePathNodeFile checks the counts and
 * the total length before it appends anything, so the record loop needs no bounds checks. The two
 * helpers build little-endian values byte by byte, which works at any alignment.
 */
#include "network/pathreport/path_node_file.h"

namespace qv::network {
namespace {

uint32_t U32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float EighthsAt(const uint8_t* p) {
  // The int16_t cast restores the sign: bytes F8 FF make 0xFFF8, which is -8 and gives -1.0.
  const auto raw = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
  return static_cast<float>(raw) / 8.0f;
}

}  // namespace

bool ParsePathNodeFile(std::span<const uint8_t> bytes, std::vector<PathNodePosition>& vehicleNodes,
                       std::vector<PathNodePosition>& pedNodes) {
  if (bytes.size() < kPathNodeHeaderBytes) return false;
  const uint32_t count = U32At(bytes.data());
  const uint32_t vehicleCount = U32At(bytes.data() + 4);
  if (count == 0 || count > kPathNodeMaxNodes || vehicleCount > count) return false;
  // The cap on count keeps this product at 5600000 or less, so it cannot overflow.
  if (bytes.size() < kPathNodeHeaderBytes + kPathNodeRecordBytes * static_cast<size_t>(count)) return false;

  vehicleNodes.reserve(vehicleNodes.size() + vehicleCount);
  pedNodes.reserve(pedNodes.size() + (count - vehicleCount));
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes.data() + kPathNodeHeaderBytes + kPathNodeRecordBytes * i + kPathNodePositionOffset;
    const PathNodePosition node{EighthsAt(p), EighthsAt(p + 2), EighthsAt(p + 4)};
    (i < vehicleCount ? vehicleNodes : pedNodes).push_back(node);
  }
  return true;
}

}  // namespace qv::network
