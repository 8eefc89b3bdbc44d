// No Direct3D off Windows: nothing compiles.
#include "render/postfx/shader_compiler.h"

namespace qv::render {

bool CompileShaderTokens(uintptr_t, const ShaderProgram&, const ShaderMacro*, const char*,
                         std::vector<uint32_t>* tokens, std::string* error) {
  tokens->clear();
  *error = "no shader compiler on this system";
  return false;
}

}  // namespace qv::render
