/*
 * Keeps the settings of the screen grade: options and a preset from the configuration, plus a
 * tint, brightness and vignette pushed by the server. Init reads the configuration before it
 * installs the hooks, and OnServerPush replaces the server's part alone. Preset values are handed
 * out through PresetsActive, so a preset that is off or disabled leaves the server's grade working
 * by itself.
 */
#include "render/postfx/postfx.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/settings/config.h"
#include "platform/os_env.h"
#include "wire/bitstream.h"

namespace qv::render {
namespace {

constexpr float kIntensityStep = 0.0005f;  // smaller changes keep the LUT as it is
constexpr float kActiveIntensity = 0.001f;

}  // namespace

PostFX::PostFX(const PostFxDeps& deps) : deps_(deps), sink_(deps.sink) {}

void PostFX::Log(core::LogLevel level, const char* fmt, ...) {
  char text[640];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0 || sink_ == nullptr) return;
  // vsnprintf returns the length it wanted, not what it wrote: 700 characters leave 639 in the
  // buffer, so the view is cut there. It points at a local array, so the sink must not keep it.
  sink_->Line(level, std::string_view(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1));
}

// Up to half again the preset's strength is allowed: 130 gives 1.3, while 200 is held at 1.5 and
// -5 at 0.
float IntensityFromPercent(int percent) { return static_cast<float>(std::clamp(percent, 0, 150)) / 100.f; }

void PostFX::Init(const core::Config& c) {
  PostFxOptions& o = options;
  o.satBoostMsaa = c.GetBool("postfx_satboost_msaa", false);
  o.ownTargetEnabled = c.GetBool("postfx_own_rt", false);
  o.sceneHook = c.GetBool("postfx_scene_hook", false);
  o.depthEnabled = c.GetBool("postfx_depth", false);
  o.adaptEnabled = c.GetBool("postfx_adapt", false);
  o.adaptTime = c.GetFloat("postfx_adapt_time", 2.f);
  o.adaptStrength = std::clamp(c.GetFloat("postfx_adapt_strength", 0.7f), 0.f, 1.f);
  o.adaptMin = c.GetFloat("postfx_adapt_min", 0.85f);
  o.adaptMax = c.GetFloat("postfx_adapt_max", 1.25f);
  o.ssaoStrength = std::clamp(c.GetFloat("postfx_ssao", 0.35f), 0.f, 1.f);
  o.ssaoRadius = c.GetFloat("postfx_ssao_radius", 0.35f);
  o.ssaoBias = c.GetFloat("postfx_ssao_bias", 0.05f);
  o.ssaoRange = c.GetFloat("postfx_ssao_range", 1.5f);
  o.dofStrength = std::clamp(c.GetFloat("postfx_dof", 0.f), 0.f, 1.f);
  o.dofFocus = c.GetFloat("postfx_dof_focus", 12.f);
  o.dofRange = c.GetFloat("postfx_dof_range", 8.f);
  o.dofFalloff = c.GetFloat("postfx_dof_falloff", 40.f);

  presetEnabled = c.GetBool("postfx_preset_enable", false);
  presetIndex = ResolvePresetIndex(c.GetString("postfx_preset", "off"));
  const int q = c.GetInt("postfx_quality", 1);
  quality = q >= 0 && q < kQualityCount ? q : 1;
  const float wanted = IntensityFromPercent(c.GetInt("postfx_preset_intensity", 100));
  // One percent is 0.01, twenty times the step, so a changed setting gets through and only
  // rounding noise is ignored.
  if (std::fabs(wanted - intensity) >= kIntensityStep) intensity = wanted;
  // Set even when the intensity stayed the same, since the preset or quality may have changed.
  lutDirty = true;

  InstallShininessHook();
  InstallSceneHooks(c);

  Log(core::kLogInf, "PostFX: ready - base grade %s, preset %s (%s, %d%%, quality %s)",
      "server-driven only (no ini keys)", presetEnabled ? "enabled" : "off (postfx_preset_enable=0)",
      PresetId(presetIndex), static_cast<int>(std::lround(intensity * 100.f)), QualityName(quality));
}

void PostFX::OnServerPush(RakNet::BitStream& s) {
  uint8_t enabled = 0, r = 255, g = 255, b = 255, bright = 128, vig = 0;
  // Read into locals, so a short push leaves the current grade as it was.
  const bool whole = s.Read(enabled) && s.Read(r) && s.Read(g) && s.Read(b) && s.Read(bright) && s.Read(vig);
  if (!whole) {
    if (shortPushLog_.ShouldLog(platform::Os().TickCount())) {
      Log(core::kLogWrn, "PostFX: server push shorter than six bytes - ignored");
    }
    return;
  }
  tint[0] = r / 255.f;
  tint[1] = g / 255.f;
  tint[2] = b / 255.f;
  // 128 is neutral: 0 gives -0.5 and 255 gives about 0.496.
  brightness = (static_cast<float>(bright) - 128.f) * 0.0078125f * 0.5f;
  vignette = vig / 255.f;
  serverEnabled = enabled != 0;
  const bool tints = serverEnabled && (r != 255 || g != 255 || b != 255);
  Log(core::kLogInf, "PostFX: server push - enabled=%d tint=%u,%u,%u brightness=%u vignette=%u%s", enabled, r, g, b,
      bright, vig, tints ? "  <- this TINTS the whole scene" : "");
}

void PostFX::DisablePresets(const char* reason, uint8_t code) {
  // The first reason and code are kept; later calls neither replace them nor log again.
  if (presetsDisabled) return;
  presetsDisabled = true;
  presetsDisabledReason = reason != nullptr ? reason : "";
  presetsDisabledCode = code;
  Log(core::kLogWrn, "PostFX: graphics presets disabled - %s (the basic tint/brightness/vignette grade still works)",
      presetsDisabledReason.c_str());
}

bool PostFX::PresetsActive() const {
  return presetEnabled && presetIndex > 0 && presetIndex < kPresetCount && intensity > kActiveIntensity &&
         !presetsDisabled;
}

// On false the array is left unwritten, so callers must test the result before reading it.
bool PostFX::Effective(float e[kPresetParams]) const {
  if (!PresetsActive()) return false;
  EffectiveParams(kPresets[presetIndex].params, intensity, e);
  return true;
}

float PostFX::ReflectionMultiplier() const {
  float e[kPresetParams];
  // Without an active preset the factor is 1, which changes nothing when multiplied.
  return Effective(e) ? e[kPReflection] : 1.f;
}

// The range is checked again here, so an index set outside Init cannot read past the table; it
// falls back to level 1, as Init does.
const PostFxQuality& PostFX::Quality() const { return kQualityLevels[quality >= 0 && quality < kQualityCount ? quality : 1]; }

}  // namespace qv::render
