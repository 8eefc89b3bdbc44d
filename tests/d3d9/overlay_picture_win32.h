#pragma once
// The overlay drawn over a cleared back buffer, and that picture folded into
// one number, for the picture cases on a real device.
#include <d3d9.h>

#include <cstdint>

#include "imgui.h"
#include "overlay/overlay.h"
#include "overlay/overlay_backend.h"

namespace qv::test {

// The whole back buffer folded into one number (FNV-1a over its pixels, alpha left out).
inline uint64_t BackBufferPicture(IDirect3DDevice9* device) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* sys = nullptr;
  uint64_t h = 1469598103934665603ull;
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
    D3DSURFACE_DESC d{};
    back->GetDesc(&d);
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(back, sys))) {
      D3DLOCKED_RECT r{};
      if (SUCCEEDED(sys->LockRect(&r, nullptr, D3DLOCK_READONLY))) {
        for (UINT y = 0; y < d.Height; ++y) {
          const auto* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(r.pBits) + y * r.Pitch);
          for (UINT x = 0; x < d.Width; ++x) h = (h ^ (row[x] & 0x00FFFFFF)) * 1099511628211ull;
        }
        sys->UnlockRect();
      }
    }
  }
  if (sys != nullptr) sys->Release();
  if (back != nullptr) back->Release();
  return h;
}

// The system's backend with the clock standing still between frames: the
// pictures' pulses, flashes and the footer's frame rate follow ImGui's time,
// which would otherwise move by however long a frame took (seconds, emulated).
inline void StillClockNewFrame() {
  overlay::SystemOverlayBackend().platformNewFrame();
  ImGui::GetIO().DeltaTime = 1e-6f;
}
inline const overlay::OverlayBackend* StillClockBackend() {
  static overlay::OverlayBackend backend = [] {
    overlay::OverlayBackend b = overlay::SystemOverlayBackend();
    b.platformNewFrame = &StillClockNewFrame;
    return b;
  }();
  return &backend;
}

// One frame: the back buffer cleared to `clear`, then the overlay over it.
inline void DrawOverlayFrame(IDirect3DDevice9* device, D3DCOLOR clear) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.f, 0);
  device->BeginScene();
  overlay::Overlay::Instance().Render();
  device->EndScene();
}

}  // namespace qv::test
