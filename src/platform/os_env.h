#pragma once
// The process-wide facts of the operating system behind one seam: clocks,
// threads, the process, its modules, folders and the file system. Production
// binds the real system (Windows edge, or the POSIX stand-in on test tiers);
// tests bind a fake with ScopedOsBinding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/window_system.h"

namespace qv::platform {

struct LocalTime {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t millisecond = 0;
  uint16_t year = 0;
  uint16_t month = 0;  // 1..12
  uint16_t day = 0;    // 1..31
};

// One entry of a folder listing.
struct FolderEntry {
  std::string name;  // without the folder
  bool isFolder = false;
  uint64_t lastWriteUnixMs = 0;  // milliseconds since 1 January 1970 UTC
};

class OsEnv {
 public:
  virtual ~OsEnv() = default;

  // Clocks.
  virtual LocalTime Now() = 0;
  virtual int64_t UnixTime() = 0;        // seconds since 1970
  virtual uint64_t UnixTimeMs() = 0;     // milliseconds since 1970
  virtual uint32_t TickCount() = 0;      // GetTickCount: ms, wraps
  virtual int64_t PerfCounter() = 0;     // QueryPerformanceCounter
  virtual int64_t PerfFrequency() = 0;   // QueryPerformanceFrequency

  // The process and its threads.
  virtual uint32_t ProcessId() = 0;
  virtual uint32_t ThreadId() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  virtual bool StartThread(void (*body)(void*), void* param) = 0;

  // Same contract as GetTempPathA / GetEnvironmentVariableA: the length written
  // (without the terminator), or the size needed when the buffer is too small,
  // or 0 when there is nothing.
  virtual uint32_t TempPath(char* buf, uint32_t size) = 0;
  virtual uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) = 0;

  // Modules.
  // File name of the module holding this code (GetModuleFileNameA contract).
  virtual uint32_t OwnModuleFileName(char* buf, uint32_t size) = 0;
  // File name of the process's executable (GetModuleFileNameA of no module).
  virtual uint32_t HostModuleFileName(char* buf, uint32_t size) = 0;
  // The same in wide form (GetModuleFileNameW of no module: a name that does
  // not fit is cut and `size` returned). UTF-16 units, also where wchar_t is wider.
  virtual uint32_t HostModuleFileNameW(wchar_t* buf, uint32_t size) = 0;
  // The range [base, end) of the module holding this code.
  virtual bool OwnModuleRange(uintptr_t* base, uintptr_t* end) = 0;
  // A loaded module by name: its base and SizeOfImage; false when not loaded.
  virtual bool FindModule(const char* name, uint32_t* base, uint32_t* sizeOfImage) = 0;
  // File name (after the last separator) of the module holding `address`; "?" when none.
  virtual std::string ModuleNameAt(uintptr_t address) = 0;
  // Keeps the module mapped until process exit.
  virtual bool PinModule(void* module) = 0;
  // Loads a module by its full path (LoadLibraryExW with the module's own
  // folder searched for its dependencies); null when it cannot be loaded.
  virtual void* LoadModuleByPath(const std::wstring& fullPath) = 0;

  // Fills `out` with `size` bytes from the system's secure generator; false
  // (and nothing to use) when the generator fails.
  virtual bool RandomBytes(void* out, size_t size) = 0;
  // LoadLibraryA of a full path: the module's base, 0 when it cannot be loaded.
  virtual uintptr_t LoadModule(const char* fullPath) = 0;
  // GetSystemDirectoryA contract.
  virtual uint32_t SystemFolder(char* buf, uint32_t size) = 0;
  // GetWindowsDirectoryA contract; 0 where there is no Windows folder.
  virtual uint32_t WindowsFolder(char* buf, uint32_t size) { return 0; }
  // GetProcAddress: the export `name` of the module at `module`; 0 when none.
  virtual uintptr_t ModuleExport(uintptr_t module, const char* name) = 0;
  // The base of a loaded module by name (GetModuleHandleA, never loads); 0 when not loaded.
  virtual uintptr_t LoadedModuleBase(const char* name) = 0;
  // The base of the module holding `address`; 0 when none holds it.
  virtual uintptr_t ModuleBaseAt(uintptr_t address) = 0;

  // Hands a folder or an http(s) address to the shell's "open" verb
  // (ShellExecute, shown normally); false when the shell refused it.
  virtual bool ShellOpen(const std::string& target) = 0;
  // The "open" verb on a program with its parameters (ShellExecute, shown
  // normally); false when the shell refused it (32 or less).
  virtual bool ShellRun(const std::string& program, const std::string& parameters) { return false; }

  // Blocks the calling thread until the user closes the error box.
  virtual void ErrorBox(const char* text, const char* caption) = 0;

  // The process's working folder (GetCurrentDirectoryA contract) and a switch
  // of it (SetCurrentDirectoryA); the game opens some of its files relative to it.
  virtual uint32_t WorkingDirectory(char* buf, uint32_t size) = 0;
  virtual bool ChangeWorkingDirectory(const char* path) = 0;

  virtual FileSystem& Files() = 0;
  virtual WindowSystem& Windows() = 0;
  // The entries of a folder ("." and ".." left out); false when it cannot be read.
  virtual bool ListFolder(const std::string& path, std::vector<FolderEntry>* out) = 0;
};

// The system as this build runs on it.
OsEnv& RealOs();
// The bound environment: RealOs() unless a test bound another.
OsEnv& Os();

// Test helper: binds `env` for its lifetime.
class ScopedOsBinding {
 public:
  explicit ScopedOsBinding(OsEnv& env);
  ~ScopedOsBinding();
  ScopedOsBinding(const ScopedOsBinding&) = delete;
  ScopedOsBinding& operator=(const ScopedOsBinding&) = delete;

 private:
  OsEnv* previous_;
};

// A path written with Windows separators as this build's file functions take it
// (unchanged on Windows; backslashes become slashes on the POSIX stand-in).
std::string NativePath(std::string_view path);

}  // namespace qv::platform
