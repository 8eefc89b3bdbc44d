#pragma once
// The Direct3D 9 calls the game hooks make beyond the resources': back buffer
// 0's description, the INTZ format check, render target 0 and its clear.
// Production binds the real device; tests the recording fake
// (tests/support/fake_postfx_hook_device.h).
#include <cstdint>

#include "render/postfx/postfx_device.h"

namespace qv::render {

inline constexpr uint32_t kUsageDepthStencil = 2;

class PostFxHookDevice {
 public:
  virtual ~PostFxHookDevice() = default;
  // Back buffer 0's description; false when it cannot be read.
  virtual bool BackBufferDesc(uintptr_t device, SurfaceDesc* out) = 0;
  // IDirect3D9::CheckDeviceFormat on the device's adapter and type: INTZ as a
  // depth-stencil texture beside a back buffer of `backBufferFormat`.
  virtual bool SupportsIntz(uintptr_t device, uint32_t backBufferFormat) = 0;
  virtual HResult SetRenderTarget0(uintptr_t device, GpuObject surface) = 0;
  // Clears render target 0 only (colour; z and stencil untouched).
  virtual void ClearTarget(uintptr_t device, uint32_t argb) = 0;
  // Render target 0 is back buffer 0.
  virtual bool TargetIsBackBuffer(uintptr_t device) = 0;
  virtual HResult TestCooperativeLevel(uintptr_t device) = 0;
};

PostFxHookDevice& SystemPostFxHookDevice();
// GetModuleFileNameW of a loaded module; 0 off Windows.
uint32_t SystemModulePath(uintptr_t module, wchar_t* buf, uint32_t size);

}  // namespace qv::render
