// The frame's grade at Present: the server's tint, brightness and vignette
// drawn straight over the frame.
#include <algorithm>
#include <cmath>

#include "render/postfx/postfx.h"

namespace qv::render {
namespace {

constexpr float kTintNeutral = 0.999f;
constexpr float kBrightnessDeadZone = 0.001f;
constexpr float kVignetteDeadZone = 0.001f;

uint32_t QuadByte(float v) { return static_cast<uint32_t>(std::clamp(std::lround(v * 255.f), 0L, 255L)); }
uint32_t QuadArgb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

}  // namespace

void PostFX::RenderAtPresent(uintptr_t device) {
  lastDevice = device;
  // The own scene target's branch joins here with the scene hooks.
  if (drawnAtSceneEnd) {
    drawnAtSceneEnd = false;  // graded before the HUD already
    return;
  }
  Apply(device);
}

void PostFX::Apply(uintptr_t device) {
  float e[kPresetParams];
  const bool presets = Effective(e);
  UpdateReflections(presets ? e[kPReflection] : 1.f);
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
  // Ambient occlusion, depth of field and the preset chain join here.
  if (tintOn) {
    d.DrawQuad(device, w, h, QuadArgb(255, QuadByte(tint[0]), QuadByte(tint[1]), QuadByte(tint[2])), kBlendZero, kBlendSrcColour, 0);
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
