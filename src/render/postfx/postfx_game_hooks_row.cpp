// The game-hook row the plug-in's post-processing runs with.
#include "core/settings/config.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_game_hooks.h"

namespace qv::render {
namespace {

// Captureless lambdas convert to plain function pointers, which lets the table be constexpr. Rows
// are matched by position, so their order must follow the fields of PostFxGameHooks: swapping two
// with the same signature would still compile.
constexpr PostFxGameHooks kGameHooks{
    [](PostFX& fx) { fx.InstallSceneHooks(core::Config::Instance()); },
    [](PostFX& fx) { fx.InstallShininessHook(); },
    [](PostFX& fx, uintptr_t device) { fx.TakeOverDepth(device); },
    [](PostFX& fx) { fx.RestoreDepth(); },
    [](PostFX& fx, uint32_t width, uint32_t height, SunPosition* out) {
      // The three results land directly in the caller's struct, so `out` must not be null.
      return fx.GetSunScreenPosition(width, height, &out->u, &out->v, &out->visibility);
    },
    [](PostFX& fx, float multiplier) { fx.ApplyReflectionBoost(multiplier); },
    [](PostFX& fx) { fx.RestoreSpecIntensity(); },
};

}  // namespace

const PostFxGameHooks& GamePostFxHooks() { return kGameHooks; }

}  // namespace qv::render
