#pragma once
// An OsEnv for tests: clocks, process, modules, folders and environment are
// set by the test; files go to the real file system through FakeFiles, so a
// test can still arm a failing call.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_env.h"
#include "support/fake_files.h"
#include "support/fake_windows.h"

namespace qv::test {

class FakeOs : public platform::OsEnv {
 public:
  platform::LocalTime now{14, 3, 7, 123, 2026, 3, 9};
  // Starts at the real time, so files written by the test fall near it.
  std::atomic<uint64_t> unixTimeMs{platform::RealOs().UnixTimeMs()};
  std::atomic<int64_t> unixTime{1700000000};
  std::atomic<uint32_t> tick{1000};
  std::atomic<int64_t> perfCounter{0};
  int64_t perfFrequency = 1000000;
  uint32_t pid = 5120;
  uint32_t threadId = 4242;
  // Every SleepMs, in order; `onSleep` runs after it is noted (it may yield).
  std::vector<uint32_t> sleeps;
  std::function<void(uint32_t)> onSleep;
  // false: StartThread runs the body on a real thread; true: it refuses.
  bool failStartThread = false;
  // Empty means "no temporary folder" (length 0).
  std::string tempPath;
  std::map<std::string, std::string> environment;
  std::atomic<int> environmentQueries{0};
  std::string moduleFileName;
  std::string hostFileName;
  std::wstring hostFileNameW;
  std::vector<std::wstring> loadedPaths;
  std::map<std::wstring, void*> loadableModules;
  std::vector<uint8_t> randomScript;
  size_t randomUsed = 0;
  bool failRandom = false;
  // The working folder; ChangeWorkingDirectory takes any path except those in
  // `missingFolders`, and notes each switch.
  std::string workingDirectory = "C:\\work";
  std::vector<std::string> missingFolders;
  std::vector<std::string> directoryChanges;
  // The module of this code: known when end > base.
  uintptr_t ownBase = 0, ownEnd = 0;
  // Loaded modules by name: base and SizeOfImage.
  std::map<std::string, std::pair<uint32_t, uint32_t>> modules;
  // Module names by address; "?" for an address not listed.
  std::map<uintptr_t, std::string> moduleNames;
  // LoadModule answers by full path (absent: 0) and notes each call.
  std::map<std::string, uintptr_t> loadable;
  std::vector<std::string> loads;
  // Empty: no system folder (length 0).
  std::string systemFolder = "C:\\windows\\system32";
  std::string windowsFolder = "C:\\windows";
  // Exports by module base and name.
  std::map<std::pair<uintptr_t, std::string>, uintptr_t> exports;
  bool pinResult = true;
  std::vector<void*> pinned;
  std::vector<std::pair<std::string, std::string>> errorBoxes;  // text, caption
  // Every ShellOpen target, in order, and the answer each gets.
  std::vector<std::string> shellOpens;
  bool shellOpenResult = true;
  // Every ShellRun as "program parameters", in order, and the answer each gets.
  std::vector<std::string> shellRuns;
  bool shellRunResult = true;
  // The file seam: the real file system, with the fake's failure switches.
  FakeFiles files{true};
  FakeWindows windows;

  platform::LocalTime Now() override { return now; }
  int64_t UnixTime() override { return unixTime.load(); }
  uint64_t UnixTimeMs() override { return unixTimeMs.load(); }
  uint32_t TickCount() override { return tick.load(); }
  int64_t PerfCounter() override { return perfCounter.load(); }
  int64_t PerfFrequency() override { return perfFrequency; }
  uint32_t ProcessId() override { return pid; }
  uint32_t ThreadId() override { return threadId; }
  void SleepMs(uint32_t ms) override;
  bool StartThread(void (*body)(void*), void* param) override;
  uint32_t TempPath(char* buf, uint32_t size) override { return CopyOut(tempPath, buf, size); }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override;
  uint32_t HostModuleFileName(char* buf, uint32_t size) override { return CopyOut(hostFileName, buf, size); }
  // GetModuleFileNameW contract: a name that does not fit is cut and `size` returned.
  uint32_t HostModuleFileNameW(wchar_t* buf, uint32_t size) override;
  // Every path asked for, in order; `loadableModules` maps a path to the handle it gives.
  void* LoadModuleByPath(const std::wstring& fullPath) override;
  // Hands out `randomScript` front to back (0xA5 past its end); fails while `failRandom`.
  bool RandomBytes(void* out, size_t size) override;
  uint32_t WorkingDirectory(char* buf, uint32_t size) override { return CopyOut(workingDirectory, buf, size); }
  bool ChangeWorkingDirectory(const char* path) override;
  bool ListFolder(const std::string& path, std::vector<platform::FolderEntry>* out) override {
    return platform::RealOs().ListFolder(path, out);
  }
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override {
    return CopyOut(moduleFileName, buf, size);
  }
  bool OwnModuleRange(uintptr_t* base, uintptr_t* end) override;
  bool FindModule(const char* name, uint32_t* base, uint32_t* sizeOfImage) override;
  std::string ModuleNameAt(uintptr_t address) override;
  bool PinModule(void* module) override;
  bool ShellOpen(const std::string& target) override;
  bool ShellRun(const std::string& program, const std::string& parameters) override;
  void ErrorBox(const char* text, const char* caption) override;
  platform::FileSystem& Files() override { return files; }
  platform::WindowSystem& Windows() override { return windows; }
  uintptr_t LoadModule(const char* fullPath) override;
  uint32_t SystemFolder(char* buf, uint32_t size) override { return CopyOut(systemFolder, buf, size); }
  uint32_t WindowsFolder(char* buf, uint32_t size) override { return CopyOut(windowsFolder, buf, size); }
  uintptr_t ModuleExport(uintptr_t module, const char* name) override;
  // From `modules`: the base by name, and the module whose range holds an address.
  uintptr_t LoadedModuleBase(const char* name) override;
  uintptr_t ModuleBaseAt(uintptr_t address) override;

  // GetTempPathA-style copy: length, or the size needed when it does not fit.
  static uint32_t CopyOut(const std::string& s, char* buf, uint32_t size);

 private:
  std::mutex lock_;
};

// A fresh, empty folder under the system's temporary folder, removed with its
// contents at destruction. Path() ends without a separator.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);

}  // namespace qv::test
