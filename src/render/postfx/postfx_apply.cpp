// The frame's grade: at Present, or at scene end before the HUD, over the
// capture or over the world in our own target; the reflection multiplier,
// then ambient occlusion, depth of field, the preset chain, tint, brightness
// and vignette.
#include <algorithm>
#include <cmath>

#include "platform/os_env.h"
#include "render/postfx/postfx.h"

namespace qv::render {
namespace {

constexpr float kTintNeutral = 0.999f;
constexpr float kBrightnessDeadZone = 0.001f;
constexpr float kVignetteDeadZone = 0.001f;
constexpr float kReflectionDeadZone = 0.005f;  // closer to 1 leaves the game's own intensity alone

uint32_t QuadByte(float v) { return static_cast<uint32_t>(std::clamp(std::lround(v * 255.f), 0L, 255L)); }
uint32_t QuadArgb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

}  // namespace

GpuObject PostFX::SceneTexture() const {
  if (frame.sceneFromDof) return dofTarget;
  return frame.sceneFromOwnTarget ? ownTarget : captureTexture;
}

void PostFX::RestoreBackBuffer(uintptr_t device) {
  deps_.device->RestoreBackBuffer(device);
  worldInOwnTarget = false;
}

void PostFX::BlitOwnTarget(uintptr_t device) {
  PostFxDevice& d = *deps_.device;
  d.SaveDrawState(device);
  d.BlitTexture(device, ownTargetWidth, ownTargetHeight, ownTarget);
  d.RestoreDrawState(device);
}

void PostFX::DownsampleOwnTarget(uintptr_t device) {
  PostFxDevice& d = *deps_.device;
  const GpuObject half = d.SurfaceLevel0(halfTexture);
  if (half == 0) return;
  SurfaceDesc desc;
  const GpuObject rt0 = d.RenderTarget0(device, &desc);
  const GpuObject ds = d.DepthStencil(device);
  ViewportRect vp;
  const bool haveViewport = d.GetViewport(device, &vp);
  d.SetDepthStencil(device, 0);
  if (d.SetRenderTarget(device, half) >= 0) {
    // The blur at a zero step and gain 1 is a plain filtered copy.
    static constexpr float kCopy[4] = {0.f, 0.f, 1.f, 0.f}, kNone[4] = {};
    d.SaveDrawState(device);
    d.SetBlend(device, false, kBlendOne, kBlendZero);
    d.SetPixelShader(device, blurShader);
    d.SetPixelConstants(device, kCopy, kNone);
    d.SetTexture(device, 0, ownTarget);
    d.SetSamplerDefaults(device, 0, kFilterLinear);
    d.DrawFullScreenQuad(device, halfWidth, halfHeight);
    d.RestoreDrawState(device);
    frame.bloomCaptured = true;
  }
  if (rt0 != 0) d.SetRenderTarget(device, rt0);
  d.SetDepthStencil(device, ds);
  if (haveViewport) d.SetViewport(device, vp);
  if (rt0 != 0) d.Release(rt0);
  if (ds != 0) d.Release(ds);
  d.Release(half);
  if (frame.bloomCaptured) UpdateEyeAdaptation(device);
}

void PostFX::RenderAtPresent(uintptr_t device) {
  lastDevice = device;
  if (worldInOwnTarget && ownTarget != 0) {
    // The scene-end draw did not run: the world (and the HUD) are still in
    // our target.
    RestoreBackBuffer(device);
    frame = {};
    frame.captured = true;
    frame.sceneFromOwnTarget = true;
    frame.frameDesc.width = ownTargetWidth;
    frame.frameDesc.height = ownTargetHeight;
    frame.frameDesc.format = kFmtX8R8G8B8;
    frame.chainStart = frame.captureEnd = platform::Os().PerfCounter();
    if (PresetsActive() && BuildColourLut(device)) {
      Apply(device);
    } else {
      // The copy puts the world on screen; the base grade still goes over it.
      BlitOwnTarget(device);
      Apply(device);
    }
    drawnAtSceneEnd = false;
    return;
  }
  if (drawnAtSceneEnd) {
    drawnAtSceneEnd = false;  // graded before the HUD already
    return;
  }
  Apply(device);
}

void PostFX::DrawAtSceneEnd() {
  const uintptr_t device = lastDevice;
  PostFxDevice& d = *deps_.device;
  if (device == 0 || !d.Healthy(device)) return;
  if (worldInOwnTarget && ownTarget != 0) {
    frame = {};
    frame.frameDesc.width = ownTargetWidth;
    frame.frameDesc.height = ownTargetHeight;
    frame.frameDesc.format = kFmtX8R8G8B8;
    frame.sceneFromOwnTarget = true;
    frame.chainStart = frame.captureEnd = platform::Os().PerfCounter();
    float e[kPresetParams];
    const bool presets = Effective(e);
    if (presets) {
      PickFeatures(device, e, ownTargetWidth, ownTargetHeight, kFmtX8R8G8B8);
      if (frame.bloomOn) DownsampleOwnTarget(device);
    }
    frame.captured = BuildColourLut(device);
    RestoreBackBuffer(device);
    // Without a composite to read it, the world reaches the back buffer only
    // by a copy.
    if (!frame.captured || !PresetsActive()) BlitOwnTarget(device);
    Apply(device);
    drawnAtSceneEnd = true;
    return;
  }
  if (!d.RenderTargetIsBackBuffer(device)) return;
  PrepareFrame(device);  // the capture then runs inside the scene
  Apply(device);
  drawnAtSceneEnd = true;
}

void PostFX::ApplyReflections() { UpdateReflections(ReflectionMultiplier()); }

void PostFX::UpdateReflections(float r) {
  if (shininessDetourInstalled) {
    reflectionMultiplier = r;
    hooks_->restoreReflection(*this);
  } else if (std::fabs(r - 1.f) > kReflectionDeadZone) {
    hooks_->applyReflectionBoost(*this, r);
  } else {
    hooks_->restoreReflection(*this);
  }
}

void PostFX::Apply(uintptr_t device) {
  ApplyReflections();
  float e[kPresetParams];
  const bool presets = Effective(e);
  if (!serverEnabled && !presets) return;
  PostFxDevice& d = *deps_.device;
  uint32_t w = 0, h = 0;
  if (!d.Viewport(device, &w, &h) || w == 0 || h == 0) return;
  const bool tintOn =
      serverEnabled && (tint[0] < kTintNeutral || tint[1] < kTintNeutral || tint[2] < kTintNeutral);
  const bool brightOn = serverEnabled && std::fabs(brightness) > kBrightnessDeadZone;
  // One vignette: the stronger of the server's and the preset's.
  const float v = std::max(serverEnabled ? vignette : 0.f, presets ? e[kPVignette] : 0.f);
  const bool vignetteOn = v > kVignetteDeadZone;
  if (!tintOn && !brightOn && !vignetteOn && !presets) return;

  d.SaveDrawState(device);
  frame.sceneFromDof = false;
  DrawSsao(device, presets);
  if (presets) {
    DrawDepthOfField(device);
    RunPresetChain(device, w, h, e);
  }
  if (tintOn) {
    d.DrawQuad(device, w, h, QuadArgb(255, QuadByte(tint[0]), QuadByte(tint[1]), QuadByte(tint[2])), kBlendZero,
               kBlendSrcColour, 0);
  }
  if (brightOn) {
    if (brightness > 0.f) {
      const uint32_t g = QuadByte(brightness);
      d.DrawQuad(device, w, h, QuadArgb(255, g, g, g), kBlendOne, kBlendOne, 0);
    } else {
      d.DrawQuad(device, w, h, QuadArgb(QuadByte(-brightness), 0, 0, 0), kBlendSrcAlpha, kBlendInvSrcAlpha, 0);
    }
  }
  if (vignetteOn && EnsureVignette(device)) {
    d.DrawQuad(device, w, h, QuadArgb(QuadByte(v), 0, 0, 0), kBlendSrcAlpha, kBlendInvSrcAlpha, vignetteTexture);
  }
  d.RestoreDrawState(device);
}

}  // namespace qv::render
