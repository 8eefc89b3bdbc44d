/*
 * Serves the OsEnv interface from Win32 through one stateless WinOs object, which RealOs hands out
 * by reference. Incoming paths for folder and shell work become UTF-16 in a WidePath, whose ok()
 * is tested before use, and wide answers go back to UTF-8 through Utf8Answer or Utf8FromWide.
 * Module lookups by name or address, the system folders and the message box use the ANSI calls
 * without conversion. StartThread passes a heap block to ThreadMain, which then owns it.
 */
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstring>

#include "platform/file_time_win.h"
#include "platform/os_env.h"
#include "platform/own_module.h"
#include "platform/wide_path.h"
#include "platform/window_system_win.h"

namespace qv::platform {

namespace {

// An HMODULE is the address the image is mapped at, so the headers are read straight from memory.
// A signature mismatch gives 0, which makes OwnModuleRange report an empty range.
uint32_t SizeOfImage(HMODULE m) {
  // Headers of a module the loader mapped: valid by construction.
  auto* base = reinterpret_cast<const uint8_t*>(m);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
  return nt->OptionalHeader.SizeOfImage;
}

// Packs both values behind the single pointer CreateThread passes on. It lives on the heap because
// StartThread may return before the new thread reads it.
struct ThreadStart {
  void (*body)(void*);
  void* param;
};

DWORD WINAPI ThreadMain(LPVOID p) {
  ThreadStart s = *static_cast<ThreadStart*>(p);
  // The block is freed before body runs, so a body that never returns does not keep it allocated.
  delete static_cast<ThreadStart*>(p);
  s.body(s.param);
  return 0;
}

// FILETIME counts 100 ns steps from 1601; the Unix epoch lies 11644473600 s later.
// A wide answer in the ANSI calls' contract, as UTF-8: `n` is what the wide
// call returned for a buffer of `cap` units (0 failed, cap or more too small).
uint32_t Utf8Answer(const wchar_t* wide, DWORD n, DWORD cap, char* buf, uint32_t size) {
  if (n == 0) return 0;
  // Equality counts as too small because GetModuleFileNameW returns the buffer size when it cuts a
  // name; the text in `wide` is then incomplete and must not be converted.
  if (n >= cap) return n + 1;  // at least that much is needed
  return Utf8FromWide(wide, static_cast<int>(n), buf, size);
}

class WinOs final : public OsEnv {
 public:
  bool ListFolder(const std::string& path, std::vector<FolderEntry>* out) override {
    WIN32_FIND_DATAW fd;
    // The wildcard makes the search list the folder's contents rather than the folder itself:
    // "C:\logs" becomes "C:\logs\*".
    const WidePath pattern((path + "\\*").c_str());
    if (!pattern.ok()) return false;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    out->clear();
    // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
    // units, so a full cFileName fits.
    char name[MAX_PATH * 3];
    // FindFirstFileW has already filled fd with the first entry, so the body runs before the first
    // FindNextFileW.
    do {
      const uint32_t n = Utf8FromWide(fd.cFileName, -1, name, sizeof name);
      // In a do-while, continue still evaluates the condition, so a skipped entry moves the search
      // on.
      if (n == 0 || n >= sizeof name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      out->push_back({std::string(name, n), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                      UnixMsFromFileTime(fd.ftLastWriteTime)});
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return true;
  }
  LocalTime Now() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    // SYSTEMTIME already holds the full year and a month counted from 1, so nothing is adjusted.
    return {st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wYear, st.wMonth, st.wDay};
  }
  uint64_t UnixTimeMs() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return UnixMsFromFileTime(ft);
  }
  int64_t UnixTime() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Ten million 100 ns steps make a second. A count of 116444736000000000 gives 11644473600 s,
    // and so 0, the start of 1970. The subtraction is signed, so earlier times come out negative.
    return static_cast<int64_t>(t / 10000000ull) - 11644473600ll;
  }
  // Wraps to 0 after about 49.7 days.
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
      // No thread started, so ThreadMain will not free the block.
      delete s;
      return false;
    }
    // Closing the handle does not stop the thread; it only gives up this reference to it.
    CloseHandle(h);
    return true;
  }

  // Paths come back as UTF-8 from the wide calls, so a folder under a user
  // name outside the ANSI code page survives.
  uint32_t TempPath(char* buf, uint32_t size) override {
    wchar_t wide[kWidePathMax];
    return Utf8Answer(wide, GetTempPathW(kWidePathMax, wide), kWidePathMax, buf, size);
  }
  // An unset variable, an empty one and a name that cannot be made wide all answer 0.
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override {
    const WidePath wideName(name);
    if (!wideName.ok()) return 0;
    wchar_t wide[kWidePathMax];
    return Utf8Answer(wide, GetEnvironmentVariableW(wideName.c_str(), wide, kWidePathMax), kWidePathMax, buf, size);
  }

  uint32_t HostModuleFileName(char* buf, uint32_t size) override { return ModuleFileName(nullptr, buf, size); }
  uint32_t HostModuleFileNameW(wchar_t* buf, uint32_t size) override { return GetModuleFileNameW(nullptr, buf, size); }
  // fullPath must be absolute: the altered search order is undefined for a relative one. The
  // handle's reference passes to the caller.
  void* LoadModuleByPath(const std::wstring& fullPath) override {
    // The module's own folder is searched for its dependencies.
    return LoadLibraryExW(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  bool RandomBytes(void* out, size_t size) override {
    auto* p = static_cast<uint8_t*>(out);
    while (size > 0) {
      // The call takes a 32-bit count while size_t may be wider, so a large request is filled in
      // pieces of at most 0x10000000 bytes.
      const ULONG chunk = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
      // The flag is what allows a null algorithm handle. A status of 0 is success; on failure the
      // earlier pieces stay written.
      if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
      p += chunk;
      size -= chunk;
    }
    return true;
  }
  uint32_t WorkingDirectory(char* buf, uint32_t size) override {
    wchar_t wide[kWidePathMax];
    return Utf8Answer(wide, GetCurrentDirectoryW(kWidePathMax, wide), kWidePathMax, buf, size);
  }
  // The working directory belongs to the whole process, so this changes how relative paths resolve
  // on all its threads.
  bool ChangeWorkingDirectory(const char* path) override {
    const WidePath w(path);
    return w.ok() && SetCurrentDirectoryW(w.c_str()) != 0;
  }
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override {
    HMODULE self = OwnModuleHandle();
    if (self == nullptr) return 0;
    return ModuleFileName(self, buf, size);
  }
  bool OwnModuleRange(uintptr_t* base, uintptr_t* end) override {
    HMODULE m = OwnModuleHandle();
    if (m == nullptr) return false;
    *base = reinterpret_cast<uintptr_t>(m);
    *end = *base + SizeOfImage(m);
    return true;
  }
  // Looks only among loaded modules and takes no reference, so the answer holds only while
  // something else keeps the module loaded.
  bool FindModule(const char* name, uint32_t* base, uint32_t* size) override {
    HMODULE m = GetModuleHandleA(name);
    if (m == nullptr) return false;
    *base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m));
    *size = SizeOfImage(m);
    return true;
  }
  std::string ModuleNameAt(uintptr_t address) override {
    HMODULE m = nullptr;
    // With FROM_ADDRESS the name parameter carries the address itself, hence the cast.
    // UNCHANGED_REFCOUNT means there is no reference to release.
    if (address == 0 ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &m) ||
        m == nullptr) {
      return "?";
    }
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(m, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut, so its last part could be a wrong name.
    if (n == 0 || n >= MAX_PATH) return "?";
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
  }
  // `module` may be any address inside the module, not just its handle. Once pinned, the module
  // stays mapped until the process ends, whatever FreeLibrary calls follow.
  bool PinModule(void* module) override {
    HMODULE m = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(module), &m) != 0;
  }

  // Each success adds a loader reference that is not released here; 0 means the load failed.
  uintptr_t LoadModule(const char* fullPath) override {
    return reinterpret_cast<uintptr_t>(LoadLibraryA(fullPath));
  }
  uint32_t SystemFolder(char* buf, uint32_t size) override { return GetSystemDirectoryA(buf, size); }
  uint32_t WindowsFolder(char* buf, uint32_t size) override { return GetWindowsDirectoryA(buf, size); }
  uintptr_t ModuleExport(uintptr_t module, const char* name) override {
    if (module == 0 || name == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
  }
  // A null name yields the base of the process's executable.
  uintptr_t LoadedModuleBase(const char* name) override {
    return reinterpret_cast<uintptr_t>(GetModuleHandleA(name));
  }
  uintptr_t ModuleBaseAt(uintptr_t address) override {
    HMODULE m = nullptr;
    if (address == 0 ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &m)) {
      return 0;
    }
    return reinterpret_cast<uintptr_t>(m);
  }
  WindowSystem& Windows() override { return RealWindows(); }

  // UTF-16 so a folder outside the ANSI code page opens; the shell wants an
  // apartment on the calling thread. Above 32 means accepted.
  bool ShellOpen(const std::string& target) override {
    const WidePath w(target.c_str());
    if (!w.ok()) return false;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE r = ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // S_FALSE, for a thread already initialized this way, is also a success and needs its matching
    // uninitialize. If the thread has a different apartment the call fails, and uninitializing
    // would undo someone else's setup; the shell call is made either way.
    if (SUCCEEDED(com)) CoUninitialize();
    return reinterpret_cast<intptr_t>(r) > 32;
  }
  // The program and its parameters stay separate because ShellExecuteW takes its file argument
  // whole and does not split arguments out of it.
  bool ShellRun(const std::string& program, const std::string& parameters) override {
    const WidePath p(program.c_str());
    const WidePath a(parameters.c_str());
    if (!p.ok() || !a.ok()) return false;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE r = ShellExecuteW(nullptr, L"open", p.c_str(), a.c_str(), nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
    return reinterpret_cast<intptr_t>(r) > 32;
  }
  void ErrorBox(const char* text, const char* caption) override { MessageBoxA(nullptr, text, caption, MB_ICONERROR); }

  FileSystem& Files() override { return RealFileSystem(); }

 private:
  // A null module stands for the process's executable, which is how HostModuleFileName uses it.
  static uint32_t ModuleFileName(HMODULE module, char* buf, uint32_t size) {
    wchar_t wide[kWidePathMax];
    return Utf8Answer(wide, GetModuleFileNameW(module, wide, kWidePathMax), kWidePathMax, buf, size);
  }
};

}  // namespace

OsEnv& RealOs() {
  static WinOs os;
  return os;
}

// Windows takes backslashes as they are, so the path passes through unchanged.
std::string NativePath(std::string_view path) { return std::string(path); }

}  // namespace qv::platform
