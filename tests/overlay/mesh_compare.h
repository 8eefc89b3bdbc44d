#pragma once
// A draw list's vertices and indices, compared byte for byte: what a cache
// replays must be exactly what a fresh build draws. Where a cache may carry
// the same triangles in other draw commands, the lists are compared as drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imgui.h"

namespace qv::test {

struct Mesh {
  std::vector<ImDrawVert> vtx;
  std::vector<ImDrawIdx> idx;
};

inline Mesh Snapshot(const ImDrawList* list) {
  return {{list->VtxBuffer.begin(), list->VtxBuffer.end()}, {list->IdxBuffer.begin(), list->IdxBuffer.end()}};
}

inline ::testing::AssertionResult SameMesh(const Mesh& a, const Mesh& b) {
  if (a.vtx.size() != b.vtx.size() || a.idx.size() != b.idx.size())
    return ::testing::AssertionFailure() << a.vtx.size() << "/" << a.idx.size() << " against " << b.vtx.size() << "/"
                                         << b.idx.size();
  if (!a.vtx.empty() && std::memcmp(a.vtx.data(), b.vtx.data(), a.vtx.size() * sizeof(ImDrawVert)) != 0)
    return ::testing::AssertionFailure() << "vertices differ";
  if (a.idx != b.idx) return ::testing::AssertionFailure() << "indices differ";
  return ::testing::AssertionSuccess();
}

// What the GPU draws from a list: each triangle with its texture, its clip
// rectangle and its three vertices in full, whatever draw command and
// vertex offset carry it. Two lists that draw the same match here even when
// one starts a command earlier than the other.
struct DrawnTriangle {
  ImTextureID texId = ImTextureID_Invalid;
  const void* texData = nullptr;
  ImVec4 clip{};
  ImDrawVert v[3]{};
};

inline std::vector<DrawnTriangle> DrawnTriangles(const ImDrawList* list) {
  std::vector<DrawnTriangle> out;
  for (const ImDrawCmd& cmd : list->CmdBuffer) {
    if (cmd.UserCallback != nullptr) continue;
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      DrawnTriangle t;
      t.texId = cmd.TexRef._TexID;
      t.texData = cmd.TexRef._TexData;
      t.clip = cmd.ClipRect;
      for (int k = 0; k < 3; ++k) t.v[k] = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
      out.push_back(t);
    }
  }
  return out;
}

inline ::testing::AssertionResult SameTriangles(const std::vector<DrawnTriangle>& a,
                                                const std::vector<DrawnTriangle>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " triangles against " << b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const DrawnTriangle& x = a[i];
    const DrawnTriangle& y = b[i];
    const bool same = x.texId == y.texId && x.texData == y.texData && x.clip.x == y.clip.x && x.clip.y == y.clip.y &&
                      x.clip.z == y.clip.z && x.clip.w == y.clip.w && std::memcmp(x.v, y.v, sizeof x.v) == 0;
    if (!same) return ::testing::AssertionFailure() << "triangle " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qv::test
