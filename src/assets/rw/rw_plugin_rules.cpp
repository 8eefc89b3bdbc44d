// Plug-in data inside extensions: only the plug-ins the game reads in model
// and dictionary files are let through, each parsed as its reader parses it.
#include <algorithm>

#include "assets/rw/rw_rules.h"

namespace qv::assets::rw {
namespace {


// Plug-in ids, the container whose extension carries them, and the fixed
// number of bytes their reader takes (0: parsed by a rule of its own).
struct Plugin {
  uint32_t id;
  uint32_t owner;
  uint32_t fixedBytes;
};
constexpr Plugin kPlugins[] = {
    {0x0253F2FE, kRwFrameList, 0},   // frame name
    {0x011E, kRwFrameList, 0},       // animation hierarchy
    {0x050E, kRwGeometry, 0},        // bin mesh
    {0x0116, kRwGeometry, 0},        // skin
    {0x0253F2F9, kRwGeometry, 0},    // night vertex colours
    {0x0253F2F8, kRwGeometry, 0},    // 2d effects
    {0x0253F2FD, kRwGeometry, 0},    // breakable
    {0x0105, kRwGeometry, 4},        // morph
    {0x0120, kRwMaterial, 0},        // material effects
    {0x0135, kRwMaterial, 0},        // UV animation
    {0x0253F2F6, kRwMaterial, 0},    // specular material
    {0x0253F2FC, kRwMaterial, 24},   // reflection material
    {0x0120, kRwAtomic, 4},          // material effects switch
    {0x001F, kRwAtomic, 8},          // right to render
    {0x0253F2F3, kRwAtomic, 4},      // pipeline set
    {0x0110, kRwTexture, 4},         // sky mipmap
    {0x0127, kRwTexture, 4},         // anisotropy
    {0x0253F2FA, kRwClump, 0},       // embedded collision
};

uint32_t Owner(const RwScope& ext) { return ext.parent == nullptr ? 0 : ext.parent->self.type; }

const Plugin* Find(uint32_t id, uint32_t owner) {
  for (const Plugin& p : kPlugins)
    if (p.id == id && p.owner == owner) return &p;
  return nullptr;
}

// The geometry whose extension holds a plug-in, when its view is whole.
const RwScope* OwnerGeometry(const RwScope& ext) {
  const RwScope* g = ext.parent;
  return g != nullptr && g->self.type == kRwGeometry && g->geometryRead ? g : nullptr;
}

// A bounded little-endian reader over one plug-in's bytes.
struct Cursor {
  const uint8_t* p;
  uint64_t size;
  uint64_t pos = 0;
  bool Has(uint64_t n) const { return size - pos >= n; }
  bool U32(uint32_t* v) {
    if (!Has(4)) return false;
    *v = RwU32(p + pos);
    pos += 4;
    return true;
  }
  bool Skip(uint64_t n) {
    if (!Has(n)) return false;
    pos += n;
    return true;
  }
  const uint8_t* Here() const { return p + pos; }
};

Cursor Bytes(const RwChunk& p) { return Cursor{p.body, p.size}; }

}  // namespace

bool PluginListed(const RwChunk& p, const RwScope& ext) { return Find(p.type, Owner(ext)) != nullptr; }

bool FixedSizePlugin(const RwChunk& p, const RwScope& ext) {
  const Plugin* listed = Find(p.type, Owner(ext));
  return listed == nullptr || listed->fixedBytes == 0 || p.size >= listed->fixedBytes;
}

bool FrameNamePlugin(const RwChunk& p, const RwScope&) { return p.size <= kMaxFrameNameLength; }

bool HAnimPlugin(const RwChunk& p, const RwScope&) {
  Cursor c = Bytes(p);
  uint32_t version, id, nodes, flags, keySize;
  if (!c.U32(&version) || !c.U32(&id) || !c.U32(&nodes)) return false;
  if (nodes == 0) return c.pos == c.size;
  if (!c.U32(&flags) || !c.U32(&keySize) || c.size - c.pos != 12 * uint64_t{nodes}) return false;
  for (uint32_t i = 0; i < nodes; ++i) {
    const uint32_t index = RwU32(c.Here() + 12 * uint64_t{i} + 4);
    if (index >= nodes) return false;
  }
  return true;
}

bool BinMeshPlugin(const RwChunk& p, const RwScope& ext) {
  const RwScope* geometry = OwnerGeometry(ext);
  if (geometry == nullptr) return false;
  const GeometryView& g = geometry->geometry;
  const uint32_t materials = GeometryMaterials(*geometry);
  Cursor c = Bytes(p);
  uint32_t flags, meshes, total;
  if (!c.U32(&flags) || !c.U32(&meshes) || !c.U32(&total) || flags > 1) return false;
  uint64_t sum = 0;
  for (uint32_t m = 0; m < meshes; ++m) {
    uint32_t count, material;
    if (!c.U32(&count) || !c.U32(&material) || material >= materials) return false;
    if (!c.Has(4 * uint64_t{count})) return false;
    const uint8_t* q = c.Here();
    uint32_t top = 0;
    for (uint32_t i = 0; i < count; ++i) top = std::max(top, RwU32(q + 4 * i));
    if (count != 0 && top >= g.vertices) return false;
    c.pos += 4 * uint64_t{count};
    sum += count;
  }
  // The reader sizes one index array from the total and fills it mesh by mesh.
  return sum == total && c.pos == c.size;
}

bool SkinPlugin(const RwChunk& p, const RwScope& ext) {
  const RwScope* geometry = OwnerGeometry(ext);
  if (geometry == nullptr) return false;
  const GeometryView& g = geometry->geometry;
  Cursor c = Bytes(p);
  if (!c.Has(4)) return false;
  const uint32_t bones = c.p[0], used = c.p[1];
  c.pos = 4;
  if (bones == 0 || !c.Has(used)) return false;
  for (uint32_t i = 0; i < used; ++i)
    if (c.p[c.pos + i] >= bones) return false;
  c.pos += used;
  const uint64_t v = g.vertices;
  if (!c.Has(4 * v)) return false;
  const uint8_t* indexes = c.Here();
  for (uint64_t i = 0; i < 4 * v; ++i)
    if (indexes[i] >= bones) return false;
  c.pos += 4 * v;
  // Weights, then one inverse matrix per bone (each with a marker word when no used-bone list is given).
  if (!c.Skip(16 * v) || !c.Skip(uint64_t{bones} * (used == 0 ? 68 : 64))) return false;
  if (c.pos == c.size) return true;
  uint32_t limit, meshes, runs;
  if (!c.U32(&limit) || !c.U32(&meshes) || !c.U32(&runs)) return false;
  if (meshes == 0) return c.pos == c.size;
  return c.size - c.pos == uint64_t{bones} + 2 * (uint64_t{meshes} + runs);
}

bool NightColoursPlugin(const RwChunk& p, const RwScope& ext) {
  const RwScope* geometry = OwnerGeometry(ext);
  if (geometry == nullptr) return false;
  const GeometryView& g = geometry->geometry;
  Cursor c = Bytes(p);
  uint32_t has;
  if (!c.U32(&has)) return false;
  return has == 0 || c.size - c.pos >= 4 * uint64_t{g.vertices};
}

bool EffectsPlugin2d(const RwChunk& p, const RwScope&) {
  // Bytes each effect type's record needs; names are 24-byte fields.
  struct Kind {
    uint32_t bytes;
    int32_t nameAt[2];
  };
  static constexpr Kind kKinds[] = {
      {76, {25, 49}},  // light: corona and shadow texture names
      {24, {0, -1}},   // particle: effect name
      {0, {-1, -1}},   // unused
      {56, {-1, -1}},  // ped attractor
      {0, {-1, -1}},   // sun glare
      {0, {-1, -1}},   // unused
      {60, {-1, -1}},  // entry and exit
      {88, {-1, -1}},  // street sign
      {4, {-1, -1}},   // trigger point
      {12, {-1, -1}},  // cover point
      {40, {-1, -1}},  // escalator
  };
  Cursor c = Bytes(p);
  uint32_t count;
  if (!c.U32(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type, bytes;
    if (!c.Skip(12) || !c.U32(&type) || !c.U32(&bytes) || !c.Has(bytes)) return false;
    if (type >= std::size(kKinds) || bytes < kKinds[type].bytes) return false;
    for (const int32_t at : kKinds[type].nameAt)
      if (at >= 0 && !Terminated(c.Here() + at, 24)) return false;
    c.pos += bytes;
  }
  return c.pos == c.size;
}

bool BreakablePlugin(const RwChunk& p, const RwScope&) {
  Cursor c = Bytes(p);
  uint32_t present;
  if (!c.U32(&present)) return false;
  if (present == 0) return true;
  constexpr uint64_t kHead = 52;  // rule, counts and the pointers the game fills in
  if (!c.Has(kHead)) return false;
  const uint8_t* h = c.Here();
  const uint64_t verts = RwU16(h + 4), tris = RwU16(h + 20), mats = RwU16(h + 32);
  c.pos += kHead;
  // Positions, texture coordinates and colours per vertex; corners and a material per triangle;
  // texture and mask names and an ambient colour per material.
  const uint64_t need = verts * (12 + 8 + 4) + tris * (6 + 2) + mats * (32 + 32 + 12);
  if (c.size - c.pos != need) return false;
  const uint8_t* corners = c.Here() + verts * 24;
  for (uint64_t i = 0; i < 3 * tris; ++i)
    if (RwU16(corners + 2 * i) >= verts) return false;
  const uint8_t* triMaterials = corners + tris * 6;
  for (uint64_t i = 0; i < tris; ++i)
    if (RwU16(triMaterials + 2 * i) >= mats) return false;
  const uint8_t* names = triMaterials + tris * 2;
  for (uint64_t i = 0; i < 2 * mats; ++i)
    if (!Terminated(names + 32 * i, 32)) return false;
  return true;
}

bool MaterialEffectsPlugin(const RwChunk& p, const RwScope& ext) {
  if (Owner(ext) != kRwMaterial) return true;  // the atomic's switch is a fixed word
  Cursor c = Bytes(p);
  uint32_t kind;
  if (!c.U32(&kind) || kind > 6) return false;
  auto texture = [&c]() {
    uint32_t has;
    if (!c.U32(&has)) return false;
    if (has == 0) return true;
    uint64_t used = 0;
    if (!EmbeddedTexture(c.Here(), c.size - c.pos, &used)) return false;
    c.pos += used;
    return true;
  };
  for (int slot = 0; slot < 2; ++slot) {
    uint32_t type;
    if (!c.U32(&type)) return false;
    switch (type) {
      case 0: case 5: break;                                       // none, UV transform
      case 1: if (!c.Skip(4) || !texture() || !texture()) return false; break;  // bump map and height map
      case 2: if (!c.Skip(8) || !texture()) return false; break;   // environment map
      case 4: if (!c.Skip(8) || !texture()) return false; break;   // dual texture
      default: return false;
    }
  }
  return c.pos == c.size;
}

bool UvAnimPlugin(const RwChunk& p, const RwScope&) {
  Cursor c = Bytes(p);
  uint32_t count;
  if (!c.U32(&count) || c.size - c.pos != 32 * uint64_t{count}) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!Terminated(c.Here() + 32 * uint64_t{i}, 32)) return false;
  return true;
}

bool SpecularPlugin(const RwChunk& p, const RwScope&) {
  return p.size >= 28 && Terminated(p.body + 4, 24);  // level, texture name
}

bool CollisionPlugin(const RwChunk& p, const RwScope&) { return ValidateCol(p.body, p.size) == 0; }

}  // namespace qv::assets::rw
