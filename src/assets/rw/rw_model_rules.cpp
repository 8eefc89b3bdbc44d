// Rules for clumps, frames, geometries, materials and atomics.
#include <algorithm>

#include "assets/rw/record_scan.h"
#include "assets/rw/rw_rules.h"

namespace qv::assets::rw {
namespace {

// Checks the chunks of a model file, from clump to material, for sizes, counts and indexes that
// would lead a reader outside its data. Each rule returns true to accept, and a rule whose input
// is missing or malformed usually accepts too, leaving the refusal to the rule about that input.
// DeriveScope has to run on a scope before its rules, since it fills in the geometry view and the
// clump's frame and geometry counts. The atomic index rules read those counts through the parent
// scope, and the two triangle index rules share one cached scan.
constexpr uint64_t kFrameRecord = 56;  // rotation, position, parent index, flags
constexpr uint64_t kParentAt = 48;
constexpr uint64_t kMorphHeader = 24;  // bounding sphere, has-vertices, has-normals
constexpr uint64_t kTriangle = 8;
constexpr uint32_t kNativeFlag = 0x01000000u;

bool NeedsStruct(uint32_t type) {
  switch (type) {
    case kRwCamera: case kRwTexture: case kRwMaterial: case kRwMaterialList: case kRwFrameList:
    case kRwGeometry: case kRwClump: case kRwLight: case kRwAtomic: case kRwTextureNative: case kRwTexDictionary:
    case kRwGeometryList:
      return true;
    default:
      return false;
  }
}

// Signed, so that a count or index with its top bit set shows up as negative and can be refused.
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(RwU32(p)); }

// The clump's struct fields: atomics, lights, cameras (the latter two 0 in old files).
bool ClumpFields(const RwScope& c, int64_t* atomics, int64_t* lights, int64_t* cameras) {
  const RwChunk* s = c.Struct();
  if (s == nullptr || s->size < 4) return false;
  *atomics = I32(s->body);
  *lights = s->size >= 12 ? I32(s->body + 4) : 0;
  *cameras = s->size >= 12 ? I32(s->body + 8) : 0;
  return true;
}

// The count in a clump's list's struct when the struct holds it.
uint32_t ListCount(const RwChunk& clump, uint32_t listType, uint64_t record) {
  RwChunk list, s;
  if (!PeekChild(clump, listType, true, &list) || !PeekChild(list, kRwStruct, false, &s) || s.size < 4) return 0;
  const uint64_t n = RwU32(s.body);
  // The 64-bit count keeps the product from wrapping. Three frames of 56 bytes need a struct of 4
  // + 3 * 56 = 172 bytes; a record size of 0 turns the comparison off.
  if (4 + n * record != s.size && record != 0) return 0;
  return static_cast<uint32_t>(n);
}

// The materials a geometry's material list gives it (0 without a usable list).
uint32_t MaterialCount(const RwChunk& geometry) {
  RwChunk list, s;
  if (!PeekChild(geometry, kRwMaterialList, true, &list) || !PeekChild(list, kRwStruct, false, &s) || s.size < 4)
    return 0;
  return RwU32(s.body);  // a list whose size disagrees is refused by its own rule
}

// Bytes of a geometry's vertex data before its triangles, and after the morph headers.
uint64_t MorphBytes(uint64_t vertices, const uint8_t* header) {
  // Each array present takes three floats per vertex, so 10 vertices with both positions and
  // normals give 240 bytes.
  return (RwU32(header + 16) ? 12 * vertices : 0) + (RwU32(header + 20) ? 12 * vertices : 0);
}

}  // namespace

bool Terminated(const uint8_t* name, uint64_t field) { return std::memchr(name, 0, field) != nullptr; }

// Works out offsets from the header alone and checks only that the arrays before the morph targets
// fit. With format 0x04, 4 vertices and 2 triangles in a version without surface properties,
// triangleAt is 16 + 32 = 48 and morphAt is 48 + 16 = 64. When the arrays overrun, the view is
// still written but the result is false, so geometryRead must be tested before the view is used.
bool ReadGeometry(const RwChunk& geometryStruct, GeometryView* out) {
  const RwChunk* s = &geometryStruct;
  const uint8_t* p = s->body;
  const uint64_t size = s->size;
  if (size < 16) return false;
  GeometryView g;
  g.format = RwU32(p);
  const int32_t tris = I32(p + 4), verts = I32(p + 8), morphs = I32(p + 12);
  if (tris < 0 || verts < 0 || morphs < 0) return false;
  g.triangles = static_cast<uint32_t>(tris);
  g.vertices = static_cast<uint32_t>(verts);
  g.morphs = static_cast<uint32_t>(morphs);
  g.native = (g.format & kNativeFlag) != 0;
  g.sets = (g.format >> 16) & 0xFFu;
  // Files that leave the set count at 0 give it by flags: 0x80 means two sets, 0x04 one, and 0x80
  // wins when both are set.
  if (g.sets == 0) g.sets = (g.format & 0x80u) ? 2 : (g.format & 0x04u) ? 1 : 0;
  uint64_t pos = 16;
  if (s->Version() < 0x34000) pos += 12;  // surface properties
  const uint64_t v = g.vertices;
  if (!g.native) {
    if (g.format & 0x08u) pos += 4 * v;  // prelit colours
    pos += g.sets * 8 * v;
    g.triangleAt = pos;
    pos += kTriangle * g.triangles;
  }
  g.morphAt = pos;
  *out = g;
  return pos <= size;
}

uint32_t GeometryMaterials(const RwScope& geometry) {
  // Counted at first use and kept in the scope, because both triangle index rules and the bin mesh
  // rule ask for it.
  if (geometry.materials < 0) geometry.materials = MaterialCount(geometry.self);
  return static_cast<uint32_t>(geometry.materials);
}

void DeriveScope(RwScope* s) {
  if (s->self.type == kRwGeometry) {
    RwChunk st{};
    const bool found = PeekChild(s->self, kRwStruct, false, &st);
    s->geometryRead = found && ReadGeometry(st, &s->geometry);
    if (s->geometryRead && !s->geometry.native) {
      // The triangles and the first morph header are read by this geometry's
      // rules: their loads overlap the material list's, instead of each
      // waiting for the one before.
      const uint8_t* p = st.body + s->geometry.triangleAt;
      for (uint64_t at = 0; at < kTriangle * uint64_t{s->geometry.triangles}; at += 64) __builtin_prefetch(p + at);
      if (s->geometry.morphAt < st.size) __builtin_prefetch(st.body + s->geometry.morphAt);
    }
    if (found && st.body + st.size < s->self.body + s->self.size) __builtin_prefetch(st.body + st.size);  // the material list

  } else if (s->self.type == kRwClump) {
    s->frames = ListCount(s->self, kRwFrameList, kFrameRecord);
    s->geometries = ListCount(s->self, kRwGeometryList, 0);
  }
}

bool StructPresent(const RwScope& s) { return !NeedsStruct(s.self.type) || s.structAt != RwScope::kNone; }

bool OneStruct(const RwScope& s) {
  if (!NeedsStruct(s.self.type)) return true;
  if (s.self.type != kRwClump) return s.structs <= 1;
  int64_t atomics = 0, lights = 0, cameras = 0;
  // Without usable counts the clump is held to one struct. Otherwise a clump with 2 lights and 1
  // camera may have 1 + 2 + 1 = 4.
  if (!ClumpFields(s, &atomics, &lights, &cameras) || lights < 0 || cameras < 0) return s.structs <= 1;
  // Each light and camera brings a struct of its own.
  return s.structs <= 1 + static_cast<uint64_t>(lights) + static_cast<uint64_t>(cameras);
}

bool ClumpStructSize(const RwScope& s) {
  const RwChunk* st = s.Struct();
  return st == nullptr || st->size == (st->Version() > 0x33000 ? 12u : 4u);
}

bool ClumpCounts(const RwScope& s) {
  int64_t atomics = 0, lights = 0, cameras = 0;
  if (!ClumpFields(s, &atomics, &lights, &cameras)) return true;
  return atomics >= 0 && lights >= 0 && cameras >= 0;
}

bool ClumpChildrenPresent(const RwScope& s) {
  int64_t atomics = 0, lights = 0, cameras = 0;
  if (!ClumpFields(s, &atomics, &lights, &cameras) || atomics < 0 || lights < 0 || cameras < 0) return true;
  const int32_t st = s.structAt;
  // Only children after the struct count. Lights and cameras each need a struct with their frame
  // index too, so 2 lights and 1 camera need three more structs. Surplus children pass.
  return static_cast<uint64_t>(atomics) <= s.CountChildren(kRwAtomic, st) &&
         static_cast<uint64_t>(lights) <= s.CountChildren(kRwLight, st) &&
         static_cast<uint64_t>(cameras) <= s.CountChildren(kRwCamera, st) &&
         static_cast<uint64_t>(lights + cameras) <= s.CountChildren(kRwStruct, st);
}

bool LightFrameIndex(const RwScope& s) {
  // The struct before each light or camera holds the index of its frame.
  if (s.structAt == RwScope::kNone) return true;
  bool ok = true;
  s.EachChild([&](const RwChunk& c, uint32_t i) {
    if (c.type != kRwStruct || i <= static_cast<uint32_t>(s.structAt)) return;
    const int32_t frame = c.size == 4 ? I32(c.body) : -1;
    ok &= frame >= 0 && static_cast<uint32_t>(frame) < s.frames;
  });
  return ok;
}

bool FrameRecords(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr) return true;
  return st->size >= 4 && 4 + RwU32(st->body) * kFrameRecord == st->size;
}

bool FrameExtensions(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr || st->size < 4) return true;
  return RwU32(st->body) <= s.CountChildren(kRwExtension, s.structAt);
}

bool FrameParent(const RwScope& s) {
  const RwChunk* st = s.Struct();
  // The loop below reads every record, so it runs only when the records fill the struct exactly.
  if (st == nullptr || !FrameRecords(s)) return true;
  const uint8_t* p = st->body;
  const uint32_t frames = RwU32(p);
  for (uint32_t i = 0; i < frames; ++i) {
    const int32_t parent = I32(p + 4 + i * kFrameRecord + kParentAt);
    // A parent must come before its child: frame 3 may name 0, 1, 2 or -1 for none. Every chain of
    // parents therefore ends, and no frame can be its own ancestor.
    if (parent != -1 && (parent < 0 || static_cast<uint32_t>(parent) >= i)) return false;
  }
  return true;
}

bool GeometryListCount(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr) return true;
  return st->size == 4 && RwU32(st->body) <= s.CountChildren(kRwGeometry, s.structAt);
}

bool GeometryCounts(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr) return true;
  if (st->size < 16) return false;
  const uint8_t* p = st->body;
  return I32(p + 4) >= 0 && I32(p + 8) >= 0 && I32(p + 12) >= 1;
}

bool NotNative(const RwScope& s) {
  const RwChunk* st = s.Struct();
  return st == nullptr || st->size < 4 || (RwU32(st->body) & kNativeFlag) == 0;
}

bool TexCoordSets(const RwScope& s) { return !s.geometryRead || s.geometry.sets <= kMaxTexCoordSets; }

// Refuses only when the counts are good, so a false geometryRead then means that the arrays run
// past the struct.
bool GeometryArrays(const RwScope& s) { return s.Struct() == nullptr || !GeometryCounts(s) || s.geometryRead; }

bool MorphTargets(const RwScope& s) {
  if (!s.geometryRead) return true;
  const GeometryView& g = s.geometry;
  const uint8_t* p = s.Struct()->body;
  const uint64_t size = s.Struct()->size;
  uint64_t pos = g.morphAt;
  // Every pass uses at least 24 bytes, so a huge morph count ends the loop at the struct's end.
  for (uint32_t m = 0; m < g.morphs; ++m) {
    // The subtraction cannot wrap: ReadGeometry kept morphAt within the struct and each advance is
    // checked first. With 10 vertices and positions only, a target takes 24 + 120 = 144 bytes.
    if (size - pos < kMorphHeader) return false;
    const uint64_t bytes = MorphBytes(g.vertices, p + pos);
    pos += kMorphHeader;
    if (size - pos < bytes) return false;
    pos += bytes;
  }
  return pos == size;  // the reader takes the bytes after the struct as the next chunk
}

namespace {
// One pass over a geometry's triangles for both index rules. Each record: two
// u16 corners, the u16 material, the third corner.
void ScanTriangles(const RwScope& s) {
  if (s.cornerPast >= 0) return;
  const GeometryView& g = s.geometry;
  // A field past its array holds a value above the last index; a count above
  // 16 bits no field can pass, and an empty array any field passes.
  const uint16_t corner = g.vertices > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(g.vertices - 1);
  const uint32_t materials = GeometryMaterials(s);
  // With 3 materials the top index is 2, so a material of 3 counts as past. A zero count gets the
  // widest limit here and is settled by the materials == 0 test below.
  const uint16_t material = materials > 0xFFFF || materials == 0 ? 0xFFFF : static_cast<uint16_t>(materials - 1);
  const uint16_t top[4] = {corner, corner, material, corner};
  const uint16_t keep[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const uint32_t past = RecordFieldsAbove(s.Struct()->body + g.triangleAt, g.triangles, keep, top);
  // Bits follow the order of the record: 0, 1 and 3 are the corners and bit 2 is the material.
  s.cornerPast = g.vertices == 0 || (past & 0b1011) != 0;
  s.materialPast = materials == 0 || (past & 0b0100) != 0;
}
}  // namespace

bool TriangleVertexIndex(const RwScope& s) {
  if (!s.geometryRead || s.geometry.native || s.geometry.triangles == 0) return true;
  ScanTriangles(s);
  return !s.cornerPast;
}

bool GeometryHasMaterials(const RwScope& s) {
  if (!s.geometryRead || s.geometry.triangles == 0) return true;
  // Native geometry is held to this too. A missing or unreadable material list counts as 0 and
  // refuses any geometry with triangles.
  return GeometryMaterials(s) > 0;
}

bool TriangleMaterialIndex(const RwScope& s) {
  if (!s.geometryRead || s.geometry.native || s.geometry.triangles == 0) return true;
  ScanTriangles(s);
  return !s.materialPast;
}

bool MaterialListSize(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr) return true;
  // In 32 bits a count of 0x40000000 would multiply to 0 and let a 4-byte struct pass.
  return st->size >= 4 && 4 + 4 * uint64_t{RwU32(st->body)} == st->size;
}

bool MaterialListEntries(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr || !MaterialListSize(s)) return true;
  const uint8_t* p = st->body;
  const uint32_t count = RwU32(p);
  for (uint32_t i = 0; i < count; ++i) {
    // -1 reads a new material; anything else shares an earlier entry's.
    const int32_t index = I32(p + 4 + 4 * i);
    // Entry 0 has nothing earlier to share, so it must be -1; entry 2 may hold -1, 0 or 1.
    if (index != -1 && (index < 0 || static_cast<uint32_t>(index) >= i)) return false;
  }
  return true;
}

bool MaterialListMaterials(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr || !MaterialListSize(s)) return true;
  const uint8_t* p = st->body;
  const uint32_t count = RwU32(p);
  uint32_t fresh = 0;
  // Only entries of -1 need a material chunk: the list -1, -1, 0 has three entries but needs two.
  for (uint32_t i = 0; i < count; ++i) fresh += RwU32(p + 4 + 4 * i) == 0xFFFFFFFFu;
  return fresh <= s.CountChildren(kRwMaterial, s.structAt);
}

bool MaterialStruct(const RwScope& s) {
  const RwChunk* st = s.Struct();
  return st == nullptr || st->size == (st->Version() > 0x30400 ? 28u : 16u);
}

bool MaterialTexture(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr || st->size < 16) return true;
  return RwU32(st->body + 12) == 0 || s.Child(kRwTexture, s.structAt) != RwScope::kNone;
}

namespace {

// Walks a container's children as the reader's finds meet them; false when a
// find would leave the container.
class Finds {
 public:
  explicit Finds(const RwScope& s) : s_(s) {}
  bool Next(uint32_t type) {
    // A failed find sticks, so callers can chain finds and ask once through Done.
    if (!ok_) return false;
    // The search goes on after the last find, skipping chunks of other types, so one child cannot
    // answer two finds.
    const int32_t c = s_.Child(type, last_);
    if (c == RwScope::kNone) return ok_ = false;
    last_ = c;
    return true;
  }
  bool Repeat(uint32_t type, uint64_t count) {
    // Stops at the first miss, so a huge count costs no more than the children present.
    for (uint64_t i = 0; i < count && ok_; ++i) Next(type);
    return ok_;
  }
  // Chunks after the last find would be met by the parent's finds instead.
  bool Done() const { return ok_ && (last_ == RwScope::kNone || static_cast<uint32_t>(last_) + 1 == s_.count); }

 private:
  const RwScope& s_;
  int32_t last_ = RwScope::kNone;
  bool ok_ = true;
};

uint32_t StructWord(const RwScope& s, uint64_t at) {
  const RwChunk* st = s.Struct();
  return st != nullptr && st->size >= at + 4 ? RwU32(st->body + at) : 0;
}

}  // namespace

// Replays the finds in the order the reader makes them and demands that the last one lands on the
// last child. A clump with one atomic must give struct, frame list, geometry list, atomic and
// extension in that order. Counts that cannot be used return true early, because rules of their
// own refuse them.
bool ReaderFindsInside(const RwScope& s) {
  Finds f(s);
  switch (s.self.type) {
    case kRwClump: {
      int64_t atomics = 0, lights = 0, cameras = 0;
      if (!ClumpFields(s, &atomics, &lights, &cameras) || atomics < 0 || lights < 0 || cameras < 0) return true;
      f.Next(kRwStruct);
      f.Next(kRwFrameList);
      f.Next(kRwGeometryList);
      f.Repeat(kRwAtomic, static_cast<uint64_t>(atomics));
      // Lights come before cameras, each after its own struct: 2 lights and 1 camera give struct,
      // light, struct, light, struct, camera. A missing struct ends the loop.
      for (int64_t i = 0; i < lights + cameras && f.Next(kRwStruct); ++i) f.Next(i < lights ? kRwLight : kRwCamera);
      f.Next(kRwExtension);
      break;
    }
    case kRwFrameList:
      f.Next(kRwStruct);
      f.Repeat(kRwExtension, StructWord(s, 0));
      break;
    case kRwGeometryList:
      f.Next(kRwStruct);
      f.Repeat(kRwGeometry, StructWord(s, 0));
      break;
    case kRwGeometry:
      f.Next(kRwStruct);
      f.Next(kRwMaterialList);
      f.Next(kRwExtension);
      break;
    case kRwMaterialList: {
      f.Next(kRwStruct);
      const RwChunk* st = s.Struct();
      const uint32_t count = StructWord(s, 0);
      if (st == nullptr || 4 + 4 * uint64_t{count} != st->size) return true;
      for (uint32_t i = 0; i < count; ++i)
        if (RwU32(st->body + 4 + 4 * i) == 0xFFFFFFFFu) f.Next(kRwMaterial);
      break;
    }
    case kRwMaterial:
      f.Next(kRwStruct);
      if (StructWord(s, 12) != 0) f.Next(kRwTexture);
      f.Next(kRwExtension);
      break;
    case kRwTexture:
      f.Next(kRwStruct);
      f.Next(kRwString);
      f.Next(kRwString);
      f.Next(kRwExtension);
      break;
    case kRwTexDictionary: {
      f.Next(kRwStruct);
      const RwChunk* st = s.Struct();
      f.Repeat(kRwTextureNative, st != nullptr && st->size >= 2 ? RwU16(st->body) : 0);
      f.Next(kRwExtension);
      break;
    }
    case kRwAtomic: case kRwTextureNative: case kRwLight: case kRwCamera:
      f.Next(kRwStruct);
      f.Next(kRwExtension);
      break;
    default:
      return true;
  }
  return f.Done();
}

bool AtomicStruct(const RwScope& s) {
  const RwChunk* st = s.Struct();
  return st == nullptr || st->size == 16;
}

namespace {
const RwScope* ParentClump(const RwScope& s) {
  // Without a clump as parent there are no counts to compare with, so the index rules refuse the
  // atomic.
  return s.parent != nullptr && s.parent->self.type == kRwClump ? s.parent : nullptr;
}
}  // namespace

bool AtomicFrameIndex(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr || st->size < 4) return true;
  const RwScope* clump = ParentClump(s);
  const int32_t frame = I32(st->body);
  // A frame list that DeriveScope could not use left the count at 0, so every index fails.
  return clump != nullptr && frame >= 0 && static_cast<uint32_t>(frame) < clump->frames;
}

bool AtomicGeometryIndex(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr || st->size < 8) return true;
  const RwScope* clump = ParentClump(s);
  const int32_t geometry = I32(st->body + 4);
  return clump != nullptr && geometry >= 0 && static_cast<uint32_t>(geometry) < clump->geometries;
}

}  // namespace qv::assets::rw
