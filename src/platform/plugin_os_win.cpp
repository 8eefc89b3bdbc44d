/*
 * Fills the PluginOs table with Win32 calls, using the ANSI ones for text, so strings pass through
 * in the process's code page. The functions keep no state between calls, and RealPluginOs returns
 * the one constant table that points to them.
 */
#include <windows.h>

#include "platform/own_module.h"

#include <cstring>

#include "platform/plugin_os.h"

namespace qv::core {
namespace {

uint32_t EnvVar(const char* name, char* buf, uint32_t size) { return GetEnvironmentVariableA(name, buf, size); }
uint32_t TempPath(char* buf, uint32_t size) { return GetTempPathA(size, buf); }
void CreateDir(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

// Returns 0 when a signature does not match, which leaves OwnRange with an empty range.
uint32_t SizeOfImage(HMODULE m) {
  // Headers of a module the loader mapped: valid by construction.
  auto* base = reinterpret_cast<const uint8_t*>(m);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
  return nt->OptionalHeader.SizeOfImage;
}

// Takes no reference, so the module can be unloaded after the answer is given.
bool FindModule(const char* name, uint32_t* base, uint32_t* size) {
  HMODULE m = GetModuleHandleA(name);
  if (m == nullptr) return false;
  *base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m));
  *size = SizeOfImage(m);
  return true;
}

bool OwnRange(uintptr_t* base, uintptr_t* end) {
  HMODULE m = qv::platform::OwnModuleHandle();
  if (m == nullptr) return false;
  *base = reinterpret_cast<uintptr_t>(m);
  *end = *base + SizeOfImage(m);
  return true;
}

std::string ModuleNameAt(uintptr_t address) {
  HMODULE m = nullptr;
  // FROM_ADDRESS makes the loader read the name parameter as an address; the reference count stays
  // as it was.
  if (address == 0 ||
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(address), &m) ||
      m == nullptr) {
    return "?";
  }
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(m, path, MAX_PATH);
  // A result of MAX_PATH means a cut path, whose last part may not be the real name.
  if (n == 0 || n >= MAX_PATH) return "?";
  const char* slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

void Box(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_ICONERROR); }

// Any address inside the module will do; later FreeLibrary calls cannot unmap it.
bool Pin(void* module) {
  HMODULE m = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(module), &m) != 0;
}

struct ThreadStart {
  void (*body)(void*);
  void* param;
};

DWORD WINAPI ThreadMain(LPVOID p) {
  ThreadStart s = *static_cast<ThreadStart*>(p);
  // Copied out first and freed here, so the block does not depend on body returning.
  delete static_cast<ThreadStart*>(p);
  s.body(s.param);
  return 0;
}

bool StartThread(void (*body)(void*), void* param) {
  auto* s = new ThreadStart{body, param};
  HANDLE h = CreateThread(nullptr, 0, &ThreadMain, s, 0, nullptr);
  if (h == nullptr) {
    // Ownership passes to ThreadMain only if the thread was created.
    delete s;
    return false;
  }
  CloseHandle(h);
  return true;
}

// Matched to the PluginOs members by position, so a new member needs its entry at the same place.
constexpr PluginOs kReal{&EnvVar, &TempPath, &CreateDir, &FindModule, &OwnRange, &ModuleNameAt, &Box, &Pin, &StartThread};

}  // namespace

const PluginOs& RealPluginOs() { return kReal; }

}  // namespace qv::core
