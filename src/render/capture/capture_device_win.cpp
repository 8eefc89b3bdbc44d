// The back-buffer read-back on the real IDirect3DDevice9.
#include <d3d9.h>

#include "render/capture/capture_device.h"

namespace qv::render {
namespace {

IDirect3DDevice9* GrabDev(uintptr_t d) { return reinterpret_cast<IDirect3DDevice9*>(d); }
IDirect3DSurface9* GrabSurface(CaptureObject o) { return reinterpret_cast<IDirect3DSurface9*>(o); }
CaptureObject GrabId(IDirect3DSurface9* s) { return reinterpret_cast<CaptureObject>(s); }

// Holds no state, so one instance can serve every device. Each object it hands out carries a
// reference that the caller gives back through Release.
class WinCaptureDevice : public CaptureDevice {
 public:
  CaptureObject BackBuffer(uintptr_t d, BackBufferDesc* desc) override {
    IDirect3DSurface9* back = nullptr;
    if (d == 0 || FAILED(GrabDev(d)->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) || back == nullptr) return 0;
    D3DSURFACE_DESC sd{};
    // The caller gets 0 here and would have nothing to release, so the reference GetBackBuffer
    // added is dropped first.
    if (FAILED(back->GetDesc(&sd))) {
      back->Release();
      return 0;
    }
    *desc = {sd.Width, sd.Height, static_cast<uint32_t>(sd.Format), static_cast<uint32_t>(sd.MultiSampleType)};
    return GrabId(back);
  }
  CaptureObject CreateSysmemSurface(uintptr_t d, uint32_t w, uint32_t h, uint32_t format) override {
    IDirect3DSurface9* s = nullptr;
    // GetRenderTargetData copies only into a system memory surface of the source's size and
    // format.
    if (FAILED(GrabDev(d)->CreateOffscreenPlainSurface(w, h, static_cast<D3DFORMAT>(format), D3DPOOL_SYSTEMMEM, &s,
                                                       nullptr)))
      return 0;
    return GrabId(s);
  }
  CaptureObject CreateResolveTarget(uintptr_t d, uint32_t w, uint32_t h, uint32_t format) override {
    IDirect3DSurface9* s = nullptr;
    // Not multisampled, because GetRenderTargetData refuses a multisampled source; StretchRect
    // into this surface does the resolve.
    if (FAILED(GrabDev(d)->CreateRenderTarget(w, h, static_cast<D3DFORMAT>(format), D3DMULTISAMPLE_NONE, 0, FALSE,
                                              &s, nullptr)))
      return 0;
    return GrabId(s);
  }
  HResult StretchRect(uintptr_t d, CaptureObject source, CaptureObject target) override {
    // Null rectangles take both surfaces whole. With equal sizes nothing is scaled, so no filter
    // is needed.
    return GrabDev(d)->StretchRect(GrabSurface(source), nullptr, GrabSurface(target), nullptr, D3DTEXF_NONE);
  }
  HResult GetRenderTargetData(uintptr_t d, CaptureObject source, CaptureObject sysmem) override {
    return GrabDev(d)->GetRenderTargetData(GrabSurface(source), GrabSurface(sysmem));
  }
  bool LockRead(CaptureObject surface, const uint8_t** bits, int32_t* pitch) override {
    D3DLOCKED_RECT lr{};
    // The pointer handed out is good only until Unlock. Rows lie Pitch bytes apart, which can be
    // more than the pixels of a row take.
    if (FAILED(GrabSurface(surface)->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return false;
    *bits = static_cast<const uint8_t*>(lr.pBits);
    *pitch = lr.Pitch;
    return true;
  }
  void Unlock(CaptureObject surface) override { GrabSurface(surface)->UnlockRect(); }
  void Release(CaptureObject object) override {
    if (object != 0) GrabSurface(object)->Release();
  }
};

}  // namespace

CaptureDevice& SystemCaptureDevice() {
  // Built at the first call and at one address from then on, which GrabBackBuffer compares to tell
  // whether its kept surfaces came from the same device binding.
  static WinCaptureDevice device;
  return device;
}

}  // namespace qv::render
