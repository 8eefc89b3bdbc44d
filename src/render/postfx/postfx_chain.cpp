// The preset chain inside the frame: bright pass, blur pairs, sun shafts and
// streaks at the bloom size, then one composite over the frame with the
// variant of the features in use; timed, with a PERF line when it is slow.
#include <algorithm>

#include "platform/os_env.h"
#include "render/postfx/postfx.h"

namespace qv::render {
namespace {

constexpr float kBloomRadiusScale = 0.0012f;  // E[9] to texture space
// Pair j blurs with 1 + 1.6j times the base radius: 1, 2.6, then 4.2.
constexpr float kBlurPairGrowth = 1.6f;       // each pair reaches further
constexpr float kStreakReach = 7.5f;          // streaks: a long horizontal blur
constexpr float kRayDecay = 0.94f;
constexpr float kRaySpan = 0.6f;              // the shafts reach 60% of the way to the sun
// Shafts and streaks at or below this strength are skipped, which saves the sun lookup and their
// passes.
constexpr float kFeatureOn = 0.005f;
constexpr uint32_t kGrainPeriod = 9973;       // a prime: the seed does not settle into a visible cycle
constexpr float kGrainSeedStep = 0.0017f;
constexpr double kPerfLineMs = 5.0;
constexpr float kPerfKeep = 0.94f;

}  // namespace

// Returns the compiled shader for this feature set, or for a smaller one. A 0 comes back only
// after DisablePresets has been called. `bits` indexes gradeVariants and is a shift count, so it
// must stay below kGradeVariants.
GpuObject PostFX::GradeVariant(uintptr_t device, uint32_t bits) {
  // A variant that will not compile loses its features from the highest bit
  // down until one does: only the base composite failing ends the presets.
  for (;;) {
    if (gradeVariants[bits] != 0) return gradeVariants[bits];
    // A set bit skips the compile, so a variant that failed once costs no further attempt on later
    // frames and goes straight to the narrower one.
    if ((gradeVariantFailed & (1u << bits)) == 0) {
      if (deps_.findCompiler() == 0) {
        DisablePresets(PresetsDisabledText(kNoCompiler), kNoCompiler);
        return 0;
      }
      ShaderMacro macros[kMaxMacros];
      GradeVariantMacros(bits, macros);
      gradeVariants[bits] = CompilePixelShader(device, kGradeProgram, macros);
      if (gradeVariants[bits] != 0) return gradeVariants[bits];
      gradeVariantFailed |= 1u << bits;
      if (bits != 0)
        Log(core::kLogWrn, "PostFX: composite variant %u would not compile - drawn with fewer features", bits);
    }
    if (bits == 0) {
      DisablePresets(PresetsDisabledText(kGradeWontCompile), kGradeWontCompile);
      return 0;
    }
    // Finds the highest set bit: 13 (binary 1101) gives 8, and the loop goes round again with 5.
    // It relies on the return for 0 above, since clearing a bit of 0 would leave it 0 and never
    // end.
    uint32_t highest = 1;
    while (highest * 2 <= bits) highest *= 2;
    bits &= ~highest;
  }
}

GpuObject PostFX::RaysShader(uintptr_t device, int samples) {
  GpuObject& slot = samples >= 16 ? rays16Shader : rays8Shader;
  // The failure flag covers both sample counts: once either fails, the other is not compiled,
  // though one already made is still returned.
  if (slot != 0 || raysFailed_) return slot;
  ShaderMacro macros[kMaxMacros];
  RaysMacros(samples, macros);
  slot = CompilePixelShader(device, kRaysProgram, macros);
  if (slot == 0) {
    raysFailed_ = true;
    Log(core::kLogWrn, "PostFX: god-ray shader would not compile - sun shafts disabled");
  }
  return slot;
}

void PostFX::RunPresetChain(uintptr_t device, uint32_t width, uint32_t height, const float e[kPresetParams]) {
  if (!frame.captured) return;
  PostFxDevice& d = *deps_.device;
  platform::OsEnv& os = platform::Os();
  // 2. The composite's variant; without it the world in our target still has to reach the screen.
  const bool bloom = frame.bloomOn && frame.bloomCaptured;
  // Dirt needs bloom, so it is dropped without it. GradeVariant takes the bits by value: after a
  // fallback the texture bindings below still follow the set asked for here.
  const uint32_t bits = (bloom ? kGradeBloom : 0u) | (frame.sharpenOn ? kGradeSharpen : 0u) |
                        (bloom && frame.dirtOn ? kGradeDirt : 0u) | (frame.caOn ? kGradeCa : 0u);
  const GpuObject variant = presetsDisabled ? 0 : GradeVariant(device, bits);
  if (variant == 0) {
    if (frame.sceneFromOwnTarget) d.BlitTexture(device, ownTargetWidth, ownTargetHeight, ownTarget);
    return;
  }
  // 3.
  SurfaceDesc rtDesc;
  const GpuObject rt0 = d.RenderTarget0(device, &rtDesc);
  if (rt0 == 0) return;
  const float frameW = static_cast<float>(std::max(1u, frame.frameDesc.width));
  const float frameH = static_cast<float>(std::max(1u, frame.frameDesc.height));
  // 4.
  SunPosition sun;
  // `sun` is filled only by this call, so it may be read only where `shafts` is true.
  const bool shafts = e[kPShafts] > kFeatureOn &&
                      hooks_->sunScreenPosition(*this, frame.frameDesc.width, frame.frameDesc.height, &sun);
  const bool streaks = e[kPStreaks] > kFeatureOn;
  // 5.
  d.SetBlend(device, false, kBlendOne, kBlendZero);
  // 6.
  if (bloom) {
    ViewportRect vp;
    const bool haveViewport = d.GetViewport(device, &vp);
    const GpuObject ds = d.DepthStencil(device);
    // Direct3D 9 wants the depth surface's multisampling to match the render target's, so the
    // scene's depth is unbound while the bloom targets are drawn.
    d.SetDepthStencil(device, 0);
    const float aspect = frameW / frameH;
    const float texelX = 1.f / static_cast<float>(std::max(1u, bloomWidth));
    const float texelY = 1.f / static_cast<float>(std::max(1u, bloomHeight));
    // One pass at the bloom size; false when the target cannot be set.
    auto pass = [&](GpuObject target, GpuObject shader, const float c0[4], const float c1[4], GpuObject source) {
      const GpuObject surface = d.SurfaceLevel0(target);
      const bool ok = surface != 0 && d.SetRenderTarget(device, surface) >= 0;
      if (ok) {
        d.SetPixelShader(device, shader);
        d.SetPixelConstants(device, c0, c1);
        d.SetTexture(device, 0, source);
        d.SetSamplerDefaults(device, 0, kFilterLinear);
        d.DrawFullScreenQuad(device, bloomWidth, bloomHeight);
      }
      if (surface != 0) d.Release(surface);
      return ok;
    };
    static constexpr float kNone[4] = {};
    const float threshold = e[kPBloomThreshold];
    // Threshold, then the range from there to 1, held at 0.05 or more: 0.7 gives 0.3, but 1.0
    // gives 0.05 instead of zero. The last two are the texel size of the half texture this pass
    // reads.
    const float bright[4] = {threshold, std::max(0.05f, 1.f - threshold), 1.f / static_cast<float>(std::max(1u, halfWidth)),
                             1.f / static_cast<float>(std::max(1u, halfHeight))};
    bool ok = pass(bloomA, brightShader, bright, kNone, halfTexture);
    // Each pair goes A to B across, then B to A down. The finished blur ends in A, while B keeps
    // the last pair's horizontal half, which the shafts and streaks read; they therefore need at
    // least one pair to have run.
    for (int j = 0; ok && j < Quality().blurPasses; ++j) {
      // With E[9] = 2 the pairs get 0.0024, 0.00624 and 0.01008.
      const float radius = e[kPBloomRadius] * kBloomRadiusScale * (1.f + kBlurPairGrowth * static_cast<float>(j));
      // Dividing by the aspect makes the step as long in pixels across as down. The floor of one
      // bloom texel keeps a small radius from sampling the same texel repeatedly.
      const float across[4] = {std::max(radius / aspect, texelX), 0.f, 1.f, 0.f};
      const float down[4] = {0.f, std::max(radius, texelY), 1.f, 0.f};
      ok = pass(bloomB, blurShader, across, kNone, bloomA) && pass(bloomA, blurShader, down, kNone, bloomB);
    }
    // Additive only from here on: the blur pairs had to overwrite their targets.
    if (ok && (shafts || streaks)) d.SetBlend(device, true, kBlendOne, kBlendOne);  // added into bloom A
    if (ok && shafts) {
      const int n = Quality().raySamples;
      const GpuObject rays = RaysShader(device, n);
      float sum = 0.f, weight = 1.f;
      // Sums the sample weights 1, 0.94, 0.8836 and so on: about 6.51 for 8 samples, 10.47 for 16.
      // Dividing the gain by it keeps the shafts' brightness independent of the quality's sample
      // count.
      for (int i = 0; i < n; ++i, weight *= kRayDecay) sum += weight;
      const float at[4] = {sun.u, sun.v, kRaySpan / static_cast<float>(n), kRayDecay};
      const float gain[4] = {sum > 0.f ? sun.visibility * e[kPShafts] / sum : 0.f, 0.f, 0.f, 0.f};
      if (rays != 0) ok = pass(bloomA, rays, at, gain, bloomB);
    }
    if (ok && streaks) {
      const float streak[4] = {std::max(e[kPBloomRadius] * kBloomRadiusScale * kStreakReach / aspect, texelX), 0.f,
                               e[kPStreaks], 0.f};
      // The result is ignored because no later bloom pass depends on it.
      pass(bloomA, blurShader, streak, kNone, bloomB);
    }
    d.SetBlend(device, false, kBlendOne, kBlendZero);
    d.SetTexture(device, 0, 0);
    // Setting a render target resets the viewport to the whole surface in Direct3D 9, so the saved
    // viewport has to go back after it.
    d.SetRenderTarget(device, rt0);
    d.SetDepthStencil(device, ds);
    if (haveViewport) d.SetViewport(device, vp);
    if (ds != 0) d.Release(ds);
  }
  d.Release(rt0);
  // 7.
  const int64_t compositeStart = os.PerfCounter();
  // 8.
  const float c0[4] = {e[kPBloomStrength], e[kPSharpen], 1.f / frameW, 1.f / frameH};
  // The grain seed changes with the clock but stays between 0 and about 16.95; tick 20000 leaves
  // 54 and gives 0.0918.
  const float c1[4] = {e[kPGrain], static_cast<float>(os.TickCount() % kGrainPeriod) * kGrainSeedStep,
                       e[kPAberration], e[kPDirt]};
  d.SetPixelShader(device, variant);
  d.SetPixelConstants(device, c0, c1);
  d.SetTexture(device, 0, SceneTexture());
  d.SetSamplerDefaults(device, 0, kFilterPoint);
  if (bloom) {
    d.SetTexture(device, 1, bloomA);
    d.SetSamplerDefaults(device, 1, kFilterLinear);
  }
  d.SetTexture(device, 2, lutTexture);
  d.SetSamplerDefaults(device, 2, kFilterLinear);
  if ((bits & kGradeDirt) != 0) {
    d.SetTexture(device, 3, dirtTexture);
    d.SetSamplerDefaults(device, 3, kFilterLinear);
    d.SetSamplerWrap(device, 3);
  }
  d.DrawFullScreenQuad(device, width, height);
  // Unbinds the scene and bloom textures, which are render targets in other passes: Direct3D 9
  // leaves reading a texture while drawing into it undefined.
  for (uint32_t stage = 0; stage < 4; ++stage) d.SetTexture(device, stage, 0);
  d.SetPixelShader(device, 0);
  d.SetBlend(device, true, kBlendSrcAlpha, kBlendInvSrcAlpha);
  // 9.
  RecordPerf(compositeStart, os.PerfCounter());
}

// Splits the frame at four timestamps. The bloom part runs from the capture's end to the
// composite, so it also holds ambient occlusion and depth of field, which Apply draws before the
// chain. For a scene in our own target the capture part is 0, as both its stamps are equal.
void PostFX::RecordPerf(int64_t compositeStart, int64_t end) {
  platform::OsEnv& os = platform::Os();
  const int64_t frequency = os.PerfFrequency();
  if (frequency <= 0) return;
  auto ms = [&](int64_t ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency); };
  const double capture = ms(frame.captureEnd - frame.chainStart), bloom = ms(compositeStart - frame.captureEnd),
               composite = ms(end - compositeStart), total = ms(end - frame.chainStart);
  auto average = [](float& avg, double now) {
    // An average of 0 counts as unset and takes the first value whole. After that 2.0 ms followed
    // by a 4.0 ms frame gives 2.12.
    avg = avg == 0.f ? static_cast<float>(now) : avg * kPerfKeep + static_cast<float>(now) * (1.f - kPerfKeep);
  };
  average(perfCaptureMs, capture);
  average(perfBloomMs, bloom);
  average(perfCompositeMs, composite);
  average(perfTotalMs, total);
  // The limiter is asked only on slow frames, so fast ones do not use up its interval. The line
  // prints this frame's times, not the averages.
  if (total <= kPerfLineMs || !perfLog_.ShouldLog(os.TickCount())) return;
  Log(core::kLogWrn,
      "PERF: PostFX chain %.1f ms [capture %.1f | bloom %.1f | composite %.1f] at=%s preset=%s quality=%s "
      "bloomRT=%dx%d%s",
      total, capture, bloom, composite, sceneHookInstalled ? "scene-end" : "Present", PresetId(presetIndex),
      QualityName(quality), static_cast<int>(bloomWidth), static_cast<int>(bloomHeight),
      capture > bloom + composite
          ? " <- capture dominates: a GPU pipeline sync waiting for the game's own frame, not our shading (quality "
            "will not help)"
          : " <- our shading dominates: lower the quality setting");
}

}  // namespace qv::render
