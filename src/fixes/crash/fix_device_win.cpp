// The crash fixes' Direct3D calls on the real COM objects.
#include <d3d9.h>
#include <windows.h>

#include "fixes/crash/fix_device.h"

namespace qv::fixes::crash {
namespace {

class RealFixDevice final : public FixDevice {
 public:
  render::HResult TestCooperativeLevel(uintptr_t d) override {
    return reinterpret_cast<IDirect3DDevice9*>(d)->TestCooperativeLevel();
  }
  render::HResult CreateVertexBuffer(uintptr_t d, uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                                     uintptr_t* out) override {
    // Starts null, so *out becomes 0 when the device fails without storing a buffer. On success
    // the caller owns the one reference made by the creation and gives it up through Release.
    IDirect3DVertexBuffer9* vb = nullptr;
    const HRESULT hr = reinterpret_cast<IDirect3DDevice9*>(d)->CreateVertexBuffer(
        length, usage, fvf, static_cast<D3DPOOL>(pool), &vb, nullptr);
    *out = reinterpret_cast<uintptr_t>(vb);
    return hr;
  }
  // A COM interface begins with IUnknown's three methods, so this pair works on devices and
  // buffers alike without knowing the type.
  uint32_t AddRef(uintptr_t o) override { return reinterpret_cast<IUnknown*>(o)->AddRef(); }
  uint32_t Release(uintptr_t o) override { return reinterpret_cast<IUnknown*>(o)->Release(); }
};

}  // namespace

FixDevice& SystemFixDevice() {
  static RealFixDevice device;
  return device;
}

}  // namespace qv::fixes::crash
