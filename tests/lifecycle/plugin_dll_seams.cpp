// Test-only part of the plug-in test DLL: the version refusal's message box
// writes a line to the log instead of blocking.
#include <string>

#include "core/log/log.h"
#include "core/log/raw_log.h"
#include "platform/os_env.h"

namespace {

using namespace qv::core;
using qv::platform::OsEnv;
using qv::platform::RealOs;

// The real system, but the error box goes to the log.
class BoxToLogOs final : public OsEnv {
 public:
  // Each override except ErrorBox passes its arguments straight to RealOs() and returns its
  // result, so the DLL runs against the real clock, files and modules. The class has no fields and
  // fetches RealOs() on each call, so constructing it depends on no other object.
  qv::platform::LocalTime Now() override { return RealOs().Now(); }
  int64_t UnixTime() override { return RealOs().UnixTime(); }
  uint64_t UnixTimeMs() override { return RealOs().UnixTimeMs(); }
  uint32_t TickCount() override { return RealOs().TickCount(); }
  int64_t PerfCounter() override { return RealOs().PerfCounter(); }
  int64_t PerfFrequency() override { return RealOs().PerfFrequency(); }
  uint32_t ProcessId() override { return RealOs().ProcessId(); }
  uint32_t ThreadId() override { return RealOs().ThreadId(); }
  void SleepMs(uint32_t ms) override { RealOs().SleepMs(ms); }
  bool StartThread(void (*body)(void*), void* param) override { return RealOs().StartThread(body, param); }
  uint32_t TempPath(char* buf, uint32_t size) override { return RealOs().TempPath(buf, size); }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override {
    return RealOs().EnvironmentVariable(name, buf, size);
  }
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override { return RealOs().OwnModuleFileName(buf, size); }
  uint32_t HostModuleFileName(char* buf, uint32_t size) override { return RealOs().HostModuleFileName(buf, size); }
  uint32_t HostModuleFileNameW(wchar_t* buf, uint32_t size) override { return RealOs().HostModuleFileNameW(buf, size); }
  void* LoadModuleByPath(const std::wstring& path) override { return RealOs().LoadModuleByPath(path); }
  bool RandomBytes(void* out, size_t size) override { return RealOs().RandomBytes(out, size); }
  uint32_t WorkingDirectory(char* buf, uint32_t size) override { return RealOs().WorkingDirectory(buf, size); }
  bool ChangeWorkingDirectory(const char* path) override { return RealOs().ChangeWorkingDirectory(path); }
  bool OwnModuleRange(uintptr_t* base, uintptr_t* end) override { return RealOs().OwnModuleRange(base, end); }
  bool FindModule(const char* name, uint32_t* base, uint32_t* size) override {
    return RealOs().FindModule(name, base, size);
  }
  std::string ModuleNameAt(uintptr_t address) override { return RealOs().ModuleNameAt(address); }
  bool PinModule(void* module) override { return RealOs().PinModule(module); }
  uintptr_t LoadModule(const char* fullPath) override { return RealOs().LoadModule(fullPath); }
  uint32_t SystemFolder(char* buf, uint32_t size) override { return RealOs().SystemFolder(buf, size); }
  uintptr_t ModuleExport(uintptr_t module, const char* name) override { return RealOs().ModuleExport(module, name); }
  uintptr_t LoadedModuleBase(const char* name) override { return RealOs().LoadedModuleBase(name); }
  uintptr_t ModuleBaseAt(uintptr_t address) override { return RealOs().ModuleBaseAt(address); }
  // This returns the real window system by reference, so calls made through it bypass this class.
  // A box is redirected to the log only when it is raised through ErrorBox.
  qv::platform::WindowSystem& Windows() override { return RealOs().Windows(); }
  qv::platform::FileSystem& Files() override { return RealOs().Files(); }
  bool ListFolder(const std::string& path, std::vector<qv::platform::FolderEntry>* out) override {
    return RealOs().ListFolder(path, out);
  }

  bool ShellOpen(const std::string& target) override { return RealOs().ShellOpen(target); }
  bool ShellRun(const std::string& program, const std::string& parameters) override {
    return RealOs().ShellRun(program, parameters);
  }
  // The text is copied because it arrives as const, and its newlines become '|' so that one box
  // stays one log line. For example, text "a\nb" with caption "T" is written as "MessageBox: T /
  // a|b".
  void ErrorBox(const char* text, const char* caption) override {
    std::string flat(text);
    for (char& c : flat) {
      if (c == '\n') c = '|';
    }
    // The log path is read at the moment of the call, so the line goes wherever the log points by
    // then.
    AppendRawLine(Log::Instance().Path(), std::string("MessageBox: ") + caption + " / " + flat, false);
  }
};

// Bound during the DLL's static initialisation, before DllMain runs.
BoxToLogOs gTestOs;
// This must stay below gTestOs: objects in one source file are constructed in order of definition
// and destroyed in reverse, so the binding always refers to a live object.
qv::platform::ScopedOsBinding gBindSeams(gTestOs);

}  // namespace
