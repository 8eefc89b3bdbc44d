#pragma once
// The post-processing vocabulary the chain and the overlay share: the preset
// rows and the meaning of their 18 parameters, the quality levels, the preset
// aliases and the status texts.
#include <cstdint>
#include <string_view>

namespace qv::render {

inline constexpr int kPresetParams = 18;
inline constexpr int kPresetCount = 11;
inline constexpr int kQualityCount = 4;
inline constexpr int kPresetAliasCount = 4;

struct PostFxPreset {
  const char* id;  // the settings value, also shown in logs
  const char* nameCz;
  const char* nameEn;
  const char* descCz;
  const char* descEn;
  int demanding;
  float params[kPresetParams];
};

struct PostFxQuality {
  const char* nameCz;
  const char* nameEn;
  int bloomDivisor;  // bloom targets: the frame size divided by this
  int blurPasses;    // horizontal-plus-vertical pairs
  int raySamples;    // taps of the sun-shaft program
};

struct PostFxPresetAlias {
  const char* alias;
  const char* id;
};

extern const PostFxPreset kPostFxPresets[kPresetCount];
extern const PostFxQuality kPostFxQualityLevels[kQualityCount];
extern const PostFxPresetAlias kPostFxPresetAliases[kPresetAliasCount];

// Parameter slots the chain reads by name.
enum PresetParam : int {
  kPExposure = 0, kPContrast, kPSaturation, kPWarmth, kPTint, kPLift, kPFilmic, kPBloomThreshold, kPBloomStrength,
  kPBloomRadius, kPShafts, kPStreaks, kPDirt, kPGrain, kPAberration, kPSharpen, kPVignette, kPReflection
};

// E from a row's parameters and the intensity I: lerp, scaled or fixed per
// parameter; the vignette clamped to 0..1; shafts, streaks and dirt only on
// top of bloom.
void EffectiveParams(const float params[kPresetParams], float intensity, float out[kPresetParams]);

// An id, else an alias, ignoring case; 0 (no preset) for anything else.
int ResolvePresetIndex(std::string_view value);

// The quality row's English name; "Medium" outside 0..3.
const char* QualityName(int quality);
// The preset's id; "off" outside the table.
const char* PresetId(int index);

// Codes the presets are switched off with, and their texts.
enum PresetsDisabledCode : uint8_t {
  kNoCompiler = 1,
  kGradeWontCompile = 2,
  kLutNotCreated = 3,
  kMultisampled = 4,
  kTenBit = 5,
};
const char* PresetsDisabledText(uint8_t code);
// The sun's status texts (codes 4..7) and the reflections' (1..3, 8..10);
// null for another code.
const char* SunStatusText(uint8_t code);
const char* ReflectionStatusText(uint8_t code);

}  // namespace qv::render
