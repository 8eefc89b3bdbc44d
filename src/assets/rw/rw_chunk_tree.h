#pragma once
// A RenderWare file's chunk tree: every chunk's place, parent and siblings,
// built once so each rule can look at a chunk and its neighbours.
#include <cstdint>
#include <cstring>
#include <vector>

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

struct RwNode {
  uint32_t type;
  uint32_t version;  // RenderWare version such as 0x36003
  uint64_t at;       // offset of the header
  uint64_t body;     // offset of the body
  uint64_t end;      // one past the body
  int32_t parent;
  int32_t firstChild;
  int32_t next;      // next sibling
};

class RwTree {
 public:
  static constexpr int32_t kNone = -1;

  // Finds the first top-level chunk of `topType` (skipping others, as the
  // reader does) and builds its subtree; refuses chunks outside their parent.
  RwCheckResult Build(const uint8_t* data, uint64_t size, uint32_t topType);

  const RwNode& operator[](int32_t i) const { return nodes_[static_cast<size_t>(i)]; }
  int32_t Count() const { return static_cast<int32_t>(nodes_.size()); }
  const uint8_t* Body(const RwNode& n) const { return data_ + n.body; }
  uint64_t Size(const RwNode& n) const { return n.end - n.body; }

  // The first child of `type` after sibling `after` (or from the start), as
  // the reader's find-by-type meets it.
  int32_t Child(int32_t parent, uint32_t type, int32_t after = kNone) const;
  // Children of `type` after sibling `after`.
  uint32_t CountChildren(int32_t parent, uint32_t type, int32_t after = kNone) const;
  // The struct a container's reader takes: its first struct child.
  int32_t StructOf(int32_t container) const { return Child(container, kRwStruct); }

  // The last clump whose list counts were asked for, so that each of its
  // atomics does not walk its children again.
  mutable int32_t memoClump = kNone;
  mutable uint32_t memoFrames = 0, memoGeometries = 0;
  // The last geometry whose triangles were scanned: the highest corner and material.
  mutable int32_t memoTriangles = kNone;
  mutable uint32_t memoTopCorner = 0, memoTopMaterial = 0;

 private:
  bool Children(int32_t parent, int depth, RwCheckResult* fail);

  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  std::vector<RwNode> nodes_;
};

}  // namespace qv::assets::rw
