// The game hooks' device calls on the real IDirect3DDevice9.
#include <d3d9.h>
#include <windows.h>

#include "render/postfx/postfx_hook_device.h"

namespace qv::render {
namespace {

IDirect3DDevice9* HookDev(uintptr_t d) { return reinterpret_cast<IDirect3DDevice9*>(d); }

class WinPostFxHookDevice : public PostFxHookDevice {
 public:
  // GetBackBuffer adds a reference, which is released before the result is checked so that both
  // outcomes drop it. `out` is written only on success.
  bool BackBufferDesc(uintptr_t d, SurfaceDesc* out) override {
    IDirect3DSurface9* bb = nullptr;
    if (d == 0 || FAILED(HookDev(d)->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb)) || bb == nullptr) return false;
    D3DSURFACE_DESC sd{};
    const bool ok = SUCCEEDED(bb->GetDesc(&sd));
    bb->Release();
    if (!ok) return false;
    *out = {static_cast<uint32_t>(sd.Format), static_cast<uint32_t>(sd.Type), sd.Usage, static_cast<uint32_t>(sd.Pool),
            static_cast<uint32_t>(sd.MultiSampleType), sd.MultiSampleQuality, sd.Width, sd.Height};
    return true;
  }
  bool SupportsIntz(uintptr_t d, uint32_t backBufferFormat) override {
    IDirect3D9* d3d = nullptr;
    D3DDEVICE_CREATION_PARAMETERS cp{};
    // GetDirect3D comes last because it adds a reference: a failure before it leaves nothing to
    // release.
    if (d == 0 || FAILED(HookDev(d)->GetCreationParameters(&cp)) || FAILED(HookDev(d)->GetDirect3D(&d3d)) ||
        d3d == nullptr) {
      return false;
    }
    // Asks about the adapter and device type this device was created with, since support can
    // differ between them.
    const HRESULT hr = d3d->CheckDeviceFormat(cp.AdapterOrdinal, cp.DeviceType, static_cast<D3DFORMAT>(backBufferFormat),
                                              D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE,
                                              static_cast<D3DFORMAT>(kFmtIntz));
    d3d->Release();
    return SUCCEEDED(hr);
  }
  HResult SetRenderTarget0(uintptr_t d, GpuObject surface) override {
    // Direct3D 9 also resets the viewport to the whole new target here.
    return HookDev(d)->SetRenderTarget(0, reinterpret_cast<IDirect3DSurface9*>(surface));
  }
  // Without rectangles, Clear covers the current viewport.
  void ClearTarget(uintptr_t d, uint32_t argb) override { HookDev(d)->Clear(0, nullptr, D3DCLEAR_TARGET, argb, 1.f, 0); }
  // Compares the two surface pointers while both references are held. Either may still be null
  // after a failed call, hence the separate checks before releasing.
  bool TargetIsBackBuffer(uintptr_t d) override {
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* bb = nullptr;
    const bool both = SUCCEEDED(HookDev(d)->GetRenderTarget(0, &rt)) && rt != nullptr &&
                      SUCCEEDED(HookDev(d)->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb)) && bb != nullptr;
    const bool same = both && rt == bb;
    if (rt != nullptr) rt->Release();
    if (bb != nullptr) bb->Release();
    return same;
  }
  HResult TestCooperativeLevel(uintptr_t d) override { return HookDev(d)->TestCooperativeLevel(); }
};

}  // namespace

PostFxHookDevice& SystemPostFxHookDevice() {
  static WinPostFxHookDevice device;
  return device;
}

// GetModuleFileNameW takes a null handle to mean the running executable, so 0 is answered here
// instead of returning that unrelated path.
uint32_t SystemModulePath(uintptr_t module, wchar_t* buf, uint32_t size) {
  return module == 0 ? 0 : GetModuleFileNameW(reinterpret_cast<HMODULE>(module), buf, size);
}

}  // namespace qv::render
