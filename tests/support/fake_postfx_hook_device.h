#pragma once
// A recording device for the post-processing game hooks: back buffer 0 and the
// INTZ answer are scripted; render-target switches and clears are noted.
#include <cstdint>
#include <string>
#include <vector>

#include "render/postfx/postfx_hook_device.h"

namespace qv::test {

class FakePostFxHookDevice : public render::PostFxHookDevice {
 public:
  render::SurfaceDesc backBuffer{render::kFmtX8R8G8B8, 1, 1, 0, 0, 0, 1280, 720};
  bool backBufferReadable = true;
  bool intz = true;
  bool targetIsBackBuffer = true;
  render::HResult cooperativeLevel = render::kD3dOk;
  bool cooperativeLevelThrows = false;  // stands for a fault inside the device
  render::HResult setTargetResult = render::kD3dOk;
  std::vector<std::string> calls;
  std::vector<render::GpuObject> targets;  // every SetRenderTarget0, in order
  std::vector<uint32_t> clears;
  std::vector<uint32_t> intzAskedFor;      // the back-buffer formats of each INTZ check

  bool BackBufferDesc(uintptr_t, render::SurfaceDesc* out) override {
    calls.push_back("back buffer");
    if (!backBufferReadable) return false;
    *out = backBuffer;
    return true;
  }
  bool SupportsIntz(uintptr_t, uint32_t format) override {
    intzAskedFor.push_back(format);
    return intz;
  }
  render::HResult SetRenderTarget0(uintptr_t, render::GpuObject surface) override {
    targets.push_back(surface);
    return setTargetResult;
  }
  void ClearTarget(uintptr_t, uint32_t argb) override { clears.push_back(argb); }
  bool TargetIsBackBuffer(uintptr_t) override { return targetIsBackBuffer; }
  render::HResult TestCooperativeLevel(uintptr_t) override {
    if (cooperativeLevelThrows) throw 1;  // the fault guard stops it at its border
    return cooperativeLevel;
  }
};

}  // namespace qv::test
