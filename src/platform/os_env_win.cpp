#include <windows.h>

#include <cstring>

#include "platform/os_env.h"
#include "platform/own_module.h"

namespace qv::platform {

namespace {

uint32_t SizeOfImage(HMODULE m) {
  // Headers of a module the loader mapped: valid by construction.
  auto* base = reinterpret_cast<const uint8_t*>(m);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
  return nt->OptionalHeader.SizeOfImage;
}

struct ThreadStart {
  void (*body)(void*);
  void* param;
};

DWORD WINAPI ThreadMain(LPVOID p) {
  ThreadStart s = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  s.body(s.param);
  return 0;
}

class WinOs final : public OsEnv {
 public:
  LocalTime Now() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
  }
  int64_t UnixTime() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(t / 10000000ull) - 11644473600ll;
  }
  uint32_t TickCount() override { return GetTickCount(); }
  int64_t PerfCounter() override {
    LARGE_INTEGER v;
    return QueryPerformanceCounter(&v) ? v.QuadPart : 0;
  }
  int64_t PerfFrequency() override {
    LARGE_INTEGER v;
    return QueryPerformanceFrequency(&v) ? v.QuadPart : 0;
  }

  uint32_t ProcessId() override { return GetCurrentProcessId(); }
  uint32_t ThreadId() override { return GetCurrentThreadId(); }
  void SleepMs(uint32_t ms) override { Sleep(ms); }
  bool StartThread(void (*body)(void*), void* param) override {
    auto* s = new ThreadStart{body, param};
    HANDLE h = CreateThread(nullptr, 0, &ThreadMain, s, 0, nullptr);
    if (h == nullptr) {
      delete s;
      return false;
    }
    CloseHandle(h);
    return true;
  }

  uint32_t TempPath(char* buf, uint32_t size) override { return GetTempPathA(size, buf); }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override {
    return GetEnvironmentVariableA(name, buf, size);
  }

  uint32_t OwnModuleFileName(char* buf, uint32_t size) override {
    HMODULE self = OwnModuleHandle();
    if (self == nullptr) return 0;
    return GetModuleFileNameA(self, buf, size);
  }
  bool OwnModuleRange(uintptr_t* base, uintptr_t* end) override {
    HMODULE m = OwnModuleHandle();
    if (m == nullptr) return false;
    *base = reinterpret_cast<uintptr_t>(m);
    *end = *base + SizeOfImage(m);
    return true;
  }
  bool FindModule(const char* name, uint32_t* base, uint32_t* size) override {
    HMODULE m = GetModuleHandleA(name);
    if (m == nullptr) return false;
    *base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m));
    *size = SizeOfImage(m);
    return true;
  }
  std::string ModuleNameAt(uintptr_t address) override {
    HMODULE m = nullptr;
    if (address == 0 ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &m) ||
        m == nullptr) {
      return "?";
    }
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(m, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "?";
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
  }
  bool PinModule(void* module) override {
    HMODULE m = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(module), &m) != 0;
  }

  void ErrorBox(const char* text, const char* caption) override { MessageBoxA(nullptr, text, caption, MB_ICONERROR); }

  FileSystem& Files() override { return RealFileSystem(); }
};

}  // namespace

OsEnv& RealOs() {
  static WinOs os;
  return os;
}

std::string NativePath(std::string_view path) { return std::string(path); }

}  // namespace qv::platform
