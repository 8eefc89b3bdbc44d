// Collision files: the header statuses InstallCollision gives, and the body
// rules the game's collision loaders rely on without checking.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "assets/rw/record_scan.h"
#include "assets/rw/rw_chunk_tree.h"
#include "assets/rw/rw_validate.h"

namespace qv::assets::rw {
namespace {

constexpr uint64_t kColHeader = 32;  // magic, size, name and model id
constexpr uint64_t kColV2Header = 76, kColV3Header = 88;
// Offsets of version 2 and 3 bodies count from the byte after the magic.
constexpr uint64_t kColOffsetBias = 4;
constexpr uint64_t kSphere = 20, kBox = 28, kLineV2 = 32, kVertexV2 = 6, kFaceV2 = 8;
constexpr uint64_t kLineV1 = 24, kVertexV1 = 12, kFaceV1 = 16;
constexpr uint64_t kSphereSurface = 16, kBoxSurface = 24, kFaceV1Surface = 12, kFaceV2Surface = 6;
constexpr uint64_t kFaceGroup = 28;  // bounds and the first and last face
constexpr uint64_t kTrianglePlane = 10;
constexpr uint32_t kHasFaceGroups = 0x08;
constexpr uint64_t kMax16 = 0xFFFF, kMaxLines = 0xFF;

constexpr RwRuleInfo kColRules[] = {
    {"col sections", RwCheck::kBadCollision, "counts and offsets place every section inside the body"},
    {"col1 counts", RwCheck::kBadCollision, "the game keeps sphere, box, vertex and face counts in 16 bits, lines in 8"},
    {"face vertex index", RwCheck::kBadCollision, "corners index the vertex section"},
    {"surface id", RwCheck::kBadCollision, "surface ids index the game's surface table"},
    {"face groups", RwCheck::kBadCollision, "the group count and records sit before the faces and name faces"},
    {"triangle planes", RwCheck::kBadCollision, "a non-zero offset becomes a pointer to one plane per face"},
};

struct Fail {
  const char** rule;
  int operator()(int row) const {
    if (rule) *rule = kColRules[row].name;
    return kColBodyOutside;
  }
};
enum Row { kSections, kCol1Counts, kFaceIndex, kSurface, kGroups, kPlanes };

// Takes the section's offset, not a pointer: an empty section's offset is never
// checked, and forming a pointer from it would already be undefined.
bool Surfaces(const uint8_t* b, uint64_t start, uint64_t count, uint64_t record, uint64_t surfaceAt) {
  for (uint64_t i = 0; i < count; ++i)
    if (b[start + i * record + surfaceAt] >= kColSurfaceTypes) return false;
  return true;
}

int ColV1(const uint8_t* b, uint64_t len, Fail fail) {
  uint64_t pos = 40;  // bounds
  uint64_t n[5];      // spheres, lines, boxes, vertices, faces
  uint64_t at[5];
  const uint64_t record[5] = {kSphere, kLineV1, kBox, kVertexV1, kFaceV1};
  for (int i = 0; i < 5; ++i) {
    if (len - pos < 4) return fail(kSections);
    n[i] = RwU32(b + pos);
    pos += 4;
    at[i] = pos;
    if ((len - pos) / record[i] < n[i]) return fail(kSections);
    pos += n[i] * record[i];
  }
  if (n[0] > kMax16 || n[1] > kMaxLines || n[2] > kMax16 || n[3] > kMax16 || n[4] > kMax16) return fail(kCol1Counts);
  for (uint64_t i = 0; i < n[4]; ++i) {
    const uint8_t* f = b + at[4] + i * kFaceV1;
    if (RwU32(f) >= n[3] || RwU32(f + 4) >= n[3] || RwU32(f + 8) >= n[3]) return fail(kFaceIndex);
  }
  if (!Surfaces(b, at[0], n[0], kSphere, kSphereSurface) || !Surfaces(b, at[2], n[2], kBox, kBoxSurface) ||
      !Surfaces(b, at[4], n[4], kFaceV1, kFaceV1Surface))
    return fail(kSurface);
  return 0;
}

struct Section {
  uint64_t start;  // within the body; UINT64_MAX when the offset points before it
  uint64_t count;
  uint64_t item;
};

int ColV23(const uint8_t* b, uint64_t len, bool v3, Fail fail) {
  const uint64_t header = v3 ? kColV3Header : kColV2Header;
  // An offset value v is the body's byte v + bias - kColHeader.
  auto bodyAt = [](uint32_t v) -> uint64_t {
    const int64_t at = static_cast<int64_t>(v) + static_cast<int64_t>(kColOffsetBias) - static_cast<int64_t>(kColHeader);
    return at < 0 ? UINT64_MAX : static_cast<uint64_t>(at);
  };
  enum { kSpheres, kBoxes, kLines, kVerts, kFaces, kShadowVerts, kShadowFaces };
  Section s[7] = {{0, RwU16(b + 40), kSphere}, {0, RwU16(b + 42), kBox},      {0, b[46], kLineV2},
                  {0, 0, kVertexV2},           {0, RwU16(b + 44), kFaceV2},   {0, 0, kVertexV2},
                  {0, 0, kFaceV2}};
  const uint32_t offs[7] = {RwU32(b + 52), RwU32(b + 56), RwU32(b + 60), RwU32(b + 64), RwU32(b + 68),
                            v3 ? RwU32(b + 80) : 0u, v3 ? RwU32(b + 84) : 0u};
  if (v3) s[kShadowFaces].count = RwU32(b + 76);
  for (int i = 0; i < 7; ++i) {
    s[i].start = bodyAt(offs[i]);
    if (s[i].count == 0) continue;
    if (s[i].start < header || s[i].start > len || (len - s[i].start) / s[i].item < s[i].count)
      return fail(kSections);
  }
  // A vertex section runs to the next section that starts after it, or to the body's end.
  auto vertexEnd = [&](int v) {
    uint64_t end = len;
    for (int i = 0; i < 7; ++i) {
      const uint64_t st = bodyAt(offs[i]);
      if (i != v && st > s[v].start && st < end && (s[i].count != 0 || i == kVerts || i == kShadowVerts)) end = st;
    }
    return end;
  };
  // One read of each face section for both of its rules: corners against
  // the whole vertices before the next section, surfaces against the table.
  bool surfacePast = false;
  for (const auto& [faces, verts] : {std::pair{kFaces, kVerts}, std::pair{kShadowFaces, kShadowVerts}}) {
    if (s[faces].count == 0) continue;
    s[verts].start = bodyAt(offs[verts]);
    if (s[verts].start < header || s[verts].start > len) return fail(kSections);
    const uint64_t room = (vertexEnd(verts) - s[verts].start) / kVertexV2;
    if (room == 0) return fail(kFaceIndex);
    const uint16_t corner = room > kMax16 ? 0xFFFF : static_cast<uint16_t>(room - 1);
    static_assert(kFaceV2Surface == 6, "the surface is the low byte of the fourth field");
    const uint16_t keep[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0x00FF};
    const uint16_t top[4] = {corner, corner, corner, kColSurfaceTypes - 1};
    const uint32_t past = RecordFieldsAbove(b + s[faces].start, s[faces].count, keep, top);
    if (past & 0b0111) return fail(kFaceIndex);
    surfacePast |= (past & 0b1000) != 0;
  }
  if (surfacePast || !Surfaces(b, s[kSpheres].start, s[kSpheres].count, kSphere, kSphereSurface) ||
      !Surfaces(b, s[kBoxes].start, s[kBoxes].count, kBox, kBoxSurface))
    return fail(kSurface);
  if (RwU32(b + 48) & kHasFaceGroups) {
    // The loader reads the group count just before the faces and the groups before that.
    const uint64_t faces = s[kFaces].start;
    if (s[kFaces].count == 0 || faces < header + 4) return fail(kGroups);
    const uint64_t groups = RwU32(b + faces - 4);
    if ((faces - 4 - header) / kFaceGroup < groups) return fail(kGroups);
    const uint8_t* g = b + faces - 4 - groups * kFaceGroup;
    for (uint64_t i = 0; i < groups; ++i, g += kFaceGroup) {
      const uint16_t first = RwU16(g + 24), last = RwU16(g + 26);
      if (first > last || last >= s[kFaces].count) return fail(kGroups);
    }
  }
  if (const uint32_t planes = RwU32(b + 72); planes != 0) {
    const uint64_t at = bodyAt(planes);
    if (at < header || at > len || (len - at) / kTrianglePlane < s[kFaces].count) return fail(kPlanes);
  }
  return 0;
}

}  // namespace

std::span<const RwRuleInfo> ColRuleTable() { return kColRules; }

int ValidateCol(const uint8_t* data, size_t size, const char** rule) {
  if (rule) *rule = "";
  if (data == nullptr || size < 48) return -2;
  if (std::memcmp(data, "COL", 3) != 0) return -3;
  const uint64_t declared = RwU32(data + 4);
  if (declared < 24 || declared + 8 > size) return -4;
  const uint64_t body = declared - 24;
  const Fail fail{rule};
  switch (data[3]) {
    case 'L':
      if (body < 40) return fail(kSections);
      return ColV1(data + kColHeader, body, fail);
    case '2':
      if (body < kColV2Header) return -5;
      return ColV23(data + kColHeader, body, false, fail);
    case '3':
      if (body < kColV3Header) return -5;
      return ColV23(data + kColHeader, body, true, fail);
    default:
      return -7;
  }
}

}  // namespace qv::assets::rw
