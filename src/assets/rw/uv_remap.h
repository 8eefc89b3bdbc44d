#pragma once
// Face UV remapping as a pure decision over a geometry view: which vertices
// belong only to the faces of one texture, and the coordinates that make
// those faces span the whole texture. The view may throw on a failed access;
// the caller runs the core under the fault guard.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::assets::rw {

// Results of RemapFaceUv: a count of vertices changed, or one of these.
enum UvRemapStatus : int32_t {
  kUvRemapAlreadyDone = 0,
  kUvRemapBadName = -1,
  kUvRemapBadGeometry = -2,
  kUvRemapNoMaterial = -4,
  kUvRemapNonFinite = -5,
  kUvRemapTooFewVertices = -6,
  kUvRemapFlatRange = -7,
  kUvRemapFault = -99,
};

// Bounds of a geometry the remap will touch.
inline constexpr int32_t kUvMaxVertices = 200000, kUvMaxTriangles = 200000, kUvMaxMaterials = 4096;
// A coordinate range at most this wide cannot be stretched.
inline constexpr float kUvMinRange = 0.000001f;

struct UvTriangle {
  uint16_t a = 0, b = 0, c = 0, material = 0;
};
struct UvPoint {
  float u = 0, v = 0;
};

class UvGeometryView {
 public:
  virtual ~UvGeometryView() = default;
  virtual int32_t VertexCount() = 0;
  virtual int32_t TriangleCount() = 0;
  virtual int32_t MaterialCount() = 0;
  // Texture coordinates, triangles and a material array are all present.
  virtual bool HasArrays() = 0;
  virtual UvTriangle Triangle(int32_t index) = 0;
  // The texture name of a material (at most 32 characters); false when the
  // material or its texture is null.
  virtual bool MaterialTextureName(int32_t index, std::string* name) = 0;
  virtual UvPoint Uv(int32_t vertex) = 0;
  virtual void SetUv(int32_t vertex, UvPoint uv) = 0;
  // Asks the renderer to upload the coordinates again.
  virtual void MarkTexCoordsDirty() = 0;
};

struct UvVertexRecord {
  int32_t index = 0;
  float u = 0, v = 0;
};

// What the remap will write: the old coordinates (for the restore record)
// and the new ones, vertex by vertex.
struct UvRemapPlan {
  std::vector<UvVertexRecord> old;
  std::vector<UvPoint> next;  // one per entry of old
};

// Steps 2-6 without writing: kUvRemapBadGeometry .. kUvRemapFlatRange, or
// the number of vertices the plan changes.
int32_t PlanUvRemap(UvGeometryView& view, std::string_view textureName, bool mirror, UvRemapPlan* plan);
// Writes the plan's coordinates and marks them dirty.
void WriteUvRemap(UvGeometryView& view, const UvRemapPlan& plan);
// Writes the recorded coordinates back (indexes below the vertex count).
void WriteUvRestore(UvGeometryView& view, const std::vector<UvVertexRecord>& old);

}  // namespace qv::assets::rw
