#pragma once
// Synthetic DFF, TXD and COL files for tests: RenderWare chunk trees built as
// values and written out, and collision archive entries of each version.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::test::rwfile {

inline constexpr uint32_t kLibraryId = 0x1803FFFF;  // RenderWare 3.6.0.3

struct Chunk {
  uint32_t type = 0;
  std::vector<uint8_t> data;  // the chunk's own bytes (a struct's body)
  std::vector<Chunk> children;
  // When set, written as the size field instead of the real size.
  bool sizeOverride = false;
  uint32_t size = 0;
};

std::vector<uint8_t> Write(const Chunk& chunk);
Chunk Struct(std::vector<uint8_t> bytes);
void PutU32(std::vector<uint8_t>& out, uint32_t v);
void PutU16(std::vector<uint8_t>& out, uint16_t v);

struct DffShape {
  int32_t atomics = 1;
  int32_t atomicChunks = -1;  // -1: as many as `atomics`
  uint32_t frames = 2;
  int32_t triangles = 4;
  int32_t vertices = 6;
  uint32_t geometryFlags = 0x00010000 | 0x04 | 0x02;  // one texture set, textured, positions
  uint32_t frameBytesMissing = 0;  // bytes the frame list struct lacks for its count
};
Chunk Dff(const DffShape& shape = {});

struct TxdShape {
  uint16_t textures = 1;
  uint16_t textureChunks = 0xFFFF;  // 0xFFFF: as many as `textures`
  uint8_t levels = 1;
  uint32_t levelBytes = 0;                   // 0: each level's real size (4x4 pixels of 8888, halved per level)
  uint32_t declaredLevelBytes = 0xFFFFFFFF;  // 0xFFFFFFFF: the real size
};
Chunk Txd(const TxdShape& shape = {});

// A collision archive entry: version 'L', '2' or '3', with `vertices` vertices
// and triangles whose corners are taken from `faces`.
struct ColShape {
  char version = '3';
  uint32_t vertices = 4;
  std::vector<uint16_t> faces = {0, 1, 2, 1, 2, 3};  // three corners per triangle
  uint8_t surface = 0;                               // every face's surface id
  // Versions 2 and 3: face groups (first, last face) written before the faces.
  bool faceGroups = false;
  std::vector<std::pair<uint16_t, uint16_t>> groups;
  // Versions 2 and 3: bytes of triangle planes written after the faces, and
  // the offset written for them (0xFFFFFFFF: where they were written).
  uint32_t planeBytes = 0;
  uint32_t planeOffset = 0xFFFFFFFF;
};
std::vector<uint8_t> Col(const ColShape& shape = {});

}  // namespace qv::test::rwfile
