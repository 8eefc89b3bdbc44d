/*
 * Tries each listed library in the system folder and returns the first D3DCompile export found, or
 * 0.
 */
#include "render/postfx/shader_compiler.h"

#include <string>

#include "platform/os_env.h"

namespace qv::render {

uintptr_t FindShaderCompiler() {
  platform::OsEnv& os = platform::Os();
  char dir[260] = {};
  const uint32_t n = os.SystemFolder(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return 0;
  for (const char* name : kShaderCompilerLibraries) {
    const std::string path = std::string(dir, n) + "\\" + name;
    const uintptr_t module = os.LoadModule(path.c_str());
    if (module == 0) continue;
    const uintptr_t entry = os.ModuleExport(module, "D3DCompile");
    // A library that loads but lacks the export is passed over, and the search goes on.
    if (entry != 0) return entry;
  }
  return 0;
}

}  // namespace qv::render
