/*
 * Builds the hooks' set of outside dependencies on first use and shares it by reference, so a
 * swapped field is seen by later callers.
 */
#include "render/postfx/postfx_hook_env.h"

#include "render/postfx/postfx.h"

namespace qv::render {
namespace {

PostFX* ProcessPostFx() { return &PostFX::Instance(); }

}  // namespace

PostFxHookEnv DefaultPostFxHookEnv() {
  return {&core::HookManager::Instance(), &SystemPostFxHookDevice(), &ProcessPostFx, &NativePostFxDetour,
          &SystemModulePath};
}

PostFxHookEnv& HookEnv() {
  static PostFxHookEnv env = DefaultPostFxHookEnv();
  return env;
}

}  // namespace qv::render
