#pragma once
// The narrow face of a Direct3D 9 device the hook decides over: every call
// names the device by its address. Production binds the real device's table
// (d3d_device_win.cpp); tests bind the recording fake device.
#include <cstdint>

#include "render/d3d9/d3d9_types.h"

namespace qv::render {

// Texture 0, the two shaders and the vertex declaration, held (one
// reference each) while the indicator draws. An FVF set after the save
// replaces the declaration; restoring the declaration puts it back.
struct BoundObjects {
  uintptr_t texture0 = 0, vertexShader = 0, pixelShader = 0, vertexDeclaration = 0;
};

class D3dDevice {
 public:
  virtual ~D3dDevice() = default;

  virtual bool CreationParameters(uintptr_t device, D3dCreationParameters* out) = 0;
  virtual HResult TestCooperativeLevel(uintptr_t device) = 0;
  // Swap chain 0's present parameters (the device's current ones).
  virtual bool SwapChainParameters(uintptr_t device, D3dPresentParameters* out) = 0;
  // Reset through the device's own table (any Reset detour runs too).
  virtual HResult Reset(uintptr_t device, D3dPresentParameters* params) = 0;
  virtual HResult BeginScene(uintptr_t device) = 0;
  virtual HResult EndScene(uintptr_t device) = 0;
  // Through GetDirect3D: the adapter's display mode and the device's Caps2.
  virtual bool DisplayMode(uintptr_t device, D3dDisplayMode* out) = 0;
  virtual bool Caps2(uintptr_t device, uint32_t* out) = 0;
  virtual bool Viewport(uintptr_t device, uint32_t* width, uint32_t* height) = 0;

  virtual uint32_t RenderState(uintptr_t device, uint32_t state) = 0;
  virtual void SetRenderState(uintptr_t device, uint32_t state, uint32_t value) = 0;
  virtual uint32_t StageState(uintptr_t device, uint32_t stage, uint32_t type) = 0;
  virtual void SetStageState(uintptr_t device, uint32_t stage, uint32_t type, uint32_t value) = 0;
  virtual uint32_t SamplerState(uintptr_t device, uint32_t sampler, uint32_t type) = 0;
  virtual void SetSamplerState(uintptr_t device, uint32_t sampler, uint32_t type, uint32_t value) = 0;
  // The texture at `stage` with a reference of its own (0: none; ReleaseTexture drops it).
  virtual uintptr_t TextureAt(uintptr_t device, uint32_t stage) = 0;
  virtual void SetTextureAt(uintptr_t device, uint32_t stage, uintptr_t texture) = 0;
  virtual uint32_t Fvf(uintptr_t device) = 0;
  virtual void SetFvf(uintptr_t device, uint32_t fvf) = 0;
  // Takes a reference on each bound object; Restore sets them back and drops it.
  virtual BoundObjects SaveBound(uintptr_t device) = 0;
  virtual void ClearBound(uintptr_t device) = 0;
  virtual void RestoreBound(uintptr_t device, const BoundObjects& saved) = 0;
  virtual HResult DrawFanUp(uintptr_t device, uint32_t triangles, const RhwVertex* vertices) = 0;

  // Textures, named by address (0: none). One level; 0 and the device's
  // answer in `hr` when refused.
  virtual uintptr_t CreateTexture(uintptr_t device, uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                                  uint32_t pool, HResult* hr) = 0;
  // Level 0, or a rectangle of it (null: all); false when the lock fails.
  virtual bool LockTexture(uintptr_t texture, const TexelRect* rect, uint32_t flags, void** bits, int32_t* pitch) = 0;
  virtual void UnlockTexture(uintptr_t texture) = 0;
  // Marks a rectangle of a SYSTEMMEM texture for the next UpdateTexture.
  virtual void AddDirtyRect(uintptr_t texture, const TexelRect& rect) = 0;
  // Uploads the dirty part of a SYSTEMMEM texture into a DEFAULT one.
  virtual HResult UpdateTexture(uintptr_t device, uintptr_t source, uintptr_t destination) = 0;
  virtual void SetTexture0(uintptr_t device, uintptr_t texture) = 0;
  virtual void ReleaseTexture(uintptr_t texture) = 0;
  virtual HResult DrawStripUp(uintptr_t device, uint32_t triangles, const RhwTexVertex* vertices) = 0;

  // The device's table and one of its entries; 0 when unreadable.
  virtual uintptr_t Vtable(uintptr_t device) = 0;
  virtual uintptr_t VtableEntry(uintptr_t device, int slot) = 0;
};

}  // namespace qv::render
