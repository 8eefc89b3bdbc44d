#include "assets/rw/rw_chunk_tree.h"

#include <algorithm>

namespace qv::assets::rw {
namespace {

constexpr uint64_t kHeader = 12;

bool IsContainer(uint32_t type) {
  switch (type) {
    case kRwExtension: case kRwCamera: case kRwTexture: case kRwMaterial: case kRwMaterialList:
    case kRwFrameList: case kRwGeometry: case kRwClump: case kRwLight: case kRwAtomic:
    case kRwTextureNative: case kRwTexDictionary: case kRwGeometryList:
      return true;
    default:
      return false;
  }
}

// RenderWare's packed library id to a version number such as 0x36003.
uint32_t VersionOf(uint32_t libraryId) {
  if (libraryId & 0xFFFF0000u) return (((libraryId >> 14) & 0x3FF00u) + 0x30000u) | ((libraryId >> 16) & 0x3Fu);
  return libraryId << 8;
}

}  // namespace

RwCheckResult RwTree::Build(const uint8_t* data, uint64_t size, uint32_t topType) {
  data_ = data;
  size_ = size;
  nodes_.clear();
  memoClump = kNone;
  memoTriangles = kNone;
  uint64_t pos = 0;
  while (pos < size_ && size_ - pos >= kHeader) {
    const uint32_t type = RwU32(data_ + pos);
    const uint64_t end = pos + kHeader + RwU32(data_ + pos + 4);
    if (type != topType) {  // the reader skips chunks of other types
      pos = end;
      continue;
    }
    if (end > size_) return {RwCheck::kChunkOutside, pos, "chunk inside its parent"};
    // Room for a chunk per 64 bytes: a model of many small geometries has one
    // per 100 or so, and regrowing a large tree copied it over and over (an
    // eighth of the whole check). Pages never filled cost nothing.
    nodes_.reserve(static_cast<size_t>(std::min<uint64_t>((end - pos) / 64 + 64, kMaxRwChunks)));
    nodes_.push_back({type, VersionOf(RwU32(data_ + pos + 8)), pos, pos + kHeader, end, kNone, kNone, kNone});
    RwCheckResult fail;
    if (!Children(0, 1, &fail)) return fail;
    return {};
  }
  return {RwCheck::kNoTopChunk, 0, "top chunk present"};
}

bool RwTree::Children(int32_t parent, int depth, RwCheckResult* fail) {
  const RwNode p = nodes_[static_cast<size_t>(parent)];
  if (!IsContainer(p.type)) return true;
  if (depth + 1 > kMaxRwDepth && p.end > p.body) {
    *fail = {RwCheck::kTooDeep, p.at, "nesting depth"};
    return false;
  }
  // Plug-in chunks under an extension are data of their own, never nested RenderWare chunks.
  const bool leaves = p.type == kRwExtension;
  int32_t last = kNone;
  uint64_t pos = p.body;
  while (pos < p.end) {
    if (p.end - pos < kHeader) {
      *fail = {RwCheck::kChunkOutside, pos, "chunk inside its parent"};
      return false;
    }
    const uint64_t end = pos + kHeader + RwU32(data_ + pos + 4);
    if (end > p.end) {
      *fail = {RwCheck::kChunkOutside, pos, "chunk inside its parent"};
      return false;
    }
    if (nodes_.size() >= kMaxRwChunks) {
      *fail = {RwCheck::kTooManyChunks, pos, "chunk count"};
      return false;
    }
    const int32_t self = static_cast<int32_t>(nodes_.size());
    nodes_.push_back({RwU32(data_ + pos), VersionOf(RwU32(data_ + pos + 8)), pos, pos + kHeader, end, parent, kNone,
                      kNone});
    if (last == kNone) {
      nodes_[static_cast<size_t>(parent)].firstChild = self;
    } else {
      nodes_[static_cast<size_t>(last)].next = self;
    }
    last = self;
    if (!leaves && !Children(self, depth + 1, fail)) return false;
    pos = end;
  }
  return true;
}

int32_t RwTree::Child(int32_t parent, uint32_t type, int32_t after) const {
  int32_t c = after == kNone ? nodes_[static_cast<size_t>(parent)].firstChild : nodes_[static_cast<size_t>(after)].next;
  for (; c != kNone; c = nodes_[static_cast<size_t>(c)].next)
    if (nodes_[static_cast<size_t>(c)].type == type) return c;
  return kNone;
}

uint32_t RwTree::CountChildren(int32_t parent, uint32_t type, int32_t after) const {
  uint32_t n = 0;
  int32_t c = after == kNone ? nodes_[static_cast<size_t>(parent)].firstChild : nodes_[static_cast<size_t>(after)].next;
  for (; c != kNone; c = nodes_[static_cast<size_t>(c)].next) n += nodes_[static_cast<size_t>(c)].type == type;
  return n;
}

}  // namespace qv::assets::rw
