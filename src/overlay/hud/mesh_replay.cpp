#include "overlay/hud/mesh_replay.h"

#include <cstring>

#include "imgui_internal.h"

namespace qv::overlay {
namespace {

bool SameHeader(const ImDrawCmdHeader& a, const ImDrawCmdHeader& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
bool SameVec(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
bool SameVec(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

}  // namespace

bool operator==(const MeshContext& a, const MeshContext& b) {
  if (!SameVec(a.uvWhite, b.uvWhite) || a.curveTolerance != b.curveTolerance || a.circleError != b.circleError ||
      a.fringe != b.fringe || a.flags != b.flags || a.texId != b.texId || a.texData != b.texData)
    return false;
  for (int i = 0; i <= IM_DRAWLIST_TEX_LINES_WIDTH_MAX; ++i)
    if (!SameVec(a.uvLines[i], b.uvLines[i])) return false;
  return true;
}

MeshContext CaptureMeshContext(const ImDrawList& list) {
  MeshContext c;
  const ImDrawListSharedData* shared = list._Data;
  if (shared != nullptr) {
    c.uvWhite = shared->TexUvWhitePixel;
    if (shared->TexUvLines != nullptr) std::memcpy(c.uvLines, shared->TexUvLines, sizeof c.uvLines);
    c.curveTolerance = shared->CurveTessellationTol;
    c.circleError = shared->CircleSegmentMaxError;
  }
  c.fringe = list._FringeScale;
  c.flags = list.Flags;
  c.texId = list._CmdHeader.TexRef._TexID;
  c.texData = list._CmdHeader.TexRef._TexData;
  return c;
}

void MeshRun::Begin(const ImDrawList& list) {
  ready_ = false;
  cmdCount_ = list.CmdBuffer.Size;
  vtxStart_ = list.VtxBuffer.Size;
  idxStart_ = list.IdxBuffer.Size;
  vtxBase_ = list._VtxCurrentIdx;
  header_ = list._CmdHeader;
}

void MeshRun::End(const ImDrawList& list) {
  const int vtxCount = list.VtxBuffer.Size - vtxStart_;
  const int idxCount = list.IdxBuffer.Size - idxStart_;
  // A stretch that opened a draw command, or whose indices wrapped, is drawn afresh each frame.
  if (list.CmdBuffer.Size != cmdCount_ || !SameHeader(list._CmdHeader, header_) || vtxCount < 0 || idxCount < 0 ||
      list._VtxCurrentIdx - vtxBase_ != static_cast<unsigned>(vtxCount))
    return;
  vtx_.assign(list.VtxBuffer.Data + vtxStart_, list.VtxBuffer.Data + vtxStart_ + vtxCount);
  idx_.resize(static_cast<size_t>(idxCount));
  const ImDrawIdx* src = list.IdxBuffer.Data + idxStart_;
  for (int i = 0; i < idxCount; ++i) idx_[i] = static_cast<ImDrawIdx>(src[i] - vtxBase_);
  ready_ = true;
}

void MeshRun::Replay(ImDrawList& list) const {
  const int vtxCount = static_cast<int>(vtx_.size());
  const int idxCount = static_cast<int>(idx_.size());
  if (vtxCount == 0 && idxCount == 0) return;
  list.PrimReserve(idxCount, vtxCount);
  std::memcpy(list._VtxWritePtr, vtx_.data(), sizeof(ImDrawVert) * static_cast<size_t>(vtxCount));
  // Local pointers: writes through the list's own would be reloaded every step.
  const ImDrawIdx base = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
  const ImDrawIdx* in = idx_.data();
  ImDrawIdx* out = list._IdxWritePtr;
  for (int i = 0; i < idxCount; ++i) out[i] = static_cast<ImDrawIdx>(in[i] + base);
  list._VtxWritePtr += vtxCount;
  list._IdxWritePtr += idxCount;
  list._VtxCurrentIdx += static_cast<unsigned>(vtxCount);
}

}  // namespace qv::overlay
