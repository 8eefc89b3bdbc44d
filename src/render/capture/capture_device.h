#pragma once
// The Direct3D 9 calls of the back-buffer read-back, over objects named by
// address (0: none). Production binds the real device (capture_device_win.cpp);
// tests bind a fake that serves a scripted back buffer.
#include <cstdint>

#include "render/d3d9/d3d9_types.h"

namespace qv::render {

using CaptureObject = uintptr_t;

struct BackBufferDesc {
  uint32_t width = 0, height = 0, format = 0;
  uint32_t multiSampleType = 0;  // 0: not multisampled
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // Back buffer 0 of swap chain 0 with a reference of its own; 0 on failure.
  virtual CaptureObject BackBuffer(uintptr_t device, BackBufferDesc* desc) = 0;
  // CreateOffscreenPlainSurface in D3DPOOL_SYSTEMMEM; 0 on failure.
  virtual CaptureObject CreateSysmemSurface(uintptr_t device, uint32_t width, uint32_t height, uint32_t format) = 0;
  // A non-multisampled, non-lockable render target; 0 on failure.
  virtual CaptureObject CreateResolveTarget(uintptr_t device, uint32_t width, uint32_t height, uint32_t format) = 0;
  virtual HResult StretchRect(uintptr_t device, CaptureObject source, CaptureObject target) = 0;
  virtual HResult GetRenderTargetData(uintptr_t device, CaptureObject source, CaptureObject sysmem) = 0;
  // Read-only lock of the whole surface; false when it fails.
  virtual bool LockRead(CaptureObject surface, const uint8_t** bits, int32_t* pitch) = 0;
  virtual void Unlock(CaptureObject surface) = 0;
  virtual void Release(CaptureObject object) = 0;
};

CaptureDevice& SystemCaptureDevice();

}  // namespace qv::render
