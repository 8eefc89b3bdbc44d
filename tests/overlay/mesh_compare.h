#pragma once
// A draw list's vertices and indices, compared byte for byte: what a cache
// replays must be exactly what a fresh build draws.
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
  if (std::memcmp(a.vtx.data(), b.vtx.data(), a.vtx.size() * sizeof(ImDrawVert)) != 0)
    return ::testing::AssertionFailure() << "vertices differ";
  if (a.idx != b.idx) return ::testing::AssertionFailure() << "indices differ";
  return ::testing::AssertionSuccess();
}

}  // namespace qv::test
