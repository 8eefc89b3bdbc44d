// POSIX stand-in of the core object's system calls, for the test tiers: no
// modules, no message box; folders and threads are real.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/plugin_os.h"

namespace qv::core {
namespace {

// Follows the Windows contract: "abc" returns 3 with size 4, but with size 3 it returns 4, the
// size needed with the terminator, and leaves buf untouched. Unset and empty both give 0.
uint32_t CopyOut(const char* v, char* buf, uint32_t size) {
  if (v == nullptr || *v == '\0') return 0;
  const size_t n = std::strlen(v);
  if (n + 1 > size) return static_cast<uint32_t>(n + 1);
  std::memcpy(buf, v, n + 1);
  return static_cast<uint32_t>(n);
}

uint32_t EnvVar(const char* name, char* buf, uint32_t size) { return CopyOut(std::getenv(name), buf, size); }
uint32_t TempPath(char* buf, uint32_t size) {
  const char* t = std::getenv("TMPDIR");
  return CopyOut(t && *t ? t : "/tmp/", buf, size);
}
// Creates only the last folder of the path; one that already exists is left as it is.
void CreateDir(const std::string& path) { mkdir(path.c_str(), 0755); }
bool FindModule(const char*, uint32_t*, uint32_t*) { return false; }
bool OwnRange(uintptr_t*, uintptr_t*) { return false; }
std::string ModuleNameAt(uintptr_t) { return "?"; }
void Box(const char*, const char*) {}
bool Pin(void*) { return true; }
bool StartThread(void (*body)(void*), void* param) {
  // The thread is detached, so param must outlive body's use of it.
  std::thread(body, param).detach();
  return true;
}

// Entries match PluginOs members by position, so both lists must keep the same order.
constexpr PluginOs kReal{&EnvVar, &TempPath, &CreateDir, &FindModule, &OwnRange, &ModuleNameAt, &Box, &Pin, &StartThread};

}  // namespace

const PluginOs& RealPluginOs() { return kReal; }

}  // namespace qv::core
