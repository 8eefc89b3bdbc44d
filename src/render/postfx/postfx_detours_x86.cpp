// The three detours with the shapes of the functions they replace; they only
// forward to PostFX, which reaches the game through the trampolines.
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_hook_env.h"

namespace qv::render {
namespace {

float __attribute__((cdecl)) PostFxShininessShim(uint32_t material) { return HookEnv().fx()->GetFxEnvShininessDetour(material); }
void __attribute__((cdecl)) PostFxRenderSceneShim() { HookEnv().fx()->RenderSceneDetour(); }
void __attribute__((cdecl)) PostFxRender2dStuffShim() { HookEnv().fx()->Render2dStuffDetour(); }

}  // namespace

void* NativePostFxDetour(PostFxDetour which) {
  switch (which) {
    case PostFxDetour::kShininess: return reinterpret_cast<void*>(&PostFxShininessShim);
    case PostFxDetour::kRenderScene: return reinterpret_cast<void*>(&PostFxRenderSceneShim);
    case PostFxDetour::kRender2dStuff: return reinterpret_cast<void*>(&PostFxRender2dStuffShim);
  }
  return nullptr;
}

}  // namespace qv::render
