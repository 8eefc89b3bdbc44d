#pragma once
// Post-processing: the server's base grade (tint, brightness, vignette) and
// the player's presets. This file holds the settings, the server push and the
// status fields the overlay reads; one process-wide object, alive until exit.
#include <cstdint>
#include <string>
#include <vector>

#include "core/log/line_sink.h"
#include "platform/function_ref.h"
#include "platform/printf_like.h"
#include "platform/rate_limit.h"
#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_game_hooks.h"
#include "render/postfx/postfx_shaders.h"
#include "render/postfx/postfx_tables.h"

namespace qv::core {
class Config;
}
namespace RakNet {
class BitStream;
}

namespace qv::render {

// The settings file's keys and defaults, read once by Init.
struct PostFxOptions {
  bool satBoostMsaa = false;
  bool ownTargetEnabled = false;
  bool sceneHook = false;
  bool depthEnabled = false;
  bool adaptEnabled = false;
  float adaptTime = 2.f, adaptStrength = 0.7f, adaptMin = 0.85f, adaptMax = 1.25f;
  float ssaoStrength = 0.35f, ssaoRadius = 0.35f, ssaoBias = 0.05f, ssaoRange = 1.5f;
  float dofStrength = 0.f, dofFocus = 12.f, dofRange = 8.f, dofFalloff = 40.f;
};

struct PostFxDeps {
  core::LineSink* sink;
  PostFxDevice* device;
  uintptr_t (*findCompiler)();  // D3DCompile's address, 0 without one
  // `target`: kPs30Target or kPs20Target.
  bool (*compile)(uintptr_t compiler, const ShaderProgram& program, const ShaderMacro* macros, const char* target,
                  std::vector<uint32_t>* tokens, std::string* error);
  const PostFxGameHooks* hooks = nullptr;  // null: the no-op rows
};

// The frame state, reset by every capture.
struct PostFxFrame {
  bool captured = false;
  bool sceneFromOwnTarget = false;
  bool bloomCaptured = false;
  bool bloomOn = false, dirtOn = false, sharpenOn = false, caOn = false;
  bool sceneFromDof = false;  // depth of field wrote this frame's scene into dofTarget
  SurfaceDesc frameDesc;
  HResult captureResult = 0, halfResult = 0;
  int64_t chainStart = 0, captureEnd = 0;
};

class PostFX {
 public:
  static constexpr const PostFxPreset (&kPresets)[kPresetCount] = kPostFxPresets;
  static constexpr const PostFxQuality (&kQualityLevels)[kQualityCount] = kPostFxQualityLevels;
  static constexpr const PostFxPresetAlias (&kPresetAliases)[kPresetAliasCount] = kPostFxPresetAliases;

  explicit PostFX(const PostFxDeps& deps);
  PostFX(const PostFX&) = delete;
  PostFX& operator=(const PostFX&) = delete;
  static PostFX& Instance();

  // Start-up, after the Direct3D hook's Install: keys, preset, the ready line.
  void Init(const core::Config& config);
  // Misc command 8: the base grade, six bytes.
  void OnServerPush(RakNet::BitStream& stream);
  // Switches the presets off for the rest of the process; only the first call acts.
  void DisablePresets(const char* reason, uint8_t code);

  // A preset is chosen, on, of some intensity and not switched off.
  bool PresetsActive() const;
  // E of the current preset; false (E untouched) when no preset is active.
  bool Effective(float e[kPresetParams]) const;
  // The vehicle-reflection multiplier: E[17] with a preset active, else 1.
  float ReflectionMultiplier() const;

  // --- preset selection (the overlay writes these, then sets lutDirty) ---
  int presetIndex = 0;
  bool presetEnabled = false;
  float intensity = 1.f;
  int quality = 1;
  bool lutDirty = true;

  // --- the server's base grade ---
  bool serverEnabled = false;
  float tint[3] = {1.f, 1.f, 1.f};
  float brightness = 0.f;
  float vignette = 0.f;

  PostFxOptions options;

  // --- status the overlay shows ---
  bool presetsDisabled = false;
  std::string presetsDisabledReason;
  uint8_t presetsDisabledCode = 0;
  uint8_t sunStatusCode = 0;
  const char* sunStatusReason = nullptr;
  uint8_t reflectionStatusCode = 0;
  const char* reflectionStatusReason = nullptr;
  const char* sceneHookReason = nullptr;
  std::string ownTargetReason;
  std::string depthReason;
  float perfCaptureMs = 0.f, perfBloomMs = 0.f, perfCompositeMs = 0.f, perfTotalMs = 0.f;

  // The current quality row (Medium outside 0..3).
  const PostFxQuality& Quality() const;

  // --- device resources, made on first need on the game's main thread ---
  GpuObject CompilePixelShader(uintptr_t device, const ShaderProgram& program, const ShaderMacro* macros);
  bool EnsureBloomShaders(uintptr_t device);
  bool EnsureBloomTargets(uintptr_t device, uint32_t width, uint32_t height, uint32_t format);
  bool BuildColourLut(uintptr_t device);
  bool EnsureLensDirt(uintptr_t device);
  bool EnsureVignette(uintptr_t device);
  bool EnsureCaptureTexture(uintptr_t device, uint32_t width, uint32_t height, uint32_t format);
  bool EnsureOwnTarget(uintptr_t device, uint32_t width, uint32_t height);
  void ReleaseAdaptationTargets();
  // Release row 2: everything on the device, before every Reset; the
  // permanent failure flags stay.
  void ReleaseDeviceObjects();
  // Before BeginScene: the copy of the frame a preset grades.
  void CaptureFrame(uintptr_t device);
  // Before BeginScene, guarded: a fault skips the frame's grade and is logged
  // (first five, then every 300th).
  void PrepareFrame(uintptr_t device);
  // Eye adaptation's exposure step toward the frame's luminance (0..1) after
  // `dt` seconds; a step above 0.002 is stored and the table marked dirty.
  void StepExposure(float luminance, float dt);
  // Inside the scene (chain row 1): the frame's grade, unless the scene-end
  // draw already did it.
  void RenderAtPresent(uintptr_t device);
  // Everything of the frame over render target 0: reflections, ambient
  // occlusion, depth of field, the preset chain, tint, brightness, vignette.
  void Apply(uintptr_t device);
  // From the scene-end detour, before the HUD (guarded by its caller).
  void DrawAtSceneEnd();
  // A fault in the capture or the scene-end draw: first five, then every 300th.
  void LogSceneEndFault();
  // At most every 100 ms: the frame's mean luminance moves the exposure.
  void UpdateEyeAdaptation(uintptr_t device);
  // Bloom, shafts, streaks and the composite into render target 0.
  void RunPresetChain(uintptr_t device, uint32_t width, uint32_t height, const float e[kPresetParams]);
  void DrawSsao(uintptr_t device, bool presets);
  void DrawDepthOfField(uintptr_t device);
  // (a, b) of linear depth = a / (z - b), from the projection; false: skip the pass.
  bool GetDepthLinearisation(uintptr_t device, float* a, float* b);
  // Render target 0 back to the back buffer; the world is no longer in ours.
  void RestoreBackBuffer(uintptr_t device);
  // The texture the composite reads as this frame's scene.
  GpuObject SceneTexture() const;
  const PostFxGameHooks& Hooks() const { return *hooks_; }

  GpuObject gradeVariants[kGradeVariants] = {};
  uint32_t gradeVariantFailed = 0;  // bit n: variant n would not compile; for the process
  GpuObject brightShader = 0, blurShader = 0, rays8Shader = 0, rays16Shader = 0;
  GpuObject lutTexture = 0, dirtTexture = 0;
  GpuObject halfTexture = 0, bloomA = 0, bloomB = 0;
  uint32_t halfWidth = 0, halfHeight = 0, halfFormat = 0, bloomWidth = 0, bloomHeight = 0;
  uint32_t halfAskedFormat = 0;  // the frame's format the half target was made for
  int bloomDivisorUsed = 0;
  bool bloomUnavailable = false;
  GpuObject vignetteTexture = 0;
  uint32_t vignetteSize = 0;
  GpuObject captureTexture = 0;
  uint32_t captureWidth = 0, captureHeight = 0;
  GpuObject ownTarget = 0, ownTargetSurface = 0;
  uint32_t ownTargetWidth = 0, ownTargetHeight = 0;
  bool ownTargetInUse = false, worldInOwnTarget = false;
  GpuObject adaptSmall = 0, adaptPixel = 0, adaptReadback = 0;
  uint32_t lastAdaptTick = 0;
  float exposure = 1.f, exposureTarget = 1.f;
  GpuObject ssaoShader = 0, dofShader = 0;
  bool ssaoFailed = false, dofFailed = false;
  // Depth of field's output when a preset reads it: frame size, released with the capture.
  GpuObject dofTarget = 0;
  uint32_t dofWidth = 0, dofHeight = 0, dofFormat = 0;
  // The scene depth, filled by the depth takeover.
  bool depthActive = false;
  GpuObject intzTexture = 0, intzSurface = 0, rwDepthSurface = 0;
  uint32_t intzWidth = 0, intzHeight = 0;
  // Reflections: the multiplier the shininess detour reads, and whether it is in.
  float reflectionMultiplier = 1.f;
  bool shininessDetourInstalled = false;
  bool sceneHookInstalled = false;
  uintptr_t lastDevice = 0;  // of the last Present, not owned
  bool drawnAtSceneEnd = false;
  PostFxFrame frame;

  // --- game hooks: reflections, scene end, depth and the sun ---
  // A detour site: readable (mask 0xEE, region by region), not already a
  // jump, and holding exactly `signature`. On refusal `reason` and `code`
  // say why (codes 1-3 of the reflection status).
  bool ValidateHookSite(uint32_t address, const uint8_t* signature, uint32_t length, const char** reason,
                        uint8_t* code);
  // WRN with the first `length` bytes of a readable site.
  void LogHookSiteBytes(const char* name, uint32_t address, uint32_t length);
  // From Init: the per-material shininess detour, or the global fallback.
  void InstallShininessHook();
  // From Init: the scene-end hooks, reading postfx_own_rt and postfx_scene_hook.
  void InstallSceneHooks(const core::Config& config);
  // The detours' bodies, each reaching the game through its trampoline.
  float GetFxEnvShininessDetour(uint32_t material);
  void RenderSceneDetour();
  void Render2dStuffDetour();
  // Apply's first step: the reflection multiplier r of this frame.
  void UpdateReflections(float r);
  // Without the shininess detour: gSpecIntensity = multiplier x stock value.
  void ApplyReflectionBoost(float multiplier);
  // gSpecIntensity back to its stock value, when we changed it.
  void RestoreSpecIntensity();
  // Hands RenderWare an INTZ depth texture; RestoreDepth gives its own back.
  void TakeOverDepth(uintptr_t device);
  void RestoreDepth();
  // Releases a kept INTZ surface once RenderWare's global no longer names it.
  void ReleaseStrandedDepth();
  // The sun's texture coordinates and visibility (0..1) on a frame of this size.
  bool GetSunScreenPosition(uint32_t width, uint32_t height, float* u, float* v, float* visibility);
  // The sun table's one probe: sets sunState and, on failure, the sun status.
  bool ProbeSun();

  int reflectionState = 0;  // 0 not probed, -1 failed for good, 1 usable
  float stockSpecIntensity = 1.f;
  bool specIntensityChanged = false;
  bool renderSceneHooked = false;
  int sunState = 0;  // 0 not probed, -1 failed for good, 1 usable
  // An INTZ surface RenderWare could not be given its own back from: still in
  // its global, so it stays alive until the global no longer names it.
  GpuObject strandedIntzTexture = 0, strandedIntzSurface = 0;
  void* shininessTrampoline = nullptr;
  void* renderSceneTrampoline = nullptr;
  void* render2dStuffTrampoline = nullptr;

 private:
  void Log(core::LogLevel level, const char* fmt, ...) QV_PRINTF_LIKE(3, 4);

  void Drop(GpuObject* object);
  bool EnsureDofTarget(uintptr_t device, uint32_t width, uint32_t height, uint32_t format);
  bool EnsureAdaptationTargets(uintptr_t device);
  void ApplyReflections();
  void DownsampleOwnTarget(uintptr_t device);
  void BlitOwnTarget(uintptr_t device);
  // The features of a preset frame (bloom, dirt, sharpen, aberration).
  void PickFeatures(uintptr_t device, const float e[kPresetParams], uint32_t width, uint32_t height, uint32_t format);
  GpuObject GradeVariant(uintptr_t device, uint32_t bits);
  GpuObject RaysShader(uintptr_t device, int samples);
  void RecordPerf(int64_t compositeStart, int64_t end);

  PostFxDeps deps_;
  core::LineSink* sink_;
  const PostFxGameHooks* hooks_;
  platform::IntervalLimiter shortPushLog_{5000};
  platform::IntervalLimiter perfLog_{3000};
  bool raysFailed_ = false;  // the shafts' program would not compile: no shafts
  platform::RateLimiter frameFaults_{5, 300};
};

// The intensity setting (percent) as I: clamped to 0..150, then / 100.
float IntensityFromPercent(int percent);

// The shininess detour's answer: the game's r unchanged at a multiplier of
// exactly 1, else m x r capped at 1.
float ScaledShininess(float r, float m);
// How much of the sun's shafts show at texture coordinates (u, v): fading to
// nothing half a screen outside the frame, times the height factor.
float SunVisibility(float u, float v, float heightFactor);

}  // namespace qv::render
