#include "assets/rw/rw_validate.h"

#include <algorithm>
#include <cstring>

namespace qv::assets::rw {
namespace {

constexpr uint64_t kHeader = 12;

enum ChunkType : uint32_t {
  kStruct = 0x01,
  kExtension = 0x03,
  kCamera = 0x05,
  kTexture = 0x06,
  kMaterial = 0x07,
  kMaterialList = 0x08,
  kFrameList = 0x0E,
  kGeometry = 0x0F,
  kClump = 0x10,
  kLight = 0x12,
  kAtomic = 0x14,
  kTextureNative = 0x15,
  kTexDictionary = 0x16,
  kGeometryList = 0x1A,
  kCollisionPlugin = 0x0253F2FA,
};

bool IsContainer(uint32_t type) {
  switch (type) {
    case kExtension: case kCamera: case kTexture: case kMaterial: case kMaterialList: case kFrameList:
    case kGeometry: case kClump: case kLight: case kAtomic: case kTextureNative: case kTexDictionary:
    case kGeometryList:
      return true;
    default:
      return false;
  }
}

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// RenderWare's packed library id to a version number such as 0x36003.
uint32_t VersionOf(uint32_t libraryId) {
  if (libraryId & 0xFFFF0000u) return (((libraryId >> 14) & 0x3FF00u) + 0x30000u) | ((libraryId >> 16) & 0x3Fu);
  return libraryId << 8;
}

struct Header {
  uint32_t type;
  uint64_t body;  // offset of the body
  uint64_t end;   // one past the body
  uint32_t version;
};

class Walker {
 public:
  Walker(const uint8_t* d, size_t n) : d_(d), n_(n) {}

  RwCheckResult Top(uint32_t topType) {
    uint64_t pos = 0;
    while (pos + kHeader <= n_) {
      const uint32_t type = U32(d_ + pos);
      const uint64_t end = pos + kHeader + U32(d_ + pos + 4);
      if (type == topType) {
        Header h{type, pos + kHeader, end, VersionOf(U32(d_ + pos + 8))};
        if (end > n_) return Fail(RwCheck::kChunkOutside, pos);
        if (!Node(h, pos, 1)) return result_;
        return {};
      }
      pos = end;  // the reader skips chunks of other types
    }
    return Fail(RwCheck::kNoTopChunk, 0);
  }

 private:
  RwCheckResult Fail(RwCheck c, uint64_t at) {
    result_ = {c, at};
    return result_;
  }
  bool Bad(RwCheck c, uint64_t at) {
    Fail(c, at);
    return false;
  }

  // One chunk: counted, its depth checked, its children walked when it has any.
  bool Node(const Header& h, uint64_t at, int depth) {
    if (depth > kMaxRwDepth) return Bad(RwCheck::kTooDeep, at);
    if (++chunks_ > kMaxRwChunks) return Bad(RwCheck::kTooManyChunks, at);
    if (h.type == kCollisionPlugin) {
      if (ValidateCol(d_ + h.body, static_cast<size_t>(h.end - h.body)) != 0) return Bad(RwCheck::kBadCollision, at);
      return true;
    }
    if (!IsContainer(h.type)) return true;
    return Children(h, at, depth);
  }

  bool Children(const Header& parent, uint64_t parentAt, int depth) {
    uint32_t counts[0x20] = {};  // children by type, for the small standard types
    Header first{};
    uint64_t firstAt = 0;
    bool haveFirst = false;
    uint64_t pos = parent.body;
    while (pos < parent.end) {
      if (parent.end - pos < kHeader) return Bad(RwCheck::kChunkOutside, pos);
      Header h{U32(d_ + pos), pos + kHeader, pos + kHeader + U32(d_ + pos + 4), VersionOf(U32(d_ + pos + 8))};
      if (h.end > parent.end) return Bad(RwCheck::kChunkOutside, pos);
      if (!haveFirst) {
        first = h;
        firstAt = pos;
        haveFirst = true;
      }
      if (h.type < 0x20) ++counts[h.type];
      // Plug-in chunks under an extension are data of their own, never nested RenderWare chunks.
      if (parent.type == kExtension && h.type != kCollisionPlugin) {
        if (++chunks_ > kMaxRwChunks) return Bad(RwCheck::kTooManyChunks, pos);
        if (depth + 1 > kMaxRwDepth) return Bad(RwCheck::kTooDeep, pos);
      } else if (!Node(h, pos, depth + 1)) {
        return false;
      }
      pos = h.end;
    }
    if (haveFirst && first.type == kStruct) return Struct(parent, first, firstAt, counts);
    return true;
  }

  // The counts a parent's leading struct gives its reader's loops and allocations.
  bool Struct(const Header& parent, const Header& s, uint64_t at, const uint32_t* counts) {
    const uint8_t* p = d_ + s.body;
    const uint64_t size = s.end - s.body;
    auto need = [&](uint64_t bytes) { return bytes <= size; };
    switch (parent.type) {
      case kClump: {
        if (!need(4)) return Bad(RwCheck::kStructTooSmall, at);
        const int32_t atomics = static_cast<int32_t>(U32(p));
        int64_t lights = 0, cameras = 0;
        if (need(12)) {
          lights = static_cast<int32_t>(U32(p + 4));
          cameras = static_cast<int32_t>(U32(p + 8));
        }
        if (atomics < 0 || lights < 0 || cameras < 0) return Bad(RwCheck::kBadCount, at);
        if (static_cast<uint32_t>(atomics) > counts[kAtomic]) return Bad(RwCheck::kCountPastChildren, at);
        // Each light and camera is read as two chunks.
        if (static_cast<uint64_t>(lights + cameras) * 2 * kHeader > parent.end - parent.body)
          return Bad(RwCheck::kCountPastChildren, at);
        return true;
      }
      case kFrameList: {
        if (!need(4)) return Bad(RwCheck::kStructTooSmall, at);
        const uint64_t frames = U32(p);
        if (!need(4 + frames * 56)) return Bad(RwCheck::kStructTooSmall, at);
        if (frames > counts[kExtension]) return Bad(RwCheck::kCountPastChildren, at);
        return true;
      }
      case kGeometryList: {
        if (!need(4)) return Bad(RwCheck::kStructTooSmall, at);
        if (U32(p) > counts[kGeometry]) return Bad(RwCheck::kCountPastChildren, at);
        return true;
      }
      case kGeometry:
        return Geometry(s, at);
      case kMaterialList: {
        if (!need(4)) return Bad(RwCheck::kStructTooSmall, at);
        const uint64_t n = U32(p);
        if (!need(4 + 4 * n)) return Bad(RwCheck::kStructTooSmall, at);
        uint64_t unique = 0;
        for (uint64_t i = 0; i < n; ++i) {
          const int32_t index = static_cast<int32_t>(U32(p + 4 + 4 * i));
          if (index == -1) {
            ++unique;
          } else if (index < 0 || static_cast<uint64_t>(index) >= i) {
            return Bad(RwCheck::kBadCount, at);
          }
        }
        if (unique > counts[kMaterial]) return Bad(RwCheck::kCountPastChildren, at);
        return true;
      }
      case kMaterial: {
        if (need(16) && U32(p + 12) != 0 && counts[kTexture] == 0) return Bad(RwCheck::kCountPastChildren, at);
        return true;
      }
      case kTexDictionary: {
        if (!need(4)) return Bad(RwCheck::kStructTooSmall, at);
        if (U16(p) > counts[kTextureNative]) return Bad(RwCheck::kCountPastChildren, at);
        return true;
      }
      case kTextureNative:
        return TextureNative(s, at);
      default:
        return true;
    }
  }

  bool Geometry(const Header& s, uint64_t at) {
    const uint8_t* p = d_ + s.body;
    const uint64_t size = s.end - s.body;
    if (size < 16) return Bad(RwCheck::kStructTooSmall, at);
    const uint32_t format = U32(p);
    const int32_t tris = static_cast<int32_t>(U32(p + 4));
    const int32_t verts = static_cast<int32_t>(U32(p + 8));
    const int32_t morphs = static_cast<int32_t>(U32(p + 12));
    if (tris < 0 || verts < 0 || morphs < 0) return Bad(RwCheck::kBadCount, at);
    uint64_t pos = 16;
    if (s.version < 0x34000) pos += 12;  // surface properties
    const uint64_t v = static_cast<uint64_t>(verts);
    if ((format & 0x01000000u) == 0) {  // not native: the data is here
      if (format & 0x08u) pos += 4 * v;  // prelit colours
      uint64_t sets = (format >> 16) & 0xFFu;
      if (sets == 0) sets = (format & 0x80u) ? 2 : (format & 0x04u) ? 1 : 0;
      pos += sets * 8 * v;
      pos += 8 * static_cast<uint64_t>(tris);
    }
    for (int32_t m = 0; m < morphs; ++m) {
      if (pos + 24 > size) return Bad(RwCheck::kStructTooSmall, at);
      const uint32_t hasVertices = U32(p + pos + 16);
      const uint32_t hasNormals = U32(p + pos + 20);
      pos += 24;
      if (hasVertices) pos += 12 * v;
      if (hasNormals) pos += 12 * v;
      if (pos > size) return Bad(RwCheck::kStructTooSmall, at);
    }
    if (pos > size) return Bad(RwCheck::kStructTooSmall, at);
    return true;
  }

  bool TextureNative(const Header& s, uint64_t at) {
    const uint8_t* p = d_ + s.body;
    const uint64_t size = s.end - s.body;
    if (size < 4) return Bad(RwCheck::kStructTooSmall, at);
    const uint32_t platform = U32(p);
    if (platform != 8 && platform != 9) return true;  // the PC reader refuses other platforms itself
    if (size < 88) return Bad(RwCheck::kStructTooSmall, at);
    const uint32_t rasterFormat = U32(p + 72);
    const uint32_t levels = p[85];
    uint64_t pos = 88;
    if (rasterFormat & 0x2000u) pos += 256 * 4;  // 8-bit palette
    else if (rasterFormat & 0x4000u) pos += 32 * 4;  // 4-bit palette, stored with 32 entries
    for (uint32_t i = 0; i < levels; ++i) {
      if (pos + 4 > size) return Bad(RwCheck::kStructTooSmall, at);
      pos += 4 + static_cast<uint64_t>(U32(p + pos));
      if (pos > size) return Bad(RwCheck::kStructTooSmall, at);
    }
    return true;
  }

  const uint8_t* d_;
  uint64_t n_;
  uint32_t chunks_ = 0;
  RwCheckResult result_;
};

// Collision bodies.
constexpr uint64_t kColHeader = 32;  // magic, size, name and model id
constexpr uint64_t kColV2Header = 76, kColV3Header = 88;
// Offsets of version 2 and 3 bodies count from the byte after the magic.
constexpr uint64_t kColOffsetBias = 4;
constexpr uint64_t kSphere = 20, kBox = 28, kLineV2 = 32, kVertexV2 = 6, kFaceV2 = 8;
constexpr uint64_t kLineV1 = 24, kVertexV1 = 12, kFaceV1 = 16;

int ColV1(const uint8_t* b, uint64_t len) {
  uint64_t pos = 40;  // bounds
  auto count = [&](uint64_t* n) {
    if (pos + 4 > len) return false;
    *n = U32(b + pos);
    pos += 4;
    return true;
  };
  uint64_t spheres, lines, boxes, verts, faces;
  if (!count(&spheres)) return kColBodyOutside;
  pos += spheres * kSphere;
  if (!count(&lines)) return kColBodyOutside;
  pos += lines * kLineV1;
  if (!count(&boxes)) return kColBodyOutside;
  pos += boxes * kBox;
  if (!count(&verts)) return kColBodyOutside;
  pos += verts * kVertexV1;
  if (!count(&faces)) return kColBodyOutside;
  const uint64_t faceAt = pos;
  if (pos + faces * kFaceV1 > len) return kColBodyOutside;
  for (uint64_t i = 0; i < faces; ++i) {
    const uint8_t* f = b + faceAt + i * kFaceV1;
    if (U32(f) >= verts || U32(f + 4) >= verts || U32(f + 8) >= verts) return kColBodyOutside;
  }
  return 0;
}

struct Section {
  uint64_t start;  // within the body
  uint64_t count;
  uint64_t item;
};

int ColV23(const uint8_t* b, uint64_t len, bool v3) {
  const uint64_t header = v3 ? kColV3Header : kColV2Header;
  // An offset value v is the body's byte v + bias - kColHeader.
  auto at = [](uint32_t v) -> int64_t { return static_cast<int64_t>(v) + kColOffsetBias - kColHeader; };
  Section s[7] = {
      {0, U16(b + 40), kSphere}, {0, U16(b + 42), kBox}, {0, b[46], kLineV2}, {0, 0, kVertexV2},
      {0, U16(b + 44), kFaceV2}, {0, 0, kVertexV2}, {0, 0, kFaceV2}};
  const uint32_t offs[7] = {U32(b + 52), U32(b + 56), U32(b + 60), U32(b + 64), U32(b + 68),
                            v3 ? U32(b + 80) : 0u, v3 ? U32(b + 84) : 0u};
  if (v3) s[6].count = U32(b + 76);
  for (int i = 0; i < 7; ++i) {
    const int64_t start = at(offs[i]);
    s[i].start = start < 0 ? UINT64_MAX : static_cast<uint64_t>(start);
    if (s[i].count == 0) continue;
    if (s[i].start < header || s[i].start > len || s[i].count * s[i].item > len - s[i].start) return kColBodyOutside;
  }
  // A vertex section runs to the next section that starts after it, or to the body's end.
  auto vertexEnd = [&](int v) {
    uint64_t end = len;
    for (int i = 0; i < 7; ++i) {
      const uint64_t st = at(offs[i]) < 0 ? UINT64_MAX : static_cast<uint64_t>(at(offs[i]));
      if (i != v && st > s[v].start && st < end && (s[i].count != 0 || i == 3 || i == 5)) end = st;
    }
    return end;
  };
  for (const auto& [faces, verts] : {std::pair{4, 3}, std::pair{6, 5}}) {
    if (s[faces].count == 0) continue;
    const int64_t vstart = at(offs[verts]);
    if (vstart < static_cast<int64_t>(header) || static_cast<uint64_t>(vstart) > len) return kColBodyOutside;
    s[verts].start = static_cast<uint64_t>(vstart);
    const uint64_t room = vertexEnd(verts) - s[verts].start;
    for (uint64_t i = 0; i < s[faces].count; ++i) {
      const uint8_t* f = b + s[faces].start + i * kFaceV2;
      const uint64_t top = std::max({U16(f), U16(f + 2), U16(f + 4)});
      if ((top + 1) * kVertexV2 > room) return kColBodyOutside;
    }
  }
  return 0;
}

}  // namespace

const char* RwCheckName(RwCheck check) {
  switch (check) {
    case RwCheck::kOk: return "ok";
    case RwCheck::kNoTopChunk: return "no top chunk";
    case RwCheck::kChunkOutside: return "chunk outside its parent";
    case RwCheck::kTooDeep: return "nested too deep";
    case RwCheck::kTooManyChunks: return "too many chunks";
    case RwCheck::kStructTooSmall: return "struct smaller than its counts";
    case RwCheck::kCountPastChildren: return "count past the chunks present";
    case RwCheck::kBadCount: return "bad count or index";
    case RwCheck::kBadCollision: return "bad embedded collision";
  }
  return "?";
}

RwCheckResult ValidateRwChunks(const uint8_t* data, size_t size, uint32_t topType) {
  if (data == nullptr) size = 0;
  return Walker(data, size).Top(topType);
}

int ValidateCol(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 48) return -2;
  if (std::memcmp(data, "COL", 3) != 0) return -3;
  const uint64_t declared = U32(data + 4);
  if (declared < 24 || declared + 8 > size) return -4;
  const uint64_t body = declared - 24;
  switch (data[3]) {
    case 'L':
      return ColV1(data + kColHeader, body);
    case '2':
      if (body < kColV2Header) return -5;
      return ColV23(data + kColHeader, body, false);
    case '3':
      if (body < kColV3Header) return -5;
      return ColV23(data + kColHeader, body, true);
    default:
      return -7;
  }
}

}  // namespace qv::assets::rw
