#pragma once
// Where post-processing reaches into the game: the scene-end and own-target
// detours, per-material reflections, the scene depth and the sun. Each is a
// row the game-hook side fills; until it does, every row is a no-op: no
// scene hooks, depth stays off, no sun, reflections stay at 1.
#include <cstdint>

namespace qv::render {

class PostFX;

// The sun on screen, for the shafts: texture coordinates and a visibility 0..1.
struct SunPosition {
  float u = 0.f, v = 0.f, visibility = 0.f;
};

struct PostFxGameHooks {
  void (*installSceneHooks)(PostFX& fx);     // from Init: Render2dStuff and RenderScene
  void (*installShininessHook)(PostFX& fx);  // from Init: GetFxEnvShininess
  void (*takeOverDepth)(PostFX& fx, uintptr_t device);  // from PrepareFrame
  void (*restoreDepth)(PostFX& fx);          // release step 3
  // False: no shafts this frame.
  bool (*sunScreenPosition)(PostFX& fx, uint32_t width, uint32_t height, SunPosition* out);
  // Without the shininess detour: the global reflection intensity scaled.
  void (*applyReflectionBoost)(PostFX& fx, float multiplier);
  // The global reflection intensity back to its stock value, when it was changed.
  void (*restoreReflection)(PostFX& fx);
};

const PostFxGameHooks& NoPostFxGameHooks();
// The game-hook side itself: the detours, the depth takeover, the sun and the
// reflection intensity, as the plug-in runs them.
const PostFxGameHooks& GamePostFxHooks();

}  // namespace qv::render
