// No Direct3D off Windows: every creation is refused.
#include "render/postfx/postfx_device.h"

namespace qv::render {
namespace {

// Answers device calls with the value callers take as failure: 0 where an object is expected,
// false for a query, an error code for an HResult, and nothing at all for the void calls. No
// object is handed out, so there is no reference to count and Release has nothing to drop. Output
// parameters stay as the caller left them, so the return value must be tested before they are
// read.
class NoPostFxDevice : public PostFxDevice {
 public:
  GpuObject CreateTexture(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  GpuObject SurfaceLevel0(GpuObject) override { return 0; }
  bool FillTexture(GpuObject, const uint32_t*, uint32_t, uint32_t) override { return false; }
  void Release(GpuObject) override {}
  GpuObject RenderTarget0(uintptr_t, SurfaceDesc*) override { return 0; }
  // An error code rather than zero, because callers such as TargetSwap take a result of zero or
  // more as success.
  HResult StretchRect(uintptr_t, GpuObject, GpuObject, uint32_t) override { return kD3dErrInvalidCall; }
  void ClearToBlack(uintptr_t, GpuObject) override {}
  GpuObject CreatePixelShader(uintptr_t, const uint32_t*) override { return 0; }
  HResult RestoreBackBuffer(uintptr_t) override { return kD3dErrInvalidCall; }
  bool Viewport(uintptr_t, uint32_t*, uint32_t*) override { return false; }
  void SaveDrawState(uintptr_t) override {}
  void RestoreDrawState(uintptr_t) override {}
  void DrawQuad(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, GpuObject) override {}
  HResult SetRenderTarget(uintptr_t, GpuObject) override { return kD3dErrInvalidCall; }
  GpuObject DepthStencil(uintptr_t) override { return 0; }
  void SetDepthStencil(uintptr_t, GpuObject) override {}
  bool GetViewport(uintptr_t, ViewportRect*) override { return false; }
  void SetViewport(uintptr_t, const ViewportRect&) override {}
  void SetPixelShader(uintptr_t, GpuObject) override {}
  void SetPixelConstants(uintptr_t, const float*, const float*) override {}
  void SetTexture(uintptr_t, uint32_t, GpuObject) override {}
  void SetSamplerDefaults(uintptr_t, uint32_t, uint32_t) override {}
  void SetSamplerWrap(uintptr_t, uint32_t) override {}
  void SetBlend(uintptr_t, bool, uint32_t, uint32_t) override {}
  void DrawFullScreenQuad(uintptr_t, uint32_t, uint32_t) override {}
  void BlitTexture(uintptr_t, uint32_t, uint32_t, GpuObject) override {}
  HResult GetRenderTargetData(uintptr_t, GpuObject, GpuObject) override { return kD3dErrInvalidCall; }
  bool ReadTexel(GpuObject, uint32_t*) override { return false; }
  // False makes GetDepthLinearisation return before it reads its unset matrix, so neither depth
  // pass goes on to draw.
  bool ProjectionMatrix(uintptr_t, float*) override { return false; }
  void SavePassState(uintptr_t) override {}
  void RestorePassState(uintptr_t) override {}
  bool Healthy(uintptr_t) override { return false; }
  uint32_t PixelShaderMajor(uintptr_t) override { return 0; }
  bool RenderTargetIsBackBuffer(uintptr_t) override { return false; }
};

}  // namespace

PostFxDevice& SystemPostFxDevice() {
  // Built on the first call and shared after that; it holds no state, and callers must not delete
  // it.
  static NoPostFxDevice device;
  return device;
}

}  // namespace qv::render
