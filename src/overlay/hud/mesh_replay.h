#pragma once
// Shapes that stand still from frame to frame pay for their tessellation
// once: the vertices and indices a stretch of draw calls added are kept and
// copied back in later frames exactly as they were built. A run is only good
// while the caller's own inputs are unchanged and the draw list tessellates
// as it did (`MeshContext`). Texts are never kept: their glyphs may move
// within the font atlas from one frame to the next.
#include <cstdint>
#include <vector>

#include "imgui.h"

namespace qv::overlay {

// What tessellation reads from a draw list besides the call's arguments.
struct MeshContext {
  ImVec2 uvWhite{};
  ImVec4 uvLines[IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1]{};
  float curveTolerance = 0.0f;
  float circleError = 0.0f;
  float fringe = 0.0f;
  int flags = 0;
  ImTextureID texId = ImTextureID_Invalid;
  const void* texData = nullptr;
};
bool operator==(const MeshContext& a, const MeshContext& b);
MeshContext CaptureMeshContext(const ImDrawList& list);

class MeshRun {
 public:
  // Marks where a recording starts.
  void Begin(const ImDrawList& list);
  // Keeps what the list gained since Begin; nothing is kept when the
  // stretch crossed into another draw command (texture or vertex offset).
  void End(const ImDrawList& list);
  // Appends the kept vertices and indices as the calls would have.
  void Replay(ImDrawList& list) const;
  bool Ready() const { return ready_; }
  void Forget() { ready_ = false; }

 private:
  std::vector<ImDrawVert> vtx_;
  std::vector<ImDrawIdx> idx_;  // relative to the first kept vertex
  bool ready_ = false;
  int cmdCount_ = 0;
  int vtxStart_ = 0;
  int idxStart_ = 0;
  unsigned vtxBase_ = 0;
  ImDrawCmdHeader header_{};
};

// Replays `run` when it holds a recording, else draws through `draw` and
// records it; without a run, just draws. The caller forgets the run whenever
// what the stretch is built from changes.
template <class Draw>
void DrawThroughRun(ImDrawList& list, MeshRun* run, Draw&& draw) {
  if (run == nullptr) {
    draw();
    return;
  }
  if (run->Ready()) {
    run->Replay(list);
    return;
  }
  run->Begin(list);
  draw();
  run->End(list);
}

}  // namespace qv::overlay
