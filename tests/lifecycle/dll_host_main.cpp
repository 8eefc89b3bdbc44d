// Loads the plug-in test DLL the way the game's loader does and reports what
// happened. Arguments: <dll> <local-app-data> [the game's own arguments...].
// Exit code: 0 loaded and start-up finished its attempt; 2 refused by the
// loader; 3 start-up did not reach its end in time; 1 usage. Prints whether
// the module is still mapped afterwards.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  SetEnvironmentVariableA("LOCALAPPDATA", argv[2]);
  const std::string log = std::string(argv[2]) + "\\qv-plugin\\qv-plugin.log";

  HMODULE m = LoadLibraryA(argv[1]);
  if (m == nullptr) {
    std::printf("refused %s\n", GetModuleHandleA("qv_plugin_test.dll") != nullptr ? "still-mapped" : "unmapped");
    return 2;
  }
  // The start-up thread runs once the loader lock is released; wait (bounded)
  // for the line it ends with on a machine without the game.
  bool done = false;
  for (int i = 0; i < 2000 && !done; ++i) {
    done = ReadAll(log).find("MessageBox: ") != std::string::npos;
    if (!done) Sleep(10);
  }
  FreeLibrary(m);
  // An accepted load is pinned: FreeLibrary must not unmap it.
  std::printf("%s\n", GetModuleHandleA(argv[1]) != nullptr || GetModuleHandleA("qv_plugin_test.dll") != nullptr
                          ? "still-mapped"
                          : "unmapped");
  return done ? 0 : 3;
}
