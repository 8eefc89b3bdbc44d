#pragma once
// Where the HLSL compiler comes from: the first system library of the list
// that exports D3DCompile. Looked up again each time a program is compiled;
// the libraries stay loaded.
#include <cstdint>
#include <string>
#include <vector>

#include "render/postfx/postfx_shaders.h"

namespace qv::render {

// The libraries, newest first.
inline constexpr const char* kShaderCompilerLibraries[] = {"d3dcompiler_47.dll", "d3dcompiler_46.dll",
                                                          "d3dcompiler_43.dll", "d3dcompiler.dll"};

// D3DCompile's address, 0 when no library has it. Each is loaded by its full
// path in the system folder, so a copy planted beside the game is never run.
uintptr_t FindShaderCompiler();

// Runs D3DCompile at `compiler` for `target` (entry "main", no include
// handler, flags 0): the byte code's tokens, or false with the compiler's text.
bool CompileShaderTokens(uintptr_t compiler, const ShaderProgram& program, const ShaderMacro* macros,
                         const char* target, std::vector<uint32_t>* tokens, std::string* error);

}  // namespace qv::render
