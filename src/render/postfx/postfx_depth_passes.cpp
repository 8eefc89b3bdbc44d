// The two passes that read the scene depth. With a preset they feed the
// composite: ambient occlusion darkens the scene texture it reads, depth of
// field writes a target the composite reads in its place. Without a preset
// occlusion darkens the back buffer directly.
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_generators.h"

namespace qv::render {
namespace {

constexpr float kPassOn = 0.001f;

// Render target 0 redirected to one of our textures for one pass, the
// depth-stencil unset (it may not match our target's multisampling) and
// everything put back after.
class TargetSwap {
 public:
  TargetSwap(PostFxDevice& d, uintptr_t device, GpuObject texture) : d_(d), device_(device) {
    surface_ = d.SurfaceLevel0(texture);
    if (surface_ == 0) return;
    SurfaceDesc desc;
    rt0_ = d.RenderTarget0(device, &desc);
    ds_ = d.DepthStencil(device);
    haveViewport_ = d.GetViewport(device, &vp_);
    d.SetDepthStencil(device, 0);
    ok_ = rt0_ != 0 && d.SetRenderTarget(device, surface_) >= 0;
  }
  ~TargetSwap() {
    if (surface_ == 0) return;
    if (rt0_ != 0) d_.SetRenderTarget(device_, rt0_);
    d_.SetDepthStencil(device_, ds_);
    if (haveViewport_) d_.SetViewport(device_, vp_);
    if (rt0_ != 0) d_.Release(rt0_);
    if (ds_ != 0) d_.Release(ds_);
    d_.Release(surface_);
  }
  TargetSwap(const TargetSwap&) = delete;
  TargetSwap& operator=(const TargetSwap&) = delete;
  bool ok() const { return ok_; }

 private:
  PostFxDevice& d_;
  uintptr_t device_;
  GpuObject surface_ = 0, rt0_ = 0, ds_ = 0;
  ViewportRect vp_;
  bool haveViewport_ = false, ok_ = false;
};

// The depth-stencil unset for one pass over the back buffer: the depth
// texture cannot be sampled while it is still bound as the depth-stencil.
class DepthUnset {
 public:
  DepthUnset(PostFxDevice& d, uintptr_t device) : d_(d), device_(device), ds_(d.DepthStencil(device)) {
    if (ds_ != 0) d.SetDepthStencil(device, 0);
  }
  ~DepthUnset() {
    if (ds_ == 0) return;
    d_.SetDepthStencil(device_, ds_);
    d_.Release(ds_);
  }
  DepthUnset(const DepthUnset&) = delete;
  DepthUnset& operator=(const DepthUnset&) = delete;

 private:
  PostFxDevice& d_;
  uintptr_t device_;
  GpuObject ds_;
};

}  // namespace

bool PostFX::GetDepthLinearisation(uintptr_t device, float* a, float* b) {
  float m[16];
  if (!deps_.device->ProjectionMatrix(device, m)) return false;
  return DepthLinearisation(m[10], m[14], a, b);  // _33 and _43
}

void PostFX::DrawSsao(uintptr_t device, bool presets) {
  if (!depthActive || intzTexture == 0 || options.ssaoStrength <= kPassOn || ssaoFailed) return;
  PostFxDevice& d = *deps_.device;
  if (ssaoShader == 0) {
    if (deps_.findCompiler() == 0) {
      ssaoFailed = true;  // silently: the presets report a missing compiler
      return;
    }
    ssaoShader = CompilePixelShader(device, kSsaoProgram, nullptr);
    if (ssaoShader == 0) {
      ssaoFailed = true;
      Log(core::kLogWrn, "PostFX: SSAO shader would not compile - ambient occlusion disabled");
      return;
    }
    Log(core::kLogInf, "PostFX: SSAO ready");
  }
  float a = 0, b = 0;
  uint32_t w = 0, h = 0;
  if (!GetDepthLinearisation(device, &a, &b) || !d.Viewport(device, &w, &h) || w == 0 || h == 0) return;
  auto draw = [&](uint32_t width, uint32_t height) {
    const float c0[4] = {options.ssaoRadius, options.ssaoBias, options.ssaoStrength, options.ssaoRange};
    const float c1[4] = {a, b, 0.f, 0.f};
    d.SavePassState(device);
    d.SetPixelShader(device, ssaoShader);
    d.SetPixelConstants(device, c0, c1);
    d.SetTexture(device, 0, intzTexture);
    d.SetSamplerDefaults(device, 0, kFilterPoint);
    d.SetBlend(device, true, kBlendZero, kBlendSrcColour);  // the frame times the occlusion
    d.DrawFullScreenQuad(device, width, height);
    d.RestorePassState(device);
  };
  if (!presets || !frame.captured) {
    DepthUnset unset(d, device);
    draw(w, h);
    return;
  }
  // With a preset the composite redraws every pixel from the scene texture:
  // the occlusion goes into that.
  TargetSwap into(d, device, SceneTexture());
  if (into.ok()) draw(frame.frameDesc.width, frame.frameDesc.height);
}

void PostFX::DrawDepthOfField(uintptr_t device) {
  if (!depthActive || intzTexture == 0 || options.dofStrength <= kPassOn || dofFailed) return;
  if (!frame.captured || !frame.bloomCaptured || halfTexture == 0 || SceneTexture() == 0) return;
  PostFxDevice& d = *deps_.device;
  if (dofShader == 0) {
    if (deps_.findCompiler() == 0) {
      dofFailed = true;
      return;
    }
    dofShader = CompilePixelShader(device, kDofProgram, nullptr);
    if (dofShader == 0) {
      dofFailed = true;
      Log(core::kLogWrn, "PostFX: DOF shader would not compile - depth of field disabled");
      return;
    }
    Log(core::kLogInf, "PostFX: depth of field ready");
  }
  float a = 0, b = 0;
  uint32_t w = 0, h = 0;
  if (!GetDepthLinearisation(device, &a, &b) || !d.Viewport(device, &w, &h) || w == 0 || h == 0) return;
  const uint32_t fw = frame.frameDesc.width, fh = frame.frameDesc.height;
  const uint32_t format = frame.sceneFromOwnTarget ? kFmtX8R8G8B8 : frame.frameDesc.format;
  if (!EnsureDofTarget(device, fw, fh, format)) return;
  const GpuObject sharp = SceneTexture();
  {
    TargetSwap into(d, device, dofTarget);
    if (!into.ok()) return;
    const float c0[4] = {options.dofFocus, options.dofRange, options.dofStrength, options.dofFalloff};
    const float c1[4] = {a, b, 0.f, 0.f};
    d.SavePassState(device);
    d.SetBlend(device, false, kBlendOne, kBlendZero);
    d.SetPixelShader(device, dofShader);
    d.SetPixelConstants(device, c0, c1);
    d.SetTexture(device, 0, sharp);
    d.SetSamplerDefaults(device, 0, kFilterLinear);
    d.SetTexture(device, 1, halfTexture);
    d.SetSamplerDefaults(device, 1, kFilterLinear);
    d.SetTexture(device, 2, intzTexture);
    d.SetSamplerDefaults(device, 2, kFilterPoint);
    d.DrawFullScreenQuad(device, fw, fh);
    d.SetTexture(device, 1, 0);
    d.SetTexture(device, 2, 0);
    d.RestorePassState(device);
  }
  frame.sceneFromDof = true;  // the composite reads the blurred scene
}

}  // namespace qv::render
