// Rules for clumps, frames, geometries, materials and atomics.
#include <algorithm>

#include "assets/rw/rw_rules.h"

namespace qv::assets::rw {
namespace {

constexpr int32_t kNone = RwTree::kNone;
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

int32_t I32(const uint8_t* p) { return static_cast<int32_t>(RwU32(p)); }

// The clump's struct fields: atomics, lights, cameras (the latter two 0 in old files).
bool ClumpFields(const RwTree& t, int32_t clump, int64_t* atomics, int64_t* lights, int64_t* cameras) {
  const int32_t s = t.StructOf(clump);
  if (s == kNone || t.Size(t[s]) < 4) return false;
  const uint8_t* p = t.Body(t[s]);
  *atomics = I32(p);
  *lights = t.Size(t[s]) >= 12 ? I32(p + 4) : 0;
  *cameras = t.Size(t[s]) >= 12 ? I32(p + 8) : 0;
  return true;
}

// The count in a list's struct when the struct holds it.
uint32_t ListCount(const RwTree& t, int32_t clump, uint32_t listType, uint64_t record) {
  const int32_t cs = t.StructOf(clump);
  if (cs == kNone) return 0;
  const int32_t list = t.Child(clump, listType, cs);
  if (list == kNone) return 0;
  const int32_t s = t.StructOf(list);
  if (s == kNone || t.Size(t[s]) < 4) return 0;
  const uint64_t n = RwU32(t.Body(t[s]));
  if (4 + n * record != t.Size(t[s]) && record != 0) return 0;
  return static_cast<uint32_t>(n);
}

int32_t ParentOfType(const RwTree& t, int32_t n, uint32_t type) {
  const int32_t p = t[n].parent;
  return p != kNone && t[p].type == type ? p : kNone;
}

// Bytes of a geometry's vertex data before its triangles, and after the morph headers.
uint64_t MorphBytes(uint64_t vertices, const uint8_t* header) {
  return (RwU32(header + 16) ? 12 * vertices : 0) + (RwU32(header + 20) ? 12 * vertices : 0);
}

}  // namespace

bool Terminated(const uint8_t* name, uint64_t field) { return std::memchr(name, 0, field) != nullptr; }

bool ReadGeometry(const RwTree& t, int32_t geometry, GeometryView* out) {
  const int32_t s = t.StructOf(geometry);
  if (s == kNone) return false;
  const uint8_t* p = t.Body(t[s]);
  const uint64_t size = t.Size(t[s]);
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
  if (g.sets == 0) g.sets = (g.format & 0x80u) ? 2 : (g.format & 0x04u) ? 1 : 0;
  uint64_t pos = 16;
  if (t[s].version < 0x34000) pos += 12;  // surface properties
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

uint32_t MaterialCount(const RwTree& t, int32_t geometry) {
  const int32_t s = t.StructOf(geometry);
  if (s == kNone) return 0;
  const int32_t list = t.Child(geometry, kRwMaterialList, s);
  if (list == kNone) return 0;
  const int32_t ls = t.StructOf(list);
  if (ls == kNone || t.Size(t[ls]) < 4) return 0;
  return RwU32(t.Body(t[ls]));  // a list whose size disagrees is refused by its own rule
}

namespace {
void Remember(const RwTree& t, int32_t clump) {
  if (t.memoClump == clump) return;
  t.memoFrames = ListCount(t, clump, kRwFrameList, kFrameRecord);
  t.memoGeometries = ListCount(t, clump, kRwGeometryList, 0);
  t.memoClump = clump;
}
}  // namespace

uint32_t FrameCount(const RwTree& t, int32_t clump) {
  Remember(t, clump);
  return t.memoFrames;
}
uint32_t GeometryCount(const RwTree& t, int32_t clump) {
  Remember(t, clump);
  return t.memoGeometries;
}

bool StructPresent(const RwTree& t, int32_t n) { return !NeedsStruct(t[n].type) || t.StructOf(n) != kNone; }

bool OneStruct(const RwTree& t, int32_t n) {
  if (!NeedsStruct(t[n].type)) return true;
  const uint32_t structs = t.CountChildren(n, kRwStruct);
  if (t[n].type != kRwClump) return structs <= 1;
  int64_t atomics = 0, lights = 0, cameras = 0;
  if (!ClumpFields(t, n, &atomics, &lights, &cameras) || lights < 0 || cameras < 0) return structs <= 1;
  // Each light and camera brings a struct of its own.
  return structs <= 1 + static_cast<uint64_t>(lights) + static_cast<uint64_t>(cameras);
}

bool ClumpStructSize(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  return s == kNone || t.Size(t[s]) == (t[s].version > 0x33000 ? 12u : 4u);
}

bool ClumpCounts(const RwTree& t, int32_t n) {
  int64_t atomics = 0, lights = 0, cameras = 0;
  if (!ClumpFields(t, n, &atomics, &lights, &cameras)) return true;
  return atomics >= 0 && lights >= 0 && cameras >= 0;
}

bool ClumpChildrenPresent(const RwTree& t, int32_t n) {
  int64_t atomics = 0, lights = 0, cameras = 0;
  if (!ClumpFields(t, n, &atomics, &lights, &cameras) || atomics < 0 || lights < 0 || cameras < 0) return true;
  const int32_t s = t.StructOf(n);
  return static_cast<uint64_t>(atomics) <= t.CountChildren(n, kRwAtomic, s) &&
         static_cast<uint64_t>(lights) <= t.CountChildren(n, kRwLight, s) &&
         static_cast<uint64_t>(cameras) <= t.CountChildren(n, kRwCamera, s) &&
         static_cast<uint64_t>(lights + cameras) <= t.CountChildren(n, kRwStruct, s);
}

bool LightFrameIndex(const RwTree& t, int32_t n) {
  // The struct before each light or camera holds the index of its frame.
  const int32_t s = t.StructOf(n);
  if (s == kNone) return true;
  const uint32_t frames = FrameCount(t, n);
  for (int32_t c = t.Child(n, kRwStruct, s); c != kNone; c = t.Child(n, kRwStruct, c)) {
    if (t.Size(t[c]) != 4) return false;
    const int32_t frame = I32(t.Body(t[c]));
    if (frame < 0 || static_cast<uint32_t>(frame) >= frames) return false;
  }
  return true;
}

bool FrameRecords(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone) return true;
  const uint64_t size = t.Size(t[s]);
  return size >= 4 && 4 + RwU32(t.Body(t[s])) * kFrameRecord == size;
}

bool FrameExtensions(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone || t.Size(t[s]) < 4) return true;
  return RwU32(t.Body(t[s])) <= t.CountChildren(n, kRwExtension, s);
}

bool FrameParent(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone || !FrameRecords(t, n)) return true;
  const uint8_t* p = t.Body(t[s]);
  const uint32_t frames = RwU32(p);
  for (uint32_t i = 0; i < frames; ++i) {
    const int32_t parent = I32(p + 4 + i * kFrameRecord + kParentAt);
    if (parent != -1 && (parent < 0 || static_cast<uint32_t>(parent) >= i)) return false;
  }
  return true;
}

bool GeometryListCount(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone) return true;
  return t.Size(t[s]) == 4 && RwU32(t.Body(t[s])) <= t.CountChildren(n, kRwGeometry, s);
}

bool GeometryCounts(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone) return true;
  if (t.Size(t[s]) < 16) return false;
  const uint8_t* p = t.Body(t[s]);
  return I32(p + 4) >= 0 && I32(p + 8) >= 0 && I32(p + 12) >= 1;
}

bool NotNative(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  return s == kNone || t.Size(t[s]) < 4 || (RwU32(t.Body(t[s])) & kNativeFlag) == 0;
}

bool TexCoordSets(const RwTree& t, int32_t n) {
  GeometryView g;
  return !ReadGeometry(t, n, &g) || g.sets <= kMaxTexCoordSets;
}

bool GeometryArrays(const RwTree& t, int32_t n) {
  GeometryView g;
  const int32_t s = t.StructOf(n);
  return s == kNone || !GeometryCounts(t, n) || ReadGeometry(t, n, &g);
}

bool MorphTargets(const RwTree& t, int32_t n) {
  GeometryView g;
  if (!ReadGeometry(t, n, &g)) return true;
  const int32_t s = t.StructOf(n);
  const uint8_t* p = t.Body(t[s]);
  const uint64_t size = t.Size(t[s]);
  uint64_t pos = g.morphAt;
  for (uint32_t m = 0; m < g.morphs; ++m) {
    if (size - pos < kMorphHeader) return false;
    const uint64_t bytes = MorphBytes(g.vertices, p + pos);
    pos += kMorphHeader;
    if (size - pos < bytes) return false;
    pos += bytes;
  }
  return pos == size;  // the reader takes the bytes after the struct as the next chunk
}

namespace {
// Eight u16 lanes: two triangle records side by side.
typedef uint16_t TriangleLanes __attribute__((vector_size(16)));

// Lane by lane the larger into `y` (a comparison gives all-ones lanes where it
// holds). Written out rather than a function: a vector argument changes the
// calling convention on targets without SSE.
#define QV_LANE_MAX_INTO(y, x)                                           \
  do {                                                                   \
    const auto bigger = reinterpret_cast<TriangleLanes>((x) > (y));      \
    (y) = ((x) & bigger) | ((y) & ~bigger);                              \
  } while (0)

// One pass over a geometry's triangles for both index rules. Each record: two
// u16 corners, the u16 material, the third corner.
void ScanTriangles(const RwTree& t, int32_t n, const GeometryView& g) {
  if (t.memoTriangles == n) return;
  const uint8_t* p = t.Body(t[t.StructOf(n)]) + g.triangleAt;
  // Running maxima per field, four records a step in two independent vectors
  // (lanes k and k + 4 hold the same field): the records are a third of a
  // model's bytes, and one record at a time was most of the whole check.
  TriangleLanes a = {}, b = {};
  uint32_t i = 0;
  for (; i + 4 <= g.triangles; i += 4, p += 4 * kTriangle) {
    TriangleLanes x, y;
    std::memcpy(&x, p, 16);
    std::memcpy(&y, p + 16, 16);
    QV_LANE_MAX_INTO(a, x);
    QV_LANE_MAX_INTO(b, y);
  }
  QV_LANE_MAX_INTO(a, b);
  uint16_t top[4];
  for (int k = 0; k < 4; ++k) top[k] = std::max(a[k], a[k + 4]);
  for (; i < g.triangles; ++i, p += kTriangle) {
    uint16_t f[4];
    std::memcpy(f, p, 8);
    for (int k = 0; k < 4; ++k) top[k] = std::max(top[k], f[k]);
  }
  const uint32_t corner = std::max({top[0], top[1], top[3]}), material = top[2];
  t.memoTopCorner = corner;
  t.memoTopMaterial = material;
  t.memoTriangles = n;
}
#undef QV_LANE_MAX_INTO
}  // namespace

bool TriangleVertexIndex(const RwTree& t, int32_t n) {
  GeometryView g;
  if (!ReadGeometry(t, n, &g) || g.native || g.triangles == 0) return true;
  ScanTriangles(t, n, g);
  return t.memoTopCorner < g.vertices;
}

bool GeometryHasMaterials(const RwTree& t, int32_t n) {
  GeometryView g;
  if (!ReadGeometry(t, n, &g) || g.triangles == 0) return true;
  return MaterialCount(t, n) > 0;
}

bool TriangleMaterialIndex(const RwTree& t, int32_t n) {
  GeometryView g;
  if (!ReadGeometry(t, n, &g) || g.native || g.triangles == 0) return true;
  ScanTriangles(t, n, g);
  return t.memoTopMaterial < MaterialCount(t, n);
}

bool MaterialListSize(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone) return true;
  const uint64_t size = t.Size(t[s]);
  return size >= 4 && 4 + 4 * uint64_t{RwU32(t.Body(t[s]))} == size;
}

bool MaterialListEntries(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone || !MaterialListSize(t, n)) return true;
  const uint8_t* p = t.Body(t[s]);
  const uint32_t count = RwU32(p);
  for (uint32_t i = 0; i < count; ++i) {
    // -1 reads a new material; anything else shares an earlier entry's.
    const int32_t index = I32(p + 4 + 4 * i);
    if (index != -1 && (index < 0 || static_cast<uint32_t>(index) >= i)) return false;
  }
  return true;
}

bool MaterialListMaterials(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone || !MaterialListSize(t, n)) return true;
  const uint8_t* p = t.Body(t[s]);
  const uint32_t count = RwU32(p);
  uint32_t fresh = 0;
  for (uint32_t i = 0; i < count; ++i) fresh += RwU32(p + 4 + 4 * i) == 0xFFFFFFFFu;
  return fresh <= t.CountChildren(n, kRwMaterial, s);
}

bool MaterialStruct(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  return s == kNone || t.Size(t[s]) == (t[s].version > 0x30400 ? 28u : 16u);
}

bool MaterialTexture(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone || t.Size(t[s]) < 16) return true;
  return RwU32(t.Body(t[s]) + 12) == 0 || t.Child(n, kRwTexture, s) != kNone;
}

namespace {

// Walks a container's children as the reader's finds meet them; false when a
// find would leave the container.
class Finds {
 public:
  Finds(const RwTree& t, int32_t n) : t_(t), n_(n) {}
  bool Next(uint32_t type) {
    if (!ok_) return false;
    const int32_t c = t_.Child(n_, type, last_);
    if (c == kNone) return ok_ = false;
    last_ = c;
    return true;
  }
  bool Repeat(uint32_t type, uint64_t count) {
    for (uint64_t i = 0; i < count && ok_; ++i) Next(type);
    return ok_;
  }
  // Chunks after the last find would be met by the parent's finds instead.
  bool Done() const { return ok_ && (last_ == kNone || t_[last_].next == kNone); }

 private:
  const RwTree& t_;
  int32_t n_;
  int32_t last_ = kNone;
  bool ok_ = true;
};

uint32_t StructWord(const RwTree& t, int32_t n, uint64_t at) {
  const int32_t s = t.StructOf(n);
  return s != kNone && t.Size(t[s]) >= at + 4 ? RwU32(t.Body(t[s]) + at) : 0;
}

}  // namespace

bool ReaderFindsInside(const RwTree& t, int32_t n) {
  Finds f(t, n);
  switch (t[n].type) {
    case kRwClump: {
      int64_t atomics = 0, lights = 0, cameras = 0;
      if (!ClumpFields(t, n, &atomics, &lights, &cameras) || atomics < 0 || lights < 0 || cameras < 0) return true;
      f.Next(kRwStruct);
      f.Next(kRwFrameList);
      f.Next(kRwGeometryList);
      f.Repeat(kRwAtomic, static_cast<uint64_t>(atomics));
      for (int64_t i = 0; i < lights + cameras && f.Next(kRwStruct); ++i) f.Next(i < lights ? kRwLight : kRwCamera);
      f.Next(kRwExtension);
      break;
    }
    case kRwFrameList:
      f.Next(kRwStruct);
      f.Repeat(kRwExtension, StructWord(t, n, 0));
      break;
    case kRwGeometryList:
      f.Next(kRwStruct);
      f.Repeat(kRwGeometry, StructWord(t, n, 0));
      break;
    case kRwGeometry:
      f.Next(kRwStruct);
      f.Next(kRwMaterialList);
      f.Next(kRwExtension);
      break;
    case kRwMaterialList: {
      f.Next(kRwStruct);
      const int32_t s = t.StructOf(n);
      const uint32_t count = StructWord(t, n, 0);
      if (s == kNone || 4 + 4 * uint64_t{count} != t.Size(t[s])) return true;
      for (uint32_t i = 0; i < count; ++i)
        if (RwU32(t.Body(t[s]) + 4 + 4 * i) == 0xFFFFFFFFu) f.Next(kRwMaterial);
      break;
    }
    case kRwMaterial:
      f.Next(kRwStruct);
      if (StructWord(t, n, 12) != 0) f.Next(kRwTexture);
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
      const int32_t s = t.StructOf(n);
      f.Repeat(kRwTextureNative, s != kNone && t.Size(t[s]) >= 2 ? RwU16(t.Body(t[s])) : 0);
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

bool AtomicStruct(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  return s == kNone || t.Size(t[s]) == 16;
}

bool AtomicFrameIndex(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone || t.Size(t[s]) < 4) return true;
  const int32_t clump = ParentOfType(t, n, kRwClump);
  const int32_t frame = I32(t.Body(t[s]));
  return clump != kNone && frame >= 0 && static_cast<uint32_t>(frame) < FrameCount(t, clump);
}

bool AtomicGeometryIndex(const RwTree& t, int32_t n) {
  const int32_t s = t.StructOf(n);
  if (s == kNone || t.Size(t[s]) < 8) return true;
  const int32_t clump = ParentOfType(t, n, kRwClump);
  const int32_t geometry = I32(t.Body(t[s]) + 4);
  return clump != kNone && geometry >= 0 && static_cast<uint32_t>(geometry) < GeometryCount(t, clump);
}

}  // namespace qv::assets::rw
