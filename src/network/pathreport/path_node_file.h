#pragma once
// The game's path files (data\paths\NODES<n>.DAT), read as plain bytes: a
// 20-byte header whose first two words are the node count N and the vehicle
// node count V, then N records of 28 bytes holding the position as three
// signed 16-bit values in eighths of a unit. The first V records are vehicle
// nodes, the rest pedestrian nodes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::network {

struct PathNodePosition {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

inline constexpr size_t kPathNodeHeaderBytes = 20;
inline constexpr size_t kPathNodeRecordBytes = 28;
inline constexpr size_t kPathNodePositionOffset = 8;  // x, y, z as i16 within a record
inline constexpr uint32_t kPathNodeMaxNodes = 200000;
// The longest file that can be accepted; nothing past it is ever read.
inline constexpr size_t kPathNodeFileMaxBytes = kPathNodeHeaderBytes + kPathNodeRecordBytes * kPathNodeMaxNodes;

// Appends the file's nodes in file order. False (nothing appended) when the
// header is short, N is 0 or above the maximum, V > N, or the records are cut.
bool ParsePathNodeFile(std::span<const uint8_t> bytes, std::vector<PathNodePosition>& vehicleNodes,
                       std::vector<PathNodePosition>& pedNodes);

}  // namespace qv::network
