// No Direct3D off Windows: every device call fails, nothing is hooked.
#include "render/d3d9/d3d_system.h"

namespace qv::render {
namespace {

// Answers for Direct3D where there is none, so the hook's platform-neutral logic can run with its
// device calls failing or returning nothing. IsHal is false for any device here, which sends
// OnPresent and OnReset down their plain forwarding paths. The empty detour set leaves nothing to
// install, and the probe and the stack reader report nothing found.
class NoDevice final : public D3dDevice {
 public:
  bool CreationParameters(uintptr_t, D3dCreationParameters*) override { return false; }
  HResult TestCooperativeLevel(uintptr_t) override { return kD3dErrInvalidCall; }
  bool SwapChainParameters(uintptr_t, D3dPresentParameters*) override { return false; }
  HResult Reset(uintptr_t, D3dPresentParameters*) override { return kD3dErrInvalidCall; }
  HResult BeginScene(uintptr_t) override { return kD3dErrInvalidCall; }
  HResult EndScene(uintptr_t) override { return kD3dErrInvalidCall; }
  bool DisplayMode(uintptr_t, D3dDisplayMode*) override { return false; }
  bool Caps2(uintptr_t, uint32_t*) override { return false; }
  // False makes DrawRecIndicator return before it saves or sets any state.
  bool Viewport(uintptr_t, uint32_t*, uint32_t*) override { return false; }
  uint32_t RenderState(uintptr_t, uint32_t) override { return 0; }
  void SetRenderState(uintptr_t, uint32_t, uint32_t) override {}
  uint32_t StageState(uintptr_t, uint32_t, uint32_t) override { return 0; }
  void SetStageState(uintptr_t, uint32_t, uint32_t, uint32_t) override {}
  uint32_t SamplerState(uintptr_t, uint32_t, uint32_t) override { return 0; }
  void SetSamplerState(uintptr_t, uint32_t, uint32_t, uint32_t) override {}
  uintptr_t TextureAt(uintptr_t, uint32_t) override { return 0; }
  void SetTextureAt(uintptr_t, uint32_t, uintptr_t) override {}
  uint32_t Fvf(uintptr_t) override { return 0; }
  void SetFvf(uintptr_t, uint32_t) override {}
  // Empty handles: no reference is taken, so RestoreBound has none to give back.
  BoundObjects SaveBound(uintptr_t) override { return {}; }
  void ClearBound(uintptr_t) override {}
  void RestoreBound(uintptr_t, const BoundObjects&) override {}
  HResult DrawFanUp(uintptr_t, uint32_t, const RhwVertex*) override { return kD3dErrInvalidCall; }
  uintptr_t CreateTexture(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, HResult* hr) override {
    // hr is optional, so it is tested; the 0 return alone already says that no texture was made.
    if (hr != nullptr) *hr = kD3dErrInvalidCall;
    return 0;
  }
  bool LockTexture(uintptr_t, const TexelRect*, uint32_t, void**, int32_t*) override { return false; }
  void UnlockTexture(uintptr_t) override {}
  void AddDirtyRect(uintptr_t, const TexelRect&) override {}
  HResult UpdateTexture(uintptr_t, uintptr_t, uintptr_t) override { return kD3dErrInvalidCall; }
  void SetTexture0(uintptr_t, uintptr_t) override {}
  void ReleaseTexture(uintptr_t) override {}
  HResult DrawStripUp(uintptr_t, uint32_t, const RhwTexVertex*) override { return kD3dErrInvalidCall; }
  uintptr_t Vtable(uintptr_t) override { return 0; }
  uintptr_t VtableEntry(uintptr_t, int) override { return 0; }
};

}  // namespace

D3dDevice& SystemD3dDevice() {
  static NoDevice device;
  return device;
}

// An empty set: there is no detour address to hook with.
DetourSet SystemDetours() { return {}; }

// False means that not even the Direct3D object could be made; out is left untouched.
bool SystemNullRefTable(uintptr_t, uintptr_t, NullRefTable*) { return false; }

// Zero words, so the loop in LogResetCallers does not run; the buffer is not written.
int SystemStackWords(uintptr_t*, int) { return 0; }

}  // namespace qv::render
