// No Direct3D off Windows: every creation is refused.
#include "render/postfx/postfx_device.h"

namespace qv::render {
namespace {

class NoPostFxDevice : public PostFxDevice {
 public:
  GpuObject CreateTexture(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  GpuObject SurfaceLevel0(GpuObject) override { return 0; }
  bool FillTexture(GpuObject, const uint32_t*, uint32_t, uint32_t) override { return false; }
  void Release(GpuObject) override {}
  GpuObject RenderTarget0(uintptr_t, SurfaceDesc*) override { return 0; }
  HResult StretchRect(uintptr_t, GpuObject, GpuObject, uint32_t) override { return kD3dErrInvalidCall; }
  void ClearToBlack(uintptr_t, GpuObject) override {}
  GpuObject CreatePixelShader(uintptr_t, const uint32_t*) override { return 0; }
  HResult RestoreBackBuffer(uintptr_t) override { return kD3dErrInvalidCall; }
  bool Viewport(uintptr_t, uint32_t*, uint32_t*) override { return false; }
  void SaveDrawState(uintptr_t) override {}
  void RestoreDrawState(uintptr_t) override {}
  void DrawQuad(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, GpuObject) override {}
};

}  // namespace

PostFxDevice& SystemPostFxDevice() {
  static NoPostFxDevice device;
  return device;
}

}  // namespace qv::render
