// Production wiring of the process-wide post-processing object.
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_game_hooks.h"
#include "render/postfx/shader_compiler.h"

namespace qv::render {

PostFX& PostFX::Instance() {
  static PostFX fx(PostFxDeps{&core::ProcessLog(), &SystemPostFxDevice(), &FindShaderCompiler, &CompileShaderTokens,
                              &GamePostFxHooks()});
  return fx;
}

}  // namespace qv::render
