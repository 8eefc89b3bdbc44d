// What post-processing makes on the device, made on first need, and the one
// release before every Reset that lets the next frame build it all again.
#include <vector>

#include <algorithm>
#include <cmath>

#include "platform/fault_guard.h"
#include "platform/os_env.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_generators.h"

namespace qv::render {

// Zeroing the handle is what tells the Ensure methods to build the object again, and it makes a
// second Drop harmless.
void PostFX::Drop(GpuObject* object) {
  if (*object != 0) deps_.device->Release(*object);
  *object = 0;
}

// Returns 0 when there is no compiler, the source fails to compile, the result is too long for the
// target, or the device refuses it. Callers treat 0 as not available.
GpuObject PostFX::CompilePixelShader(uintptr_t device, const ShaderProgram& program, const ShaderMacro* macros) {
  const uintptr_t compiler = deps_.findCompiler();
  if (compiler == 0) return 0;
  const bool ps30 = deps_.device->PixelShaderMajor(device) >= 3;
  std::vector<uint32_t> tokens;
  std::string error;
  if (!deps_.compile(compiler, program, macros, ps30 ? kPs30Target : kPs20Target, &tokens, &error)) {
    if (!error.empty()) Log(core::kLogWrn, "PostFX: %s compile error: %.200s", program.name, error.c_str());
    return 0;
  }
  ShaderSlots slots;
  // Only the 2.0 target is measured, before the device sees the tokens. A token stream that cannot
  // be walked is refused the same way as one that is too long.
  if (!ps30 && (!CountShaderSlots(tokens.data(), tokens.size(), &slots) || !slots.FitsPs20())) {
    Log(core::kLogWrn, "PostFX: %s does not fit pixel shader 2.0 (%d arithmetic, %d texture slots)", program.name,
        slots.arithmetic, slots.texture);
    return 0;
  }
  return deps_.device->CreatePixelShader(device, tokens.data());
}

// Existing shaders are accepted before the bloomUnavailable flag is looked at, so this can return
// true after the targets have failed; EnsureBloomTargets then refuses by itself. The flag stops a
// failed compile from being repeated every frame.
bool PostFX::EnsureBloomShaders(uintptr_t device) {
  if (brightShader != 0 && blurShader != 0) return true;
  if (bloomUnavailable) return false;
  if (deps_.findCompiler() == 0) {
    bloomUnavailable = true;
    Log(core::kLogWrn, "PostFX: bloom shaders would not compile - presets render the colour grade only");
    // The guard keeps an earlier reason for disabling the presets from being replaced by this one.
    if (!presetsDisabled) DisablePresets(PresetsDisabledText(kNoCompiler), kNoCompiler);
    return false;
  }
  // Each shader is tested on its own, so one that already exists is not compiled again and its
  // handle is not lost.
  if (brightShader == 0) brightShader = CompilePixelShader(device, kBrightProgram, nullptr);
  if (blurShader == 0) blurShader = CompilePixelShader(device, kBlurProgram, nullptr);
  if (brightShader != 0 && blurShader != 0) return true;
  bloomUnavailable = true;
  Log(core::kLogWrn, "PostFX: bloom shaders would not compile - presets render the colour grade only");
  return false;
}

// Makes the half-size copy of the frame and the two smaller bloom textures as a set. A change of
// size, divisor or asked format rebuilds all three, and a failure drops them all and turns bloom
// off.
bool PostFX::EnsureBloomTargets(uintptr_t device, uint32_t width, uint32_t height, uint32_t format) {
  if (bloomUnavailable) return false;
  const int div = Quality().bloomDivisor;
  const TargetSize half = HalfTargetSize(width, height);
  const TargetSize bloom = BloomTargetSize(width, height, div);
  if (halfTexture != 0 && bloomA != 0 && bloomB != 0 && halfWidth == half.width && halfHeight == half.height &&
      bloomWidth == bloom.width && bloomHeight == bloom.height && bloomDivisorUsed == div &&
      halfAskedFormat == format) {  // after a fallback the recorded format differs; the frame's did not
    return true;
  }
  Drop(&halfTexture);
  Drop(&bloomA);
  Drop(&bloomB);
  PostFxDevice& d = *deps_.device;
  uint32_t madeFormat = format;
  halfTexture = d.CreateTexture(device, half.width, half.height, kUsageRenderTarget, format, kPoolDefault);
  if (halfTexture == 0) {
    Log(core::kLogWrn,
        "PostFX: half-res target could not use the backbuffer format (0x%X) - falling back to A8R8G8B8; bloom may be "
        "unavailable",
        format);
    madeFormat = kFmtA8R8G8B8;
    halfTexture = d.CreateTexture(device, half.width, half.height, kUsageRenderTarget, madeFormat, kPoolDefault);
  }
  // The bloom pair is not attempted without the half-size target; their handles are still 0 from
  // the drops above, so the test below catches either failure.
  if (halfTexture != 0) {
    bloomA = d.CreateTexture(device, bloom.width, bloom.height, kUsageRenderTarget, kFmtA8R8G8B8, kPoolDefault);
    bloomB = d.CreateTexture(device, bloom.width, bloom.height, kUsageRenderTarget, kFmtA8R8G8B8, kPoolDefault);
  }
  if (halfTexture == 0 || bloomA == 0 || bloomB == 0) {
    Drop(&halfTexture);
    Drop(&bloomA);
    Drop(&bloomB);
    bloomUnavailable = true;
    Log(core::kLogWrn, "PostFX: bloom render targets could not be created - presets will render the colour grade only");
    return false;
  }
  // A new default-pool texture has undefined contents, so it is blacked out before anything can
  // sample it.
  for (GpuObject t : {halfTexture, bloomA, bloomB}) d.ClearToBlack(device, t);
  halfWidth = half.width;
  halfHeight = half.height;
  halfFormat = madeFormat;
  halfAskedFormat = format;
  bloomWidth = bloom.width;
  bloomHeight = bloom.height;
  bloomDivisorUsed = div;
  return true;
}

// Rebuilds the grading table when it is missing or marked dirty, with the preset, intensity and
// exposure baked into its texels. Changing one of those has no effect on the picture until
// lutDirty is set.
bool PostFX::BuildColourLut(uintptr_t device) {
  if (lutTexture != 0 && !lutDirty) return true;
  if (lutTexture == 0) {
    lutTexture = deps_.device->CreateTexture(device, kLutWidth, kLutHeight, 0, kFmtA8R8G8B8, kPoolManaged);
    if (lutTexture == 0) {
      DisablePresets(PresetsDisabledText(kLutNotCreated), kLutNotCreated);
      return false;
    }
  }
  // An index outside the table falls back to the first preset instead of reading past the array.
  const int index = presetIndex >= 0 && presetIndex < kPresetCount ? presetIndex : 0;
  std::vector<uint32_t> texels(kLutWidth * kLutHeight);
  BuildColourLutTexels(kPresets[index].params, intensity, exposure, texels.data());
  // On failure the texture is kept and lutDirty stays set, so the next call fills it again without
  // creating another.
  if (!deps_.device->FillTexture(lutTexture, texels.data(), kLutWidth, kLutHeight)) return false;
  lutDirty = false;
  return true;
}

bool PostFX::EnsureLensDirt(uintptr_t device) {
  // A nonzero handle means created and filled, which is why a failed fill must drop the texture.
  if (dirtTexture != 0) return true;
  dirtTexture = deps_.device->CreateTexture(device, kDirtSize, kDirtSize, 0, kFmtA8R8G8B8, kPoolManaged);
  if (dirtTexture == 0) return false;
  std::vector<uint32_t> texels(kDirtSize * kDirtSize);
  BuildLensDirtTexels(texels.data());
  if (!deps_.device->FillTexture(dirtTexture, texels.data(), kDirtSize, kDirtSize)) {
    Drop(&dirtTexture);  // tried again next frame
    return false;
  }
  return true;
}

bool PostFX::EnsureVignette(uintptr_t device) {
  if (vignetteTexture != 0) return true;
  vignetteTexture = deps_.device->CreateTexture(device, kVignetteSize, kVignetteSize, 0, kFmtA8R8G8B8, kPoolManaged);
  if (vignetteTexture == 0) return false;
  std::vector<uint32_t> texels(kVignetteSize * kVignetteSize);
  BuildVignetteTexels(texels.data());
  if (!deps_.device->FillTexture(vignetteTexture, texels.data(), kVignetteSize, kVignetteSize)) {
    Drop(&vignetteTexture);
    return false;
  }
  // Recorded only after the fill, and cleared again with the texture in ReleaseDeviceObjects.
  vignetteSize = kVignetteSize;
  return true;
}

bool PostFX::EnsureCaptureTexture(uintptr_t device, uint32_t width, uint32_t height, uint32_t format) {
  if (captureTexture != 0 && captureWidth == width && captureHeight == height) return true;
  Drop(&captureTexture);
  // Cleared before the attempt, so a failed creation does not leave the old size beside an empty
  // handle.
  captureWidth = captureHeight = 0;
  captureTexture = deps_.device->CreateTexture(device, width, height, kUsageRenderTarget, format, kPoolDefault);
  if (captureTexture == 0) return false;
  deps_.device->ClearToBlack(device, captureTexture);
  captureWidth = width;
  captureHeight = height;
  return true;
}

bool PostFX::EnsureOwnTarget(uintptr_t device, uint32_t width, uint32_t height) {
  if (ownTarget != 0 && ownTargetWidth == width && ownTargetHeight == height) return true;
  // The surface holds its own reference on the texture, so both must be released before the old
  // target can go.
  Drop(&ownTargetSurface);
  Drop(&ownTarget);
  ownTargetWidth = ownTargetHeight = 0;
  PostFxDevice& d = *deps_.device;
  ownTarget = d.CreateTexture(device, width, height, kUsageRenderTarget, kFmtX8R8G8B8, kPoolDefault);
  if (ownTarget == 0) {
    // This failure is recorded but not latched: the next RenderScene call tries again.
    ownTargetReason = "the scene render target could not be created";
    return false;
  }
  ownTargetSurface = d.SurfaceLevel0(ownTarget);
  if (ownTargetSurface == 0) {
    Drop(&ownTarget);
    ownTargetReason = "the scene render target has no usable surface";
    return false;
  }
  d.ClearToBlack(device, ownTarget);
  ownTargetWidth = width;
  ownTargetHeight = height;
  return true;
}

bool PostFX::EnsureDofTarget(uintptr_t device, uint32_t width, uint32_t height, uint32_t format) {
  // The format is part of the match here, because the depth of field result stands in for the
  // capture and must follow its format.
  if (dofTarget != 0 && dofWidth == width && dofHeight == height && dofFormat == format) return true;
  Drop(&dofTarget);
  dofWidth = dofHeight = dofFormat = 0;
  dofTarget = deps_.device->CreateTexture(device, width, height, kUsageRenderTarget, format, kPoolDefault);
  if (dofTarget == 0) return false;
  dofWidth = width;
  dofHeight = height;
  dofFormat = format;
  return true;
}

// The three textures exist together or not at all: a partial failure releases whatever was made,
// so no handle is overwritten on a later attempt.
bool PostFX::EnsureAdaptationTargets(uintptr_t device) {
  if (adaptSmall != 0 && adaptPixel != 0 && adaptReadback != 0) return true;
  PostFxDevice& d = *deps_.device;
  adaptSmall = d.CreateTexture(device, 64, 64, kUsageRenderTarget, kFmtX8R8G8B8, kPoolDefault);
  adaptPixel = d.CreateTexture(device, 1, 1, kUsageRenderTarget, kFmtX8R8G8B8, kPoolDefault);
  // Lives in system memory because the CPU cannot lock a default-pool render target texture
  // directly.
  adaptReadback = d.CreateTexture(device, 1, 1, 0, kFmtX8R8G8B8, kPoolSystemMem);
  if (adaptSmall != 0 && adaptPixel != 0 && adaptReadback != 0) {
    Log(core::kLogInf, "PostFX: eye adaptation active (auto exposure)");
    return true;
  }
  Log(core::kLogWrn, "PostFX: adaptation targets could not be created - auto exposure off");
  // Switches the option itself off, so the failure is not retried on each frame.
  options.adaptEnabled = false;
  ReleaseAdaptationTargets();
  return false;
}

void PostFX::ReleaseAdaptationTargets() {
  Drop(&adaptSmall);
  Drop(&adaptPixel);
  Drop(&adaptReadback);
  lastAdaptTick = 0;
}

// D3D9 refuses a Reset while default-pool resources are alive. Managed textures and shaders would
// survive one, but they belong to the device that made them, so a device switch needs them gone as
// well.
void PostFX::ReleaseDeviceObjects() {
  // 1. Nothing of ours may stay bound as the target across the Reset.
  // After a device switch this is the old device: guarded, as it may be gone.
  if (lastDevice != 0 && !platform::RunGuarded([&] { deps_.device->RestoreBackBuffer(lastDevice); }))
    Log(core::kLogWrn, "PostFX: the old device faulted while its back buffer was put back");
  // 2.
  worldInOwnTarget = false;
  Drop(&ownTargetSurface);
  Drop(&ownTarget);
  ownTargetWidth = ownTargetHeight = 0;
  ownTargetInUse = false;
  // 3. RenderWare gets its depth surface back; the takeover is tried again after.
  hooks_->restoreDepth(*this);
  depthReason.clear();
  // 4.
  ReleaseAdaptationTargets();
  // 5.
  Drop(&ssaoShader);
  Drop(&dofShader);
  // 6.
  Drop(&vignetteTexture);
  vignetteSize = 0;
  // 7. Depth of field's target goes with the capture it stands in for.
  Drop(&captureTexture);
  // The frame record describes the capture just dropped, so it is emptied with it and cannot be
  // drawn from afterwards.
  frame = {};
  captureWidth = captureHeight = 0;
  Drop(&dofTarget);
  dofWidth = dofHeight = dofFormat = 0;
  // 8.
  Drop(&halfTexture);
  Drop(&bloomA);
  Drop(&bloomB);
  halfWidth = halfHeight = halfFormat = halfAskedFormat = bloomWidth = bloomHeight = 0;
  bloomDivisorUsed = 0;
  Drop(&lutTexture);
  // Matters if the next fill fails: without the flag, a texture created but not filled would pass
  // as current on the call after.
  lutDirty = true;
  Drop(&dirtTexture);
  // 9.
  for (GpuObject& v : gradeVariants) Drop(&v);
  Drop(&brightShader);
  Drop(&blurShader);
  Drop(&rays8Shader);
  Drop(&rays16Shader);
}

// Copies render target 0 into our own textures and records in frame what worked. Early returns
// leave frame.captured false; frame is emptied first so nothing carries over from the previous
// frame.
void PostFX::CaptureFrame(uintptr_t device) {
  platform::OsEnv& os = platform::Os();
  // 1. The world already went into our own target.
  if (ownTargetInUse && options.ownTargetEnabled) {
    frame = {};
    return;
  }
  // 2.
  frame = {};
  frame.chainStart = os.PerfCounter();
  // 3.
  float e[kPresetParams];
  if (!Effective(e)) return;
  // 4.
  PostFxDevice& d = *deps_.device;
  SurfaceDesc desc;
  // RenderTarget0 hands over a reference, so each return from here to the final Release has to
  // give it back.
  const GpuObject rt = d.RenderTarget0(device, &desc);
  if (rt == 0) return;
  // These two checks disable the presets rather than skip one frame, since the back buffer's
  // format will not change by itself from frame to frame.
  if (desc.multiSampleType != 0 && !options.satBoostMsaa) {
    d.Release(rt);
    DisablePresets(PresetsDisabledText(kMultisampled), kMultisampled);
    return;
  }
  if (desc.format == kFmtA2R10G10B10 || desc.format == kFmtA2B10G10R10) {
    d.Release(rt);
    DisablePresets(PresetsDisabledText(kTenBit), kTenBit);
    return;
  }
  // 5.
  PickFeatures(device, e, desc.width, desc.height, desc.format);
  // 6.-7.
  bool ok = BuildColourLut(device) && EnsureCaptureTexture(device, desc.width, desc.height, desc.format);
  if (ok) {
    const GpuObject dst = d.SurfaceLevel0(captureTexture);
    frame.captureResult = dst != 0 ? d.StretchRect(device, rt, dst, kFilterNone) : kD3dErrInvalidCall;
    if (dst != 0) d.Release(dst);
    // Results are HRESULTs, where a negative value is failure. Losing this copy loses the frame.
    ok = frame.captureResult >= 0;
  }
  // 8.
  if (ok && frame.bloomOn) {
    const GpuObject half = d.SurfaceLevel0(halfTexture);
    frame.halfResult = half != 0 ? d.StretchRect(device, rt, half, kFilterLinear) : kD3dErrInvalidCall;
    if (half != 0) d.Release(half);
    // A failed half-size copy costs only the bloom; the frame still counts as captured.
    frame.bloomCaptured = frame.halfResult >= 0;
    // Runs after BuildColourLut, so an exposure change made here reaches the table on the next
    // frame.
    if (frame.bloomCaptured) UpdateEyeAdaptation(device);
  }
  d.Release(rt);
  if (!ok) return;
  // 9.
  frame.frameDesc = desc;
  frame.captured = true;
  frame.captureEnd = os.PerfCounter();
}

void PostFX::PickFeatures(uintptr_t device, const float e[kPresetParams], uint32_t width, uint32_t height,
                          uint32_t format) {
  const float b = e[kPBloomStrength], dirt = b > 0.f ? e[kPDirt] : 0.f, a = e[kPAberration], s = e[kPSharpen];
  // The strength test comes first, so a preset without visible bloom creates no shaders or
  // targets.
  frame.bloomOn = b > 0.005f && EnsureBloomShaders(device) && EnsureBloomTargets(device, width, height, format);
  // Dirt modulates the bloom and has nothing to act on without it, hence the dependence on
  // bloomOn.
  frame.dirtOn = frame.bloomOn && dirt > 0.005f && EnsureLensDirt(device);
  frame.sharpenOn = s > 0.005f;
  frame.caOn = a > 0.0005f;
}

void PostFX::PrepareFrame(uintptr_t device) {
  // Each step guarded on its own: a fault in the depth takeover still lets
  // the frame be captured.
  if (!platform::RunGuarded([&] { hooks_->takeOverDepth(*this, device); })) LogSceneEndFault();
  if (platform::RunGuarded([&] { CaptureFrame(device); })) return;
  // A fault can strike after some fields were set; emptying the record prevents a half-made
  // capture from being drawn.
  frame = {};
  LogSceneEndFault();
}

void PostFX::LogSceneEndFault() {
  uint64_t n = 0;
  // ShouldLog decides whether this fault is written and supplies the number printed, so a fault on
  // each frame need not flood the log.
  if (frameFaults_.ShouldLog(&n)) {
    Log(core::kLogWrn, "PostFX: SEH-caught fault in the scene-end draw (#%u) - frame skipped", static_cast<unsigned>(n));
  }
}

void PostFX::StepExposure(float luminance, float dt) {
  // Aims for a mean luminance of 0.16: a scene at 0.08 asks for exposure 2, before the limits. The
  // 0.02 floor caps the request at 8 and covers black frames.
  const float target = std::clamp(0.16f / std::max(0.02f, luminance), options.adaptMin, options.adaptMax);
  // Strength blends towards neutral exposure 1: target 2 at strength 0.5 gives 1.5.
  exposureTarget = (target - 1.f) * options.adaptStrength + 1.f;
  // Exponential decay makes the speed independent of frame rate; after one adaptTime about 63
  // percent of the gap is closed.
  const float k = std::exp(-dt / std::max(0.05f, options.adaptTime));
  const float next = exposure + (1.f - k) * (exposureTarget - exposure);
  // Smaller steps are discarded so the table is not rebuilt for changes nobody sees. With 1 - k =
  // 0.02, the exposure comes to rest once the gap is 0.1 or less.
  if (std::fabs(next - exposure) > 0.002f) {
    exposure = next;
    lutDirty = true;  // the exposure lives in the table
  }
}

}  // namespace qv::render
