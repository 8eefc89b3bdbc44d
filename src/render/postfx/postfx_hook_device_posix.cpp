// No Direct3D off Windows: nothing can be read or set.
#include "render/postfx/postfx_hook_device.h"

namespace qv::render {
namespace {

// Answers each query with a failure value and ignores its arguments, so BackBufferDesc leaves
// `out` unwritten. TestCooperativeLevel reports a lost device rather than success, so no caller
// can take this one for usable.
class NoPostFxHookDevice : public PostFxHookDevice {
 public:
  bool BackBufferDesc(uintptr_t, SurfaceDesc*) override { return false; }
  bool SupportsIntz(uintptr_t, uint32_t) override { return false; }
  HResult SetRenderTarget0(uintptr_t, GpuObject) override { return kD3dErrInvalidCall; }
  void ClearTarget(uintptr_t, uint32_t) override {}
  bool TargetIsBackBuffer(uintptr_t) override { return false; }
  HResult TestCooperativeLevel(uintptr_t) override { return kD3dErrDeviceLost; }
};

}  // namespace

PostFxHookDevice& SystemPostFxHookDevice() {
  static NoPostFxHookDevice device;
  return device;
}

// 0 is also what GetModuleFileNameW returns on failure; `buf` stays untouched.
uint32_t SystemModulePath(uintptr_t, wchar_t*, uint32_t) { return 0; }

}  // namespace qv::render
