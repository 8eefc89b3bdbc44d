#pragma once
// The Direct3D 9 calls post-processing makes for its resources, over objects
// named by address (0: none). Production binds the real device; tests the
// recording fake (tests/support/fake_postfx_device.h).
#include <cstdint>

#include "render/d3d9/d3d9_types.h"

namespace qv::render {

using GpuObject = uintptr_t;

inline constexpr uint32_t kUsageRenderTarget = 1;
inline constexpr uint32_t kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMem = 2;
inline constexpr uint32_t kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2;
inline constexpr uint32_t kFmtA2B10G10R10 = 31;

// D3DBLEND values beside the two the hook's mirrors hold.
inline constexpr uint32_t kBlendZero = 1, kBlendOne = 2, kBlendSrcColour = 3;

// D3DVIEWPORT9.
struct ViewportRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  float minZ = 0.f, maxZ = 1.f;
};

// D3DSURFACE_DESC.
struct SurfaceDesc {
  uint32_t format = 0, type = 0, usage = 0, pool = 0, multiSampleType = 0, multiSampleQuality = 0, width = 0,
           height = 0;
};

class PostFxDevice {
 public:
  virtual ~PostFxDevice() = default;
  // One level; 0 when the device refuses.
  virtual GpuObject CreateTexture(uintptr_t device, uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                                  uint32_t pool) = 0;
  // Level 0 of a texture, with a reference of its own; 0 on failure.
  virtual GpuObject SurfaceLevel0(GpuObject texture) = 0;
  // Locks level 0 and copies `width` texels per row; false when the lock fails.
  virtual bool FillTexture(GpuObject texture, const uint32_t* texels, uint32_t width, uint32_t height) = 0;
  virtual void Release(GpuObject object) = 0;
  // Render target 0 with a reference, and its description; 0 on failure.
  virtual GpuObject RenderTarget0(uintptr_t device, SurfaceDesc* desc) = 0;
  virtual HResult StretchRect(uintptr_t device, GpuObject source, GpuObject destination, uint32_t filter) = 0;
  // Clears level 0 of a new target to black once: the depth-stencil surface
  // unset for the clear, render target 0 and the depth-stencil put back after.
  virtual void ClearToBlack(uintptr_t device, GpuObject texture) = 0;
  virtual GpuObject CreatePixelShader(uintptr_t device, const uint32_t* tokens) = 0;
  // Render target 0 back to back buffer 0, through the device's own table.
  virtual HResult RestoreBackBuffer(uintptr_t device) = 0;

  virtual bool Viewport(uintptr_t device, uint32_t* width, uint32_t* height) = 0;
  // Saves stage 0's colour and alpha ops and arguments, textures 0..3 with
  // their samplers' filters and addressing, the depth, cull, lighting, blend,
  // scissor and fog states, the FVF and both shaders; then Z, Z writes,
  // lighting, scissor and fog off, no culling, blending on, no shaders.
  virtual void SaveDrawState(uintptr_t device) = 0;
  // Puts back what SaveDrawState saved and drops its references.
  virtual void RestoreDrawState(uintptr_t device) = 0;
  // A full-viewport quad of one colour blended src x `srcBlend` + dst x
  // `destBlend`; with `mask`, the colour's alpha is multiplied by the mask
  // texture's alpha (linear, clamped) and the colour comes from the vertices.
  virtual void DrawQuad(uintptr_t device, uint32_t width, uint32_t height, uint32_t argb, uint32_t srcBlend,
                        uint32_t destBlend, GpuObject mask) = 0;

  // --- the preset chain's passes ---
  // Render target 0 (the device then resets the viewport to the target).
  virtual HResult SetRenderTarget(uintptr_t device, GpuObject surface) = 0;
  // The depth-stencil surface with a reference (0: none); 0 unsets it.
  virtual GpuObject DepthStencil(uintptr_t device) = 0;
  virtual void SetDepthStencil(uintptr_t device, GpuObject surface) = 0;
  virtual bool GetViewport(uintptr_t device, ViewportRect* viewport) = 0;
  virtual void SetViewport(uintptr_t device, const ViewportRect& viewport) = 0;
  virtual void SetPixelShader(uintptr_t device, GpuObject shader) = 0;
  // Pixel-shader constants c0 and c1.
  virtual void SetPixelConstants(uintptr_t device, const float c0[4], const float c1[4]) = 0;
  virtual void SetTexture(uintptr_t device, uint32_t stage, GpuObject texture) = 0;
  // MAGFILTER and MINFILTER = filter, no mips, clamped in U and V.
  virtual void SetSamplerDefaults(uintptr_t device, uint32_t stage, uint32_t filter) = 0;
  // ADDRESSU and ADDRESSV = WRAP.
  virtual void SetSamplerWrap(uintptr_t device, uint32_t stage) = 0;
  virtual void SetBlend(uintptr_t device, bool enabled, uint32_t srcBlend, uint32_t destBlend) = 0;
  // A pre-transformed white strip over width x height, texture coordinates 0..1.
  virtual void DrawFullScreenQuad(uintptr_t device, uint32_t width, uint32_t height) = 0;
  // A texture copied over render target 0 with fixed-function states, no blending.
  virtual void BlitTexture(uintptr_t device, uint32_t width, uint32_t height, GpuObject texture) = 0;

  // --- eye adaptation ---
  virtual HResult GetRenderTargetData(uintptr_t device, GpuObject source, GpuObject destination) = 0;
  // The first texel of a lockable texture; false when the lock fails.
  virtual bool ReadTexel(GpuObject texture, uint32_t* argb) = 0;

  // --- the depth passes ---
  // The projection matrix, row-major _11.._44.
  virtual bool ProjectionMatrix(uintptr_t device, float m[16]) = 0;
  // Saves the pixel shader, the blend, depth, cull and alpha-test states and
  // sampler 0's sRGB and filters; then alpha test and sRGB reads off.
  virtual void SavePassState(uintptr_t device) = 0;
  virtual void RestorePassState(uintptr_t device) = 0;

  // --- the scene-end draw ---
  // TestCooperativeLevel is D3D_OK.
  virtual bool Healthy(uintptr_t device) = 0;
  // The major pixel-shader version the device's caps report; 0 when unknown.
  virtual uint32_t PixelShaderMajor(uintptr_t device) = 0;
  virtual bool RenderTargetIsBackBuffer(uintptr_t device) = 0;
};

PostFxDevice& SystemPostFxDevice();

}  // namespace qv::render
