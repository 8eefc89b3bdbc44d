/*
 * Supplies a hook table whose rows all do nothing, so a caller can invoke any of them without a
 * null check.
 */
#include "render/postfx/postfx_game_hooks.h"

namespace qv::render {
namespace {

void NoHook(PostFX&) {}
void NoDepth(PostFX&, uintptr_t) {}
bool NoSun(PostFX&, uint32_t, uint32_t, SunPosition*) { return false; }
void NoBoost(PostFX&, float) {}

}  // namespace

const PostFxGameHooks& NoPostFxGameHooks() {
  static const PostFxGameHooks rows{&NoHook, &NoHook, &NoDepth, &NoHook, &NoSun, &NoBoost, &NoHook};
  return rows;
}

}  // namespace qv::render
