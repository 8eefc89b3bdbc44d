// Post-processing's device calls on the real IDirect3DDevice9.
#include <d3d9.h>

#include <cstring>
#include <iterator>

#include "render/d3d9/d3d_system.h"
#include "render/d3d9/device_at_win.h"
#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_draw_state.h"

namespace qv::render {
namespace {

// Turns calls on plain addresses into COM calls on the device, and passes stage, sampler, blend
// and strip work to helpers that run over SystemD3dDevice. Objects cross the interface as integers
// holding the COM pointer, and a created or fetched object carries one reference that the caller
// gives back through Release. The single shared instance keeps two separate sets of saved state,
// one for SaveDrawState and one for SavePassState, and a save has to be followed by its matching
// restore.
template <class T>
T* As(GpuObject o) {
  return reinterpret_cast<T*>(o);
}
// A plain cast that takes no reference: the one the COM call returned passes to the holder of the
// id. Null becomes 0, the interface's value for none.
template <class T>
GpuObject Id(T* p) {
  return reinterpret_cast<GpuObject>(p);
}

// What one depth pass changes beside what SaveDrawState covers.
constexpr D3DRENDERSTATETYPE kPassStates[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,    D3DRS_DESTBLEND,
                                              D3DRS_ZWRITEENABLE,     D3DRS_ZENABLE,     D3DRS_CULLMODE,
                                              D3DRS_ALPHATESTENABLE};
// These belong to sampler 0. The position in the list is also the index into Pass::sampler, and
// the loops and arrays take their size from the list, so a state added here is saved and restored
// too.
constexpr D3DSAMPLERSTATETYPE kPassSampler[] = {D3DSAMP_SRGBTEXTURE, D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER};

class WinPostFxDevice : public PostFxDevice {
 public:
  GpuObject CreateTexture(uintptr_t d, uint32_t w, uint32_t h, uint32_t usage, uint32_t format, uint32_t pool) override {
    IDirect3DTexture9* t = nullptr;
    // A texture made in the default pool has to be released before the device can be Reset.
    if (d == 0 || FAILED(DeviceAt(d)->CreateTexture(w, h, 1, usage, static_cast<D3DFORMAT>(format),
                                               static_cast<D3DPOOL>(pool), &t, nullptr))) {
      return 0;
    }
    return Id(t);
  }
  // GetSurfaceLevel adds a reference, so the surface needs a Release of its own beside the
  // texture's.
  GpuObject SurfaceLevel0(GpuObject texture) override {
    IDirect3DSurface9* s = nullptr;
    if (texture == 0 || FAILED(As<IDirect3DTexture9>(texture)->GetSurfaceLevel(0, &s))) return 0;
    return Id(s);
  }
  // The texture must be lockable, hold 4 bytes per texel and be at least w by h; texels must hold
  // w * h values.
  bool FillTexture(GpuObject texture, const uint32_t* texels, uint32_t w, uint32_t h) override {
    D3DLOCKED_RECT lr{};
    if (texture == 0 || FAILED(As<IDirect3DTexture9>(texture)->LockRect(0, &lr, nullptr, 0))) return false;
    for (uint32_t y = 0; y < h; ++y) {
      // Rows in the texture are Pitch bytes apart, which can exceed w * 4. With w = 100 and a
      // pitch of 512, row 2 starts at byte 1024 of the texture but at texel 200 of the source.
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch, texels + static_cast<size_t>(y) * w,
                  w * 4u);
    }
    As<IDirect3DTexture9>(texture)->UnlockRect(0);
    return true;
  }
  // Textures, surfaces and shaders all derive from IUnknown, so one cast serves them all.
  void Release(GpuObject o) override {
    if (o != 0) As<IUnknown>(o)->Release();
  }
  GpuObject RenderTarget0(uintptr_t d, SurfaceDesc* desc) override {
    IDirect3DSurface9* s = nullptr;
    if (d == 0 || FAILED(DeviceAt(d)->GetRenderTarget(0, &s)) || s == nullptr) return 0;
    D3DSURFACE_DESC sd{};
    // The caller gets 0 here and could not release the surface, so its reference is dropped first.
    if (FAILED(s->GetDesc(&sd))) {
      s->Release();
      return 0;
    }
    *desc = {static_cast<uint32_t>(sd.Format), static_cast<uint32_t>(sd.Type), sd.Usage, static_cast<uint32_t>(sd.Pool),
             static_cast<uint32_t>(sd.MultiSampleType), sd.MultiSampleQuality, sd.Width, sd.Height};
    return Id(s);
  }
  HResult StretchRect(uintptr_t d, GpuObject src, GpuObject dst, uint32_t filter) override {
    // Null rectangles mean the whole of both surfaces, so differing sizes are scaled with the
    // filter.
    return DeviceAt(d)->StretchRect(As<IDirect3DSurface9>(src), nullptr, As<IDirect3DSurface9>(dst), nullptr,
                               static_cast<D3DTEXTUREFILTERTYPE>(filter));
  }
  void ClearToBlack(uintptr_t d, GpuObject texture) override {
    IDirect3DDevice9* dev = DeviceAt(d);
    IDirect3DSurface9* level = As<IDirect3DSurface9>(SurfaceLevel0(texture));
    if (dev == nullptr || level == nullptr) return;
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* ds = nullptr;
    dev->GetRenderTarget(0, &rt);
    dev->GetDepthStencilSurface(&ds);  // none is a failure that leaves it null
    dev->SetDepthStencilSurface(nullptr);
    // Clears only once the switch has succeeded, or the game's own target would be wiped.
    // SetRenderTarget also resets the viewport to the whole level, and Clear covers just the
    // viewport.
    if (SUCCEEDED(dev->SetRenderTarget(0, level))) dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    if (rt != nullptr) dev->SetRenderTarget(0, rt);
    // A null ds means none was set before, and this leaves it unset again.
    dev->SetDepthStencilSurface(ds);
    if (rt != nullptr) rt->Release();
    if (ds != nullptr) ds->Release();
    level->Release();
  }
  GpuObject CreatePixelShader(uintptr_t d, const uint32_t* tokens) override {
    IDirect3DPixelShader9* ps = nullptr;
    // No length is passed: the runtime reads the tokens up to their end marker, which must be
    // there.
    if (d == 0 || FAILED(DeviceAt(d)->CreatePixelShader(reinterpret_cast<const DWORD*>(tokens), &ps))) return 0;
    return Id(ps);
  }
  bool Viewport(uintptr_t d, uint32_t* w, uint32_t* h) override {
    D3DVIEWPORT9 vp{};
    if (d == 0 || FAILED(DeviceAt(d)->GetViewport(&vp))) return false;
    *w = vp.Width;
    *h = vp.Height;
    return true;
  }
  void SaveDrawState(uintptr_t d) override { drawState_.Save(SystemD3dDevice(), d); }
  void RestoreDrawState(uintptr_t d) override { drawState_.Restore(SystemD3dDevice(), d); }
  void DrawQuad(uintptr_t d, uint32_t w, uint32_t h, uint32_t argb, uint32_t srcBlend, uint32_t destBlend,
                GpuObject mask) override {
    D3dDevice& dev = SystemD3dDevice();
    // Only the factors are set here; blending itself must already be on, as SaveDrawState leaves
    // it.
    dev.SetRenderState(d, kRsSrcBlend, srcBlend);
    dev.SetRenderState(d, kRsDestBlend, destBlend);
    SetPostFxQuadStages(dev, d, mask);
    DrawPostFxStrip(dev, d, w, h, argb);
  }
  HResult SetRenderTarget(uintptr_t d, GpuObject surface) override {
    return DeviceAt(d)->SetRenderTarget(0, As<IDirect3DSurface9>(surface));
  }
  GpuObject DepthStencil(uintptr_t d) override {
    IDirect3DSurface9* s = nullptr;
    if (FAILED(DeviceAt(d)->GetDepthStencilSurface(&s))) return 0;  // none set is a failure too
    return Id(s);
  }
  void SetDepthStencil(uintptr_t d, GpuObject surface) override {
    DeviceAt(d)->SetDepthStencilSurface(As<IDirect3DSurface9>(surface));
  }
  bool GetViewport(uintptr_t d, ViewportRect* out) override {
    D3DVIEWPORT9 vp{};
    if (FAILED(DeviceAt(d)->GetViewport(&vp))) return false;
    *out = {vp.X, vp.Y, vp.Width, vp.Height, vp.MinZ, vp.MaxZ};
    return true;
  }
  void SetViewport(uintptr_t d, const ViewportRect& in) override {
    const D3DVIEWPORT9 vp{in.x, in.y, in.width, in.height, in.minZ, in.maxZ};
    DeviceAt(d)->SetViewport(&vp);
  }
  void SetPixelShader(uintptr_t d, GpuObject shader) override {
    DeviceAt(d)->SetPixelShader(As<IDirect3DPixelShader9>(shader));
  }
  void SetPixelConstants(uintptr_t d, const float c0[4], const float c1[4]) override {
    float c[8];
    std::memcpy(c, c0, sizeof(float) * 4);
    std::memcpy(c + 4, c1, sizeof(float) * 4);
    // The count is in registers of four floats: c[0..3] goes to c0 and c[4..7] to c1.
    DeviceAt(d)->SetPixelShaderConstantF(0, c, 2);
  }
  void SetTexture(uintptr_t d, uint32_t stage, GpuObject texture) override {
    SystemD3dDevice().SetTextureAt(d, stage, texture);
  }
  void SetSamplerDefaults(uintptr_t d, uint32_t stage, uint32_t filter) override {
    SetPostFxSampler(SystemD3dDevice(), d, stage, filter);
  }
  void SetSamplerWrap(uintptr_t d, uint32_t stage) override { SetPostFxSamplerWrap(SystemD3dDevice(), d, stage); }
  void SetBlend(uintptr_t d, bool enabled, uint32_t srcBlend, uint32_t destBlend) override {
    SetPostFxBlend(SystemD3dDevice(), d, enabled, srcBlend, destBlend);
  }
  void DrawFullScreenQuad(uintptr_t d, uint32_t w, uint32_t h) override {
    DrawPostFxStrip(SystemD3dDevice(), d, w, h, 0xFFFFFFFFu);
  }
  void BlitTexture(uintptr_t d, uint32_t w, uint32_t h, GpuObject texture) override {
    D3dDevice& dev = SystemD3dDevice();
    // With a pixel shader bound, the fixed-function stages set next would be ignored.
    DeviceAt(d)->SetPixelShader(nullptr);
    SetPostFxBlitStages(dev, d, texture);
    DrawPostFxStrip(dev, d, w, h, 0xFFFFFFFFu);
    // Unbinds the texture, so it is not still a sampler input if it is drawn into later.
    dev.SetTextureAt(d, 0, 0);
  }
  HResult GetRenderTargetData(uintptr_t d, GpuObject source, GpuObject destination) override {
    // Direct3D wants the destination in system memory with the source's size and format, and the
    // copy waits for the GPU to finish drawing the source.
    return DeviceAt(d)->GetRenderTargetData(As<IDirect3DSurface9>(source), As<IDirect3DSurface9>(destination));
  }
  bool ReadTexel(GpuObject texture, uint32_t* argb) override {
    D3DLOCKED_RECT lr{};
    if (texture == 0 || FAILED(As<IDirect3DTexture9>(texture)->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) return false;
    // Copies four bytes whatever the format, so the texture needs 32-bit texels for the value to
    // be one texel.
    std::memcpy(argb, lr.pBits, 4);
    As<IDirect3DTexture9>(texture)->UnlockRect(0);
    return true;
  }
  bool ProjectionMatrix(uintptr_t d, float m[16]) override {
    D3DMATRIX p{};
    if (FAILED(DeviceAt(d)->GetTransform(D3DTS_PROJECTION, &p))) return false;
    // Rows lie one after another, so _43 is at 3 * 4 + 2 = 14, the index GetDepthLinearisation
    // reads.
    std::memcpy(m, &p.m[0][0], sizeof(float) * 16);
    return true;
  }
  void SavePassState(uintptr_t d) override {
    IDirect3DDevice9* dev = DeviceAt(d);
    Pass& p = pass_;
    // Adds a reference that pass_ holds until RestorePassState. A second save before that would
    // overwrite the pointer and the saved values, so passes must not nest.
    dev->GetPixelShader(&p.ps);
    for (size_t i = 0; i < std::size(kPassStates); ++i) dev->GetRenderState(kPassStates[i], &p.states[i]);
    for (size_t i = 0; i < std::size(kPassSampler); ++i) dev->GetSamplerState(0, kPassSampler[i], &p.sampler[i]);
    // Changed only after the loops above have read the old values.
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
  }
  void RestorePassState(uintptr_t d) override {
    IDirect3DDevice9* dev = DeviceAt(d);
    Pass& p = pass_;
    for (size_t i = 0; i < std::size(kPassStates); ++i) dev->SetRenderState(kPassStates[i], p.states[i]);
    for (size_t i = 0; i < std::size(kPassSampler); ++i) dev->SetSamplerState(0, kPassSampler[i], p.sampler[i]);
    dev->SetPixelShader(p.ps);
    // The device holds its own reference to the shader it was just given, so the saved one can go.
    // Null means no shader was bound.
    if (p.ps != nullptr) p.ps->Release();
    // Forgets the released pointer, so it cannot be released a second time.
    pass_ = {};
  }
  // A lost device and one waiting for Reset both count as unhealthy.
  bool Healthy(uintptr_t d) override { return d != 0 && DeviceAt(d)->TestCooperativeLevel() == D3D_OK; }
  uint32_t PixelShaderMajor(uintptr_t d) override {
    D3DCAPS9 caps{};
    if (d == 0 || FAILED(DeviceAt(d)->GetDeviceCaps(&caps))) return 0;
    // The major version is the second-lowest byte: 0xFFFF0300 gives 3.
    return D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion);
  }
  bool RenderTargetIsBackBuffer(uintptr_t d) override {
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* bb = nullptr;
    // Compares surface pointers. If the first call fails the second is skipped and bb stays null,
    // which the releases below allow for.
    const bool same = SUCCEEDED(DeviceAt(d)->GetRenderTarget(0, &rt)) &&
                      SUCCEEDED(DeviceAt(d)->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb)) && rt == bb;
    if (rt != nullptr) rt->Release();
    if (bb != nullptr) bb->Release();
    return same;
  }
  HResult RestoreBackBuffer(uintptr_t d) override {
    IDirect3DSurface9* bb = nullptr;
    HRESULT hr = DeviceAt(d)->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    if (FAILED(hr)) return hr;
    hr = DeviceAt(d)->SetRenderTarget(0, bb);
    // The device keeps its own reference to a bound target, so this one is dropped whether or not
    // the switch worked.
    bb->Release();
    return hr;
  }

 private:
  struct Pass {
    DWORD states[std::size(kPassStates)] = {};
    DWORD sampler[std::size(kPassSampler)] = {};
    IDirect3DPixelShader9* ps = nullptr;
  };
  PostFxDrawState drawState_;  // the game's main thread only
  Pass pass_;
};

}  // namespace

PostFxDevice& SystemPostFxDevice() {
  // One instance for all callers, so a restore finds what the save before it stored.
  static WinPostFxDevice device;
  return device;
}

}  // namespace qv::render
