// Post-processing's device calls on the real IDirect3DDevice9.
#include <d3d9.h>

#include <cstring>

#include "render/postfx/postfx_device.h"

namespace qv::render {
namespace {

IDirect3DDevice9* Dev(uintptr_t d) { return reinterpret_cast<IDirect3DDevice9*>(d); }
template <class T>
T* As(GpuObject o) {
  return reinterpret_cast<T*>(o);
}
template <class T>
GpuObject Id(T* p) {
  return reinterpret_cast<GpuObject>(p);
}

class WinPostFxDevice : public PostFxDevice {
 public:
  GpuObject CreateTexture(uintptr_t d, uint32_t w, uint32_t h, uint32_t usage, uint32_t format, uint32_t pool) override {
    IDirect3DTexture9* t = nullptr;
    if (d == 0 || FAILED(Dev(d)->CreateTexture(w, h, 1, usage, static_cast<D3DFORMAT>(format),
                                               static_cast<D3DPOOL>(pool), &t, nullptr))) {
      return 0;
    }
    return Id(t);
  }
  GpuObject SurfaceLevel0(GpuObject texture) override {
    IDirect3DSurface9* s = nullptr;
    if (texture == 0 || FAILED(As<IDirect3DTexture9>(texture)->GetSurfaceLevel(0, &s))) return 0;
    return Id(s);
  }
  bool FillTexture(GpuObject texture, const uint32_t* texels, uint32_t w, uint32_t h) override {
    D3DLOCKED_RECT lr{};
    if (texture == 0 || FAILED(As<IDirect3DTexture9>(texture)->LockRect(0, &lr, nullptr, 0))) return false;
    for (uint32_t y = 0; y < h; ++y) {
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch, texels + static_cast<size_t>(y) * w,
                  w * 4u);
    }
    As<IDirect3DTexture9>(texture)->UnlockRect(0);
    return true;
  }
  void Release(GpuObject o) override {
    if (o != 0) As<IUnknown>(o)->Release();
  }
  GpuObject RenderTarget0(uintptr_t d, SurfaceDesc* desc) override {
    IDirect3DSurface9* s = nullptr;
    if (d == 0 || FAILED(Dev(d)->GetRenderTarget(0, &s)) || s == nullptr) return 0;
    D3DSURFACE_DESC sd{};
    if (FAILED(s->GetDesc(&sd))) {
      s->Release();
      return 0;
    }
    *desc = {static_cast<uint32_t>(sd.Format), static_cast<uint32_t>(sd.Type), sd.Usage, static_cast<uint32_t>(sd.Pool),
             static_cast<uint32_t>(sd.MultiSampleType), sd.MultiSampleQuality, sd.Width, sd.Height};
    return Id(s);
  }
  HResult StretchRect(uintptr_t d, GpuObject src, GpuObject dst, uint32_t filter) override {
    return Dev(d)->StretchRect(As<IDirect3DSurface9>(src), nullptr, As<IDirect3DSurface9>(dst), nullptr,
                               static_cast<D3DTEXTUREFILTERTYPE>(filter));
  }
  void ClearToBlack(uintptr_t d, GpuObject texture) override {
    IDirect3DDevice9* dev = Dev(d);
    IDirect3DSurface9* level = As<IDirect3DSurface9>(SurfaceLevel0(texture));
    if (dev == nullptr || level == nullptr) return;
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* ds = nullptr;
    dev->GetRenderTarget(0, &rt);
    dev->GetDepthStencilSurface(&ds);  // none is a failure that leaves it null
    dev->SetDepthStencilSurface(nullptr);
    if (SUCCEEDED(dev->SetRenderTarget(0, level))) dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    if (rt != nullptr) dev->SetRenderTarget(0, rt);
    dev->SetDepthStencilSurface(ds);
    if (rt != nullptr) rt->Release();
    if (ds != nullptr) ds->Release();
    level->Release();
  }
  GpuObject CreatePixelShader(uintptr_t d, const uint32_t* tokens) override {
    IDirect3DPixelShader9* ps = nullptr;
    if (d == 0 || FAILED(Dev(d)->CreatePixelShader(reinterpret_cast<const DWORD*>(tokens), &ps))) return 0;
    return Id(ps);
  }
  HResult RestoreBackBuffer(uintptr_t d) override {
    IDirect3DSurface9* bb = nullptr;
    HRESULT hr = Dev(d)->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    if (FAILED(hr)) return hr;
    hr = Dev(d)->SetRenderTarget(0, bb);
    bb->Release();
    return hr;
  }
};

}  // namespace

PostFxDevice& SystemPostFxDevice() {
  static WinPostFxDevice device;
  return device;
}

}  // namespace qv::render
