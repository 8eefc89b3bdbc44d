// Eye adaptation: the half-resolution frame shrunk to one pixel, read back,
// and the exposure moved toward what that luminance asks for.
#include "platform/os_env.h"
#include "render/postfx/postfx.h"

namespace qv::render {
namespace {

constexpr uint32_t kAdaptIntervalMs = 100;  // the readback stalls the pipeline: ten times a second at most
constexpr float kFirstStepSeconds = 0.1f;

// src -> dst level 0, linear.
bool Shrink(PostFxDevice& d, uintptr_t device, GpuObject src, GpuObject dst) {
  const GpuObject s = d.SurfaceLevel0(src), t = d.SurfaceLevel0(dst);
  const bool ok = s != 0 && t != 0 && d.StretchRect(device, s, t, kFilterLinear) >= 0;
  if (s != 0) d.Release(s);
  if (t != 0) d.Release(t);
  return ok;
}

}  // namespace

void PostFX::UpdateEyeAdaptation(uintptr_t device) {
  if (!options.adaptEnabled || halfTexture == 0) return;
  const uint32_t now = platform::Os().TickCount();
  float dt = kFirstStepSeconds;
  if (lastAdaptTick != 0) {
    const uint32_t since = now - lastAdaptTick;  // unsigned: the tick's wrap is harmless
    if (since < kAdaptIntervalMs) return;
    dt = static_cast<float>(since) / 1000.f;
  }
  lastAdaptTick = now;
  if (!EnsureAdaptationTargets(device)) return;
  PostFxDevice& d = *deps_.device;
  if (!Shrink(d, device, halfTexture, adaptSmall) || !Shrink(d, device, adaptSmall, adaptPixel)) return;
  const GpuObject pixel = d.SurfaceLevel0(adaptPixel), readback = d.SurfaceLevel0(adaptReadback);
  const bool copied = pixel != 0 && readback != 0 && d.GetRenderTargetData(device, pixel, readback) >= 0;
  if (pixel != 0) d.Release(pixel);
  if (readback != 0) d.Release(readback);
  uint32_t argb = 0;
  if (!copied || !d.ReadTexel(adaptReadback, &argb)) return;
  const float r = static_cast<float>((argb >> 16) & 0xFF) / 255.f, g = static_cast<float>((argb >> 8) & 0xFF) / 255.f,
              b = static_cast<float>(argb & 0xFF) / 255.f;
  StepExposure(0.2126f * r + 0.7152f * g + 0.0722f * b, dt);
}

}  // namespace qv::render
