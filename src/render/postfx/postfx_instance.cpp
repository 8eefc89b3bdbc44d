// Production wiring of the process-wide post-processing object.
#include "core/settings/config.h"
#include "render/postfx/postfx.h"
#include "render/postfx/shader_compiler.h"

namespace qv::render {
namespace {

// The game-hook side of the frame chain: the detours, the depth takeover,
// the sun and the reflection intensity.
constexpr PostFxGameHooks kGameHooks{
    [](PostFX& fx) { fx.InstallSceneHooks(core::Config::Instance()); },
    [](PostFX& fx) { fx.InstallShininessHook(); },
    [](PostFX& fx, uintptr_t device) { fx.TakeOverDepth(device); },
    [](PostFX& fx) { fx.RestoreDepth(); },
    [](PostFX& fx, uint32_t width, uint32_t height, SunPosition* out) {
      return fx.GetSunScreenPosition(width, height, &out->u, &out->v, &out->visibility);
    },
    [](PostFX& fx, float multiplier) { fx.ApplyReflectionBoost(multiplier); },
    [](PostFX& fx) { fx.RestoreSpecIntensity(); },
};

}  // namespace

PostFX& PostFX::Instance() {
  static PostFX fx(PostFxDeps{&core::ProcessLog(), &SystemPostFxDevice(), &FindShaderCompiler, &CompileShaderTokens,
                              &kGameHooks});
  return fx;
}

}  // namespace qv::render
