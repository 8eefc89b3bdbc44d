/*
 * Works out and writes new texture coordinates so that the faces of one material span the full 0
 * to 1 range. PlanUvRemap checks the geometry, finds the material, marks which vertices its faces
 * own alone, measures their coordinate box and fills a plan without touching the view.
 * WriteUvRemap then applies that plan, and WriteUvRestore puts back the records kept in its old
 * list.
 */
#include "assets/rw/uv_remap.h"

#include <cmath>

#include "assets/rw/texture_access.h"

namespace qv::assets::rw {

namespace {

bool GeometryUsable(UvGeometryView& view) {
  const int32_t vertices = view.VertexCount(), triangles = view.TriangleCount(), materials = view.MaterialCount();
  return vertices >= 1 && vertices <= kUvMaxVertices && triangles >= 1 && triangles <= kUvMaxTriangles &&
         materials >= 1 && materials <= kUvMaxMaterials && view.HasArrays();
}

// The first match wins, so faces of a later material with the same texture count as another
// material's. Materials without a readable name are skipped.
int32_t FindMaterial(UvGeometryView& view, std::string_view name) {
  const int32_t count = view.MaterialCount();
  std::string texture;
  for (int32_t i = 0; i < count; ++i) {
    if (!view.MaterialTextureName(i, &texture)) continue;
    if (TextureNameEquals(texture, name)) return i;
  }
  return -1;
}

}  // namespace

int32_t PlanUvRemap(UvGeometryView& view, std::string_view textureName, bool mirror, UvRemapPlan* plan) {
  plan->old.clear();
  plan->next.clear();
  if (!GeometryUsable(view)) return kUvRemapBadGeometry;
  const int32_t material = FindMaterial(view, textureName);
  if (material < 0) return kUvRemapNoMaterial;

  const int32_t vertices = view.VertexCount(), triangles = view.TriangleCount();
  std::vector<uint8_t> ours(static_cast<size_t>(vertices), 0), others(static_cast<size_t>(vertices), 0);
  for (int32_t t = 0; t < triangles; ++t) {
    const UvTriangle tri = view.Triangle(t);
    // A face with a material index past the list is still another material's
    // face: its vertices keep their coordinates.
    std::vector<uint8_t>& marks = tri.material == material ? ours : others;
    for (uint16_t v : {tri.a, tri.b, tri.c})
      if (v < vertices) marks[v] = 1;
  }

  float minU = INFINITY, maxU = -INFINITY, minV = INFINITY, maxV = -INFINITY;
  for (int32_t i = 0; i < vertices; ++i) {
    // A vertex shared with another material's face stays out of the plan, since moving it would
    // shift that face's texture too.
    if (!ours[static_cast<size_t>(i)] || others[static_cast<size_t>(i)]) continue;
    const UvPoint p = view.Uv(i);
    if (!std::isfinite(p.u) || !std::isfinite(p.v)) {
      plan->old.clear();  // a refused plan holds nothing a caller could apply
      return kUvRemapNonFinite;
    }
    plan->old.push_back({i, p.u, p.v});
    minU = std::fmin(minU, p.u);
    maxU = std::fmax(maxU, p.u);
    minV = std::fmin(minV, p.v);
    maxV = std::fmax(maxV, p.v);
  }
  if (plan->old.size() < 3) {
    plan->old.clear();
    return kUvRemapTooFewVertices;
  }
  const float rangeU = maxU - minU, rangeV = maxV - minV;
  // Not-greater also refuses a range that overflowed to infinity or NaN.
  if (!(rangeU > kUvMinRange) || !(rangeV > kUvMinRange) || !std::isfinite(rangeU) || !std::isfinite(rangeV)) {
    plan->old.clear();
    return kUvRemapFlatRange;
  }
  plan->next.reserve(plan->old.size());
  for (const UvVertexRecord& r : plan->old) {
    // With u running from 0.25 to 0.75, a vertex at 0.25 becomes 0, or 1 when mirrored. The v axis
    // is never mirrored.
    const float u = mirror ? (maxU - r.u) / rangeU : (r.u - minU) / rangeU;
    plan->next.push_back({u, (r.v - minV) / rangeV});
  }
  return static_cast<int32_t>(plan->old.size());
}

void WriteUvRemap(UvGeometryView& view, const UvRemapPlan& plan) {
  // The two lists are parallel, and stopping at the shorter one guards against a plan whose lists
  // differ in length.
  for (size_t i = 0; i < plan.old.size() && i < plan.next.size(); ++i) view.SetUv(plan.old[i].index, plan.next[i]);
  view.MarkTexCoordsDirty();
}

void WriteUvRestore(UvGeometryView& view, const std::vector<UvVertexRecord>& old) {
  const int32_t vertices = view.VertexCount();
  // The index check matters when the geometry now has fewer vertices than when the records were
  // taken.
  for (const UvVertexRecord& r : old)
    if (r.index >= 0 && r.index < vertices) view.SetUv(r.index, {r.u, r.v});
  view.MarkTexCoordsDirty();
}

}  // namespace qv::assets::rw
