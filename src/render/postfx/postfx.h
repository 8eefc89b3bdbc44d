#pragma once
// Post-processing: the server's base grade (tint, brightness, vignette) and
// the player's presets. This file holds the settings, the server push and the
// status fields the overlay reads; one process-wide object, alive until exit.
#include <cstdint>
#include <string>

#include "core/log/line_sink.h"
#include "platform/printf_like.h"
#include "platform/rate_limit.h"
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

class PostFX {
 public:
  static constexpr const PostFxPreset (&kPresets)[kPresetCount] = kPostFxPresets;
  static constexpr const PostFxQuality (&kQualityLevels)[kQualityCount] = kPostFxQualityLevels;
  static constexpr const PostFxPresetAlias (&kPresetAliases)[kPresetAliasCount] = kPostFxPresetAliases;

  explicit PostFX(core::LineSink* sink);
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

 private:
  void Log(core::LogLevel level, const char* fmt, ...) QV_PRINTF_LIKE(3, 4);

  core::LineSink* sink_;
  platform::IntervalLimiter shortPushLog_{5000};
};

// The intensity setting (percent) as I: clamped to 0..150, then / 100.
float IntensityFromPercent(int percent);

}  // namespace qv::render
