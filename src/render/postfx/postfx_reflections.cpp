// Vehicle reflections: the per-material shininess detour, or without it the
// game's global reflection intensity, probed once before it is ever written.
#include <algorithm>
#include <cmath>

#include "platform/game_call.h"
#include "platform/game_memory.h"
#include "platform/memory_region_walk.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_game_layout.h"
#include "render/postfx/postfx_hook_env.h"

namespace qv::render {
namespace {

namespace L = postfx_layout;

// Tolerance around the stock 1.0 that the probe in ApplyReflectionBoost accepts.
constexpr float kStockLow = 0.999f, kStockHigh = 1.001f;

}  // namespace

// A multiplier of exactly 1 returns r untouched, even above 1. Otherwise the product is capped: r
// = 0.4 and m = 3 would give 1.2 and returns 1.
float ScaledShininess(float r, float m) { return m == 1.f ? r : std::min(1.f, m * r); }

void PostFX::InstallShininessHook() {
  const L::SiteBytes& site = L::kGetFxEnvShininessSite;
  const char* reason = nullptr;
  uint8_t code = 0;
  // The bytes are checked before the hook library touches them, and a refusal leaves the game's
  // code unmodified. The status code and reason are kept for reporting.
  if (!ValidateHookSite(site.address, site.bytes, site.length, &reason, &code)) {
    reflectionStatusCode = code;
    reflectionStatusReason = reason;
    Log(core::kLogWrn, "PostFX: not hooking GetFxEnvShininess - %s; falling back to the global reflection multiplier",
        reason);
    LogHookSiteBytes(site.name, site.address, site.length);
    return;
  }
  PostFxHookEnv& env = HookEnv();
  const core::HookSite hook = core::GameHookSite(L::kGetFxEnvShininess, env.detour(PostFxDetour::kShininess),
                                                 &shininessTrampoline);
  if (!env.hooks->Install(hook).ok()) {
    reflectionStatusCode = 10;
    reflectionStatusReason = ReflectionStatusText(10);
    Log(core::kLogWrn, "PostFX: GetFxEnvShininess detour failed - falling back to the global reflection multiplier");
    return;
  }
  // Set once the install has succeeded, so both failure paths leave it as it was.
  shininessDetourInstalled = true;
  reflectionStatusCode = 0;
  reflectionStatusReason = nullptr;
  Log(core::kLogInf, "PostFX: GetFxEnvShininess detour installed - per-material vehicle reflections available");
}

// Calls the game's own routine through the trampoline and scales its answer. With no trampoline r
// stays 0, and so does the result for a finite multiplier.
float PostFX::GetFxEnvShininessDetour(uint32_t material) {
  float r = 0.f;
  if (shininessTrampoline != nullptr) {
    const auto game = platform::GameRoutine<platform::CallConv::kCdecl, float(uint32_t)>(
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shininessTrampoline)), L::kGetFxEnvShininess.Name());
    r = game(material);
  }
  return ScaledShininess(r, reflectionMultiplier);
}

// reflectionState steers the probe: 0 is not yet probed, 1 is validated, and -1 is refused, which
// makes later calls return at once without another log line.
void PostFX::ApplyReflectionBoost(float multiplier) {
  platform::GameMemory& mem = platform::Mem();
  if (reflectionState < 0) return;
  if (reflectionState == 0) {
    float value = 0.f;
    if (!platform::RangePasses(L::kSpecIntensity, sizeof value, platform::kReadMaskAny) ||
        !mem.ReadValue(L::kSpecIntensity, value)) {
      reflectionState = -1;
      reflectionStatusCode = 8;
      reflectionStatusReason = ReflectionStatusText(8);
      Log(core::kLogWrn,
          "PostFX: gSpecIntensity not readable - vehicle reflection boost disabled (unsupported gta_sa.exe build?)");
      return;
    }
    // The finite test is needed because a NaN compares false against both bounds and would
    // otherwise pass as stock.
    if (!std::isfinite(value) || value < kStockLow || value > kStockHigh) {
      reflectionState = -1;
      reflectionStatusCode = 9;
      reflectionStatusReason = ReflectionStatusText(9);
      Log(core::kLogWrn,
          "PostFX: gSpecIntensity is not the expected stock 1.0 - vehicle reflection boost disabled, leaving it alone");
      return;
    }
    stockSpecIntensity = value;
    reflectionState = 1;
    Log(core::kLogInf, "PostFX: gSpecIntensity validated - vehicle reflection boost available");
  }
  // Scales the saved stock value rather than the current one, so repeated calls do not compound:
  // multiplier 2 applied twice still writes about 2.
  if (mem.WriteValue(L::kSpecIntensity, multiplier * stockSpecIntensity)) specIntensityChanged = true;
}

void PostFX::RestoreSpecIntensity() {
  // Writes back only what a boost has changed. If the write fails the flag stays set, so a later
  // call tries again.
  if (reflectionState != 1 || !specIntensityChanged) return;
  if (platform::Mem().WriteValue(L::kSpecIntensity, stockSpecIntensity)) specIntensityChanged = false;
}

}  // namespace qv::render
