#pragma once
// A RenderWare file's chunks as the game's reader meets them: one walk in file
// order, each chunk's rules run while its bytes are in cache. Only the
// containers on the path from the top chunk and their children's headers are
// kept, not a node per chunk.
#include <cstdint>
#include <cstring>

#include "assets/rw/rw_validate.h"

namespace qv::assets::rw {

enum RwChunkType : uint32_t {
  kRwStruct = 0x01,
  kRwString = 0x02,
  kRwExtension = 0x03,
  kRwCamera = 0x05,
  kRwTexture = 0x06,
  kRwMaterial = 0x07,
  kRwMaterialList = 0x08,
  kRwFrameList = 0x0E,
  kRwGeometry = 0x0F,
  kRwClump = 0x10,
  kRwLight = 0x12,
  kRwUnicodeString = 0x13,
  kRwAtomic = 0x14,
  kRwTextureNative = 0x15,
  kRwTexDictionary = 0x16,
  kRwGeometryList = 0x1A,
  kRwCollisionPlugin = 0x0253F2FA,
};

inline uint32_t RwU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint16_t RwU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// RenderWare's packed library id to a version number such as 0x36003.
inline uint32_t RwVersionOf(uint32_t libraryId) {
  if (libraryId & 0xFFFF0000u) return (((libraryId >> 14) & 0x3FF00u) + 0x30000u) | ((libraryId >> 16) & 0x3Fu);
  return libraryId << 8;
}

// One chunk whose header lies inside its parent.
struct RwChunk {
  uint32_t type;
  uint32_t size;       // of the body
  const uint8_t* body;
  uint32_t Version() const { return RwVersionOf(RwU32(body - 4)); }
};

// A geometry's counts and where its struct keeps each array.
struct GeometryView {
  uint32_t format = 0;
  uint32_t triangles = 0, vertices = 0, morphs = 0, sets = 0;
  uint64_t triangleAt = 0;  // the triangle array, within the struct's body
  uint64_t morphAt = 0;     // the first morph target header
  bool native = false;
};

// A container being walked: its chunk, its children in file order (known
// when its own rules run, after its children's), and what its rules and its
// children's rules share, derived once on entry.
struct RwScope {
  static constexpr int32_t kNone = -1;
  static constexpr uint8_t kOtherType = 0xFF;  // a child type no rule looks for
  static uint8_t TypeCode(uint32_t type) { return type < kOtherType ? static_cast<uint8_t>(type) : kOtherType; }

  RwChunk self;
  const uint8_t* types = nullptr;  // the children's type codes in file order
  uint32_t count = 0;
  int32_t structAt = kNone;  // the struct the reader takes: the first one
  uint32_t structs = 0;
  RwChunk structChunk{};
  const RwScope* parent = nullptr;

  // Geometries.
  GeometryView geometry;
  bool geometryRead = false;  // the view is whole: counts not negative, the struct holds them
  mutable int64_t materials = -1;  // what its material list gives it (0 without a usable list), once asked
  // Clumps: the frames and geometries their lists hold (0 without a usable list).
  uint32_t frames = 0, geometries = 0;
  // Geometries: which triangle fields index past their arrays, once scanned.
  mutable int8_t cornerPast = -1, materialPast = -1;

  const RwChunk* Struct() const { return structAt == kNone ? nullptr : &structChunk; }
  // The first child of `type` after child `after` (or from the start), as
  // the reader's find-by-type meets it.
  int32_t Child(uint32_t type, int32_t after = kNone) const {
    const uint8_t code = TypeCode(type);
    for (uint32_t i = static_cast<uint32_t>(after + 1); i < count; ++i)
      if (types[i] == code) return static_cast<int32_t>(i);
    return kNone;
  }
  uint32_t CountChildren(uint32_t type, int32_t after = kNone) const {
    const uint8_t code = TypeCode(type);
    uint32_t n = 0;
    for (uint32_t i = static_cast<uint32_t>(after + 1); i < count; ++i) n += types[i] == code;
    return n;
  }
  // Calls f(child, index) for each child, read again from the container's
  // bytes (every header lies inside it once its children are read).
  template <class F>
  void EachChild(F f) const {
    const uint8_t* p = self.body;
    for (uint32_t i = 0; i < count; ++i) {
      const RwChunk c{RwU32(p), RwU32(p + 4), p + 12};
      f(c, i);
      p = c.body + c.size;
    }
  }
};

// The first child of `type` (after the first struct when `afterStruct`), read
// from the container's bytes, as the reader's find meets it: for what a
// container's children need of it before all its children are read. False
// when there is none or a header before it runs outside the container.
bool PeekChild(const RwChunk& container, uint32_t type, bool afterStruct, RwChunk* out);

// Walks the first top-level chunk of `topType` (skipping others, as the
// reader does), refusing chunks outside their parent, and runs the rules on
// every chunk in file order.
RwCheckResult WalkRwFile(const uint8_t* data, uint64_t size, uint32_t topType);

}  // namespace qv::assets::rw
