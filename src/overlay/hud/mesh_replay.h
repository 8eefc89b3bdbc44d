#pragma once
// Shapes and texts that stand still from frame to frame pay for their
// tessellation once: the vertices and indices a stretch of draw calls added
// are kept and copied back in later frames exactly as they were built. A run
// is only good while the caller's own inputs are unchanged and the draw list
// draws as it did (`MeshContext`): a text's glyph quads hold its glyphs'
// places in the font atlas, which only move when the atlas gets a new texture.
#include <cstdint>
#include <vector>

#include "imgui.h"

namespace qv::overlay {

// What tessellation and text layout read from a draw list besides the call's
// arguments.
struct MeshContext {
  ImVec2 uvWhite{};
  ImVec4 uvLines[IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1]{};
  float curveTolerance = 0.0f;
  float circleError = 0.0f;
  float fringe = 0.0f;
  int flags = 0;
  ImVec4 clip{};
  ImTextureID texId = ImTextureID_Invalid;
  const void* texData = nullptr;
  // The atlas texture's serial: a new texture may come at a freed one's address.
  int texSerial = 0;
  const void* atlas = nullptr;
  const void* imgui = nullptr;
  // The current font: texts drawn without naming one use it, and a glyph's
  // quad follows the font's rasterizer density.
  const void* font = nullptr;
  unsigned fontId = 0;
  float fontSize = 0.0f;
  float density = 0.0f;
  // Not compared: a context made anew counts its frames from zero again.
  int frame = 0;
};
bool operator==(const MeshContext& a, const MeshContext& b);
MeshContext CaptureMeshContext(const ImDrawList& list);
// Whether runs kept under `kept` can be replayed under `now`; `kept` becomes `now`.
bool KeepMeshContext(MeshContext& kept, const MeshContext& now);

class MeshRun {
 public:
  // Marks where a recording starts.
  void Begin(ImDrawList& list);
  // Keeps what the list gained since Begin; nothing is kept when the
  // stretch crossed into another draw command (texture or vertex offset).
  // One that ran over the 16-bit index range starts the next command at its
  // next Begin, so it fits whole in one.
  void End(const ImDrawList& list);
  // Appends the kept vertices and indices as the calls would have; false
  // (nothing added) when the list's clip rectangle or texture is no longer
  // the one they were recorded under.
  bool Replay(ImDrawList& list);
  // Whether the last Replay found its copy still in place.
  bool ReplayedInPlace() const { return inPlace_; }
  bool Ready() const { return ready_; }
  void Forget() { ready_ = false; }

 private:
  std::vector<ImDrawVert> vtx_;
  // As last written: for a first vertex at `idxBase_`. A run that lands
  // where it did last frame (the usual case) copies them as they stand.
  std::vector<ImDrawIdx> idx_;
  unsigned idxBase_ = 0;
  // Where the run was last written or found, and in which frame. A draw
  // list keeps its buffers from frame to frame and a new frame only resets
  // their sizes: a run that lands at the same address of the same buffers
  // in the very next frame finds its own copy there and writes nothing.
  struct Placement {
    const ImDrawList* list = nullptr;
    const ImDrawVert* vtx = nullptr;
    const ImDrawIdx* idx = nullptr;
    int vtxCapacity = 0;
    int idxCapacity = 0;
    int frame = -1;
  };
  Placement placed_;
  ImDrawVert first_{};  // the first kept vertex, at hand without touching `vtx_`
  // The vertices of a stretch that ran over the index range last time.
  int straddled_ = 0;
  bool inPlace_ = false;
  void Place(const ImDrawList& list, const ImDrawVert* vtx, const ImDrawIdx* idx);
  bool StillInPlace(const ImDrawList& list) const;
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
  if (run->Ready() && run->Replay(list)) return;
  run->Begin(list);
  draw();
  run->End(list);
}

}  // namespace qv::overlay
