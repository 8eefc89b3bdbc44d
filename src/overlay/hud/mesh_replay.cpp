#include "overlay/hud/mesh_replay.h"

#include <cstdint>
#include <cstring>

#include "imgui_internal.h"

namespace qv::overlay {
namespace {

bool SameVec(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
bool SameVec(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
// Field by field: a copied header's padding bytes need not match.
bool SameClipAndTexture(const ImDrawCmdHeader& a, const ImDrawCmdHeader& b) {
  return SameVec(a.ClipRect, b.ClipRect) && a.TexRef._TexData == b.TexRef._TexData &&
         a.TexRef._TexID == b.TexRef._TexID;
}
bool SameHeader(const ImDrawCmdHeader& a, const ImDrawCmdHeader& b) {
  return SameClipAndTexture(a, b) && a.VtxOffset == b.VtxOffset;
}

// out[i] = in[i] + base, each wrapping at the index width as ImGui's own
// writes do. Four 16-bit indices per 64-bit add, the lanes' top bits added
// apart so no carry crosses into the next index: the loop is most of a
// replay's cost and the compiler leaves it scalar.
void RebaseIndices(const ImDrawIdx* in, ImDrawIdx* out, int count, unsigned base) {
  int i = 0;
  if constexpr (sizeof(ImDrawIdx) == 2) {
    constexpr uint64_t kHigh = 0x8000800080008000ull;
    const uint64_t b = 0x0001000100010001ull * static_cast<uint16_t>(base);
    for (; i + 4 <= count; i += 4) {
      uint64_t x;
      std::memcpy(&x, in + i, sizeof x);
      const uint64_t sum = ((x & ~kHigh) + (b & ~kHigh)) ^ ((x ^ b) & kHigh);
      std::memcpy(out + i, &sum, sizeof sum);
    }
  }
  for (; i < count; ++i) out[i] = static_cast<ImDrawIdx>(in[i] + base);
}

int RunFrame() { return ImGui::GetCurrentContext() != nullptr ? ImGui::GetFrameCount() : -1; }

}  // namespace

bool operator==(const MeshContext& a, const MeshContext& b) {
  if (!SameVec(a.uvWhite, b.uvWhite) || a.curveTolerance != b.curveTolerance || a.circleError != b.circleError ||
      a.fringe != b.fringe || a.flags != b.flags || !SameVec(a.clip, b.clip) || a.texId != b.texId ||
      a.texData != b.texData || a.texSerial != b.texSerial || a.atlas != b.atlas || a.imgui != b.imgui ||
      a.font != b.font || a.fontId != b.fontId || a.fontSize != b.fontSize || a.density != b.density)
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
    c.atlas = shared->FontAtlas;
    if (shared->FontAtlas != nullptr && shared->FontAtlas->TexData != nullptr)
      c.texSerial = shared->FontAtlas->TexData->UniqueID;
    c.font = shared->Font;
    if (shared->Font != nullptr) {
      c.fontId = shared->Font->FontId;
      c.density = shared->Font->CurrentRasterizerDensity;
    }
    c.fontSize = shared->FontSize;
  }
  c.fringe = list._FringeScale;
  c.flags = list.Flags;
  c.clip = list._CmdHeader.ClipRect;
  c.texId = list._CmdHeader.TexRef._TexID;
  c.texData = list._CmdHeader.TexRef._TexData;
  c.imgui = ImGui::GetCurrentContext();
  c.frame = ImGui::GetCurrentContext() != nullptr ? ImGui::GetFrameCount() : 0;
  return c;
}

bool KeepMeshContext(MeshContext& kept, const MeshContext& now) {
  const bool same = kept == now && now.frame >= kept.frame;
  kept = now;
  return same;
}

void MeshRun::Place(const ImDrawList& list, const ImDrawVert* vtx, const ImDrawIdx* idx) {
  placed_.list = &list;
  placed_.vtx = vtx;
  placed_.idx = idx;
  placed_.vtxCapacity = list.VtxBuffer.Capacity;
  placed_.idxCapacity = list.IdxBuffer.Capacity;
  placed_.frame = RunFrame();
}

// After PrimReserve. The buffers are the same blocks when neither address
// nor capacity moved (a capacity only grows, and every growth is a new
// block); the last frame wrote this run here and wrote nothing after it but
// appends, unless it was not the last frame. The first vertex is compared
// as well: a guard against anything else that wrote there, at the price of
// one cache line (a run's far end would be a second miss).
bool MeshRun::StillInPlace(const ImDrawList& list) const {
  const int frame = RunFrame();
  if (placed_.frame < 0 || frame != placed_.frame + 1 || placed_.list != &list || list._VtxWritePtr != placed_.vtx ||
      list._IdxWritePtr != placed_.idx || list.VtxBuffer.Capacity != placed_.vtxCapacity ||
      list.IdxBuffer.Capacity != placed_.idxCapacity || list._VtxCurrentIdx != idxBase_)
    return false;
  return vtx_.empty() || std::memcmp(placed_.vtx, &first_, sizeof(ImDrawVert)) == 0;
}

void MeshRun::Begin(ImDrawList& list) {
  // A stretch that last ran over the 16-bit index range opens the next draw
  // command before it starts, as its replay would: it is then kept whole.
  constexpr unsigned kIndexRange = 1u << (8 * sizeof(ImDrawIdx));
  if (straddled_ > 0 && kIndexRange == 0x10000u && (list.Flags & ImDrawListFlags_AllowVtxOffset) != 0 &&
      list._VtxCurrentIdx + static_cast<unsigned>(straddled_) >= kIndexRange) {
    list.PrimReserve(0, straddled_);
    list.PrimUnreserve(0, straddled_);
  }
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
      list._VtxCurrentIdx - vtxBase_ != static_cast<unsigned>(vtxCount)) {
    const bool overIndexRange = SameClipAndTexture(list._CmdHeader, header_) &&
                                list._CmdHeader.VtxOffset != header_.VtxOffset && vtxCount > 0 && vtxCount < 0x8000;
    straddled_ = overIndexRange ? vtxCount : 0;
    return;
  }
  straddled_ = 0;
  vtx_.assign(list.VtxBuffer.Data + vtxStart_, list.VtxBuffer.Data + vtxStart_ + vtxCount);
  idx_.assign(list.IdxBuffer.Data + idxStart_, list.IdxBuffer.Data + idxStart_ + idxCount);
  idxBase_ = vtxBase_;
  if (vtxCount > 0) first_ = vtx_.front();
  Place(list, list.VtxBuffer.Data + vtxStart_, list.IdxBuffer.Data + idxStart_);
  ready_ = true;
}

bool MeshRun::Replay(ImDrawList& list) {
  if (!SameClipAndTexture(list._CmdHeader, header_)) return false;
  const int vtxCount = static_cast<int>(vtx_.size());
  const int idxCount = static_cast<int>(idx_.size());
  if (vtxCount == 0 && idxCount == 0) return true;
  list.PrimReserve(idxCount, vtxCount);
  inPlace_ = StillInPlace(list);
  if (!inPlace_) {
    std::memcpy(list._VtxWritePtr, vtx_.data(), sizeof(ImDrawVert) * static_cast<size_t>(vtxCount));
    const size_t idxBytes = sizeof(ImDrawIdx) * static_cast<size_t>(idxCount);
    if (list._VtxCurrentIdx == idxBase_) {
      std::memcpy(list._IdxWritePtr, idx_.data(), idxBytes);
    } else {
      // Shifted by what was drawn before it: kept as shifted, since it most
      // likely lands there again next frame.
      RebaseIndices(idx_.data(), list._IdxWritePtr, idxCount, list._VtxCurrentIdx - idxBase_);
      std::memcpy(idx_.data(), list._IdxWritePtr, idxBytes);
      idxBase_ = list._VtxCurrentIdx;
    }
  }
  Place(list, list._VtxWritePtr, list._IdxWritePtr);
  list._VtxWritePtr += vtxCount;
  list._IdxWritePtr += idxCount;
  list._VtxCurrentIdx += static_cast<unsigned>(vtxCount);
  return true;
}

}  // namespace qv::overlay
