// The face-UV remap core over arbitrary geometry: counts that disagree with
// the arrays, faces pointing anywhere, null materials and any coordinates.
// A plan must only hold finite coordinates in 0..1, and writing it and then
// its undo must give the coordinates back bit for bit.
//
// Input: u8 vertices, u8 triangles, u8 materials, u8 name selector, u8 flags,
// then coordinates (8 bytes per vertex), triangles (4 bytes: three vertex
// bytes and a material byte), and the rest as material name bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/rw/uv_remap.h"

namespace {

using qv::assets::rw::UvGeometryView;
using qv::assets::rw::UvPoint;
using qv::assets::rw::UvTriangle;

class ArrayView final : public UvGeometryView {
 public:
  int32_t vertices = 0, triangles = 0, materials = 0;
  bool arrays = true;
  std::vector<UvPoint> uv;
  std::vector<UvTriangle> tris;
  std::vector<std::string> names;  // empty: a null material
  bool dirty = false;

  int32_t VertexCount() override { return vertices; }
  int32_t TriangleCount() override { return triangles; }
  int32_t MaterialCount() override { return materials; }
  bool HasArrays() override { return arrays; }
  UvTriangle Triangle(int32_t i) override {
    if (i < 0 || static_cast<size_t>(i) >= tris.size()) std::abort();  // the core asked past its own count
    return tris[static_cast<size_t>(i)];
  }
  bool MaterialTextureName(int32_t i, std::string* name) override {
    if (i < 0 || static_cast<size_t>(i) >= names.size()) std::abort();
    if (names[static_cast<size_t>(i)].empty()) return false;
    *name = names[static_cast<size_t>(i)];
    return true;
  }
  UvPoint Uv(int32_t v) override {
    if (v < 0 || static_cast<size_t>(v) >= uv.size()) std::abort();
    return uv[static_cast<size_t>(v)];
  }
  void SetUv(int32_t v, UvPoint p) override {
    if (v < 0 || static_cast<size_t>(v) >= uv.size()) std::abort();
    uv[static_cast<size_t>(v)] = p;
  }
  void MarkTexCoordsDirty() override { dirty = true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  ArrayView view;
  view.vertices = data[0];
  view.triangles = data[1];
  view.materials = data[2] % 8;
  const uint8_t selector = data[3], flags = data[4];
  view.arrays = (flags & 1) == 0;
  const bool mirror = (flags & 2) != 0;
  size_t at = 5;
  view.uv.resize(static_cast<size_t>(view.vertices));
  for (UvPoint& p : view.uv) {
    if (at + 8 > size) break;
    std::memcpy(&p.u, data + at, 4);
    std::memcpy(&p.v, data + at + 4, 4);
    at += 8;
  }
  view.tris.resize(static_cast<size_t>(view.triangles));
  for (UvTriangle& t : view.tris) {
    if (at + 4 > size) break;
    t = {data[at], data[at + 1], data[at + 2], static_cast<uint16_t>(data[at + 3] % 10)};
    at += 4;
  }
  for (int32_t m = 0; m < view.materials; ++m) {
    const size_t len = at < size ? data[at] % 40 : 0;
    ++at;
    std::string name;
    for (size_t i = 0; i < len && at < size; ++i) name.push_back(static_cast<char>(data[at++]));
    view.names.push_back(name);
  }
  const std::string wanted = view.names.empty() ? std::string("screen") : view.names[selector % view.names.size()];
  const std::vector<UvPoint> before = view.uv;

  qv::assets::rw::UvRemapPlan plan;
  const int32_t result = qv::assets::rw::PlanUvRemap(view, wanted, mirror, &plan);
  if (result <= 0) {
    if (!plan.old.empty() || !plan.next.empty()) std::abort();
    return 0;
  }
  if (plan.old.size() != static_cast<size_t>(result) || plan.next.size() != plan.old.size()) std::abort();
  for (const UvPoint& p : plan.next)
    if (!std::isfinite(p.u) || !std::isfinite(p.v) || p.u < 0 || p.u > 1 || p.v < 0 || p.v > 1) std::abort();
  qv::assets::rw::WriteUvRemap(view, plan);
  qv::assets::rw::WriteUvRestore(view, plan.old);
  if (std::memcmp(before.data(), view.uv.data(), before.size() * sizeof(UvPoint)) != 0) std::abort();
  return 0;
}
