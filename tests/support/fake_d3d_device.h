#pragma once
// A recording Direct3D 9 device for tests of every graphics owner: devices are
// records by address with scriptable answers; every call is noted in order
// ("tcl", "reset", "begin", "end", "draw", ...) with the device it named.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render/d3d9/d3d_device.h"

namespace qv::test {

class FakeD3dDevice : public render::D3dDevice {
 public:
  struct Device {
    render::D3dCreationParameters creation{0, render::kDevTypeHal, 0, 0};
    bool creationReadable = true;
    render::HResult tcl = render::kD3dOk;
    bool swapChain = true;
    render::D3dPresentParameters params{};
    render::HResult resetResult = render::kD3dOk;
    render::HResult beginResult = render::kD3dOk;
    render::D3dDisplayMode mode{1920, 1080, 60, render::kFmtX8R8G8B8};
    uint32_t caps2 = render::kCaps2FullscreenGamma;
    uint32_t viewportWidth = 1920, viewportHeight = 1080;
    std::map<uint32_t, uint32_t> renderStates, stageStates;
    uint32_t fvf = 0;
    render::BoundObjects bound{0x7E0, 0x7E4, 0x7E8};
    uintptr_t vtable = 0;
    std::map<int, uintptr_t> entries;  // table slots
    int sceneDepth = 0;
  };
  struct Call {
    std::string what;
    uintptr_t device;
  };
  struct Fan {
    uintptr_t device;
    uint32_t triangles;
    std::vector<render::RhwVertex> vertices;
  };

  std::map<uintptr_t, Device> devices;
  std::vector<Call> calls;
  std::vector<Fan> fans;
  std::vector<render::D3dPresentParameters> resets;  // parameters each Reset was given
  // Runs inside TestCooperativeLevel (a test may fault or throw there).
  std::function<void(uintptr_t)> onTcl;
  int references = 0;  // held by SaveBound, dropped by RestoreBound

  Device& Add(uintptr_t address) { return devices[address]; }
  Device* Get(uintptr_t address) {
    auto it = devices.find(address);
    return it == devices.end() ? nullptr : &it->second;
  }
  int CountCalls(const std::string& what, uintptr_t device = 0) const {
    int n = 0;
    for (const Call& c : calls) n += c.what == what && (device == 0 || c.device == device);
    return n;
  }

  bool CreationParameters(uintptr_t d, render::D3dCreationParameters* out) override {
    Device* dev = Get(d);
    if (dev == nullptr || !dev->creationReadable) return false;
    *out = dev->creation;
    return true;
  }
  render::HResult TestCooperativeLevel(uintptr_t d) override {
    calls.push_back({"tcl", d});
    if (onTcl) onTcl(d);
    Device* dev = Get(d);
    return dev == nullptr ? render::kD3dErrDeviceLost : dev->tcl;
  }
  bool SwapChainParameters(uintptr_t d, render::D3dPresentParameters* out) override {
    Device* dev = Get(d);
    if (dev == nullptr || !dev->swapChain) return false;
    *out = dev->params;
    return true;
  }
  render::HResult Reset(uintptr_t d, render::D3dPresentParameters* p) override {
    calls.push_back({"reset", d});
    resets.push_back(p != nullptr ? *p : render::D3dPresentParameters{});
    Device* dev = Get(d);
    if (dev == nullptr) return render::kD3dErrInvalidCall;
    if (dev->resetResult >= 0 && p != nullptr) dev->params = *p;
    return dev->resetResult;
  }
  render::HResult BeginScene(uintptr_t d) override {
    calls.push_back({"begin", d});
    Device* dev = Get(d);
    if (dev == nullptr) return render::kD3dErrInvalidCall;
    if (dev->beginResult >= 0) ++dev->sceneDepth;
    return dev->beginResult;
  }
  render::HResult EndScene(uintptr_t d) override {
    calls.push_back({"end", d});
    Device* dev = Get(d);
    if (dev == nullptr || dev->sceneDepth == 0) return render::kD3dErrInvalidCall;
    --dev->sceneDepth;
    return render::kD3dOk;
  }
  bool DisplayMode(uintptr_t d, render::D3dDisplayMode* out) override {
    Device* dev = Get(d);
    if (dev == nullptr) return false;
    *out = dev->mode;
    return true;
  }
  bool Caps2(uintptr_t d, uint32_t* out) override {
    Device* dev = Get(d);
    if (dev == nullptr) return false;
    *out = dev->caps2;
    return true;
  }
  bool Viewport(uintptr_t d, uint32_t* w, uint32_t* h) override {
    Device* dev = Get(d);
    if (dev == nullptr) return false;
    *w = dev->viewportWidth;
    *h = dev->viewportHeight;
    return true;
  }
  uint32_t RenderState(uintptr_t d, uint32_t s) override { return Get(d)->renderStates[s]; }
  void SetRenderState(uintptr_t d, uint32_t s, uint32_t v) override { Get(d)->renderStates[s] = v; }
  uint32_t StageState(uintptr_t d, uint32_t t) override { return Get(d)->stageStates[t]; }
  void SetStageState(uintptr_t d, uint32_t t, uint32_t v) override { Get(d)->stageStates[t] = v; }
  uint32_t Fvf(uintptr_t d) override { return Get(d)->fvf; }
  void SetFvf(uintptr_t d, uint32_t f) override { Get(d)->fvf = f; }
  render::BoundObjects SaveBound(uintptr_t d) override {
    references += 3;
    return Get(d)->bound;
  }
  void ClearBound(uintptr_t d) override { Get(d)->bound = {}; }
  void RestoreBound(uintptr_t d, const render::BoundObjects& saved) override {
    Get(d)->bound = saved;
    references -= 3;
  }
  render::HResult DrawFanUp(uintptr_t d, uint32_t triangles, const render::RhwVertex* v) override {
    calls.push_back({"draw", d});
    Device* dev = Get(d);
    fans.push_back({d, triangles, std::vector<render::RhwVertex>(v, v + triangles + 2)});
    return dev != nullptr && dev->sceneDepth >= 0 ? render::kD3dOk : render::kD3dErrInvalidCall;
  }
  uintptr_t Vtable(uintptr_t d) override {
    Device* dev = Get(d);
    return dev == nullptr ? 0 : dev->vtable;
  }
  uintptr_t VtableEntry(uintptr_t d, int slot) override {
    Device* dev = Get(d);
    if (dev == nullptr) return 0;
    auto it = dev->entries.find(slot);
    return it == dev->entries.end() ? 0 : it->second;
  }
};

}  // namespace qv::test
