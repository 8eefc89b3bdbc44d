/*
 * Wraps the current OS environment so that FindModule answers for samp.dll with values the test
 * chose, while the other calls pass straight through. The constructor wraps the environment, sets
 * the values and then binds the wrapper; the destructor unbinds first. Base, size and look-up
 * count are process-wide, so a second scope opened inside another overwrites the first one's
 * values.
 */
#include "support/samp_module_binding.h"

#include <strings.h>

#include <atomic>

namespace qv::test {
namespace {

// Atomic, so look-ups may come from other threads while the test calls SetBase. Base and size are
// loaded separately, not as one pair.
std::atomic<uint32_t> g_base{0};
std::atomic<uint32_t> g_size{0};
std::atomic<uint32_t> g_lookups{0};

}  // namespace

// Forwards everything to the environment it was bound over, but samp.dll.
class ScopedSampModule::Os final : public platform::OsEnv {
 public:
  // Only a reference is kept, so the wrapped environment must outlive this object.
  explicit Os(platform::OsEnv& inner) : in_(inner) {}
  platform::LocalTime Now() override { return in_.Now(); }
  int64_t UnixTime() override { return in_.UnixTime(); }
  uint64_t UnixTimeMs() override { return in_.UnixTimeMs(); }
  uint32_t TickCount() override { return in_.TickCount(); }
  int64_t PerfCounter() override { return in_.PerfCounter(); }
  int64_t PerfFrequency() override { return in_.PerfFrequency(); }
  uint32_t ProcessId() override { return in_.ProcessId(); }
  uint32_t ThreadId() override { return in_.ThreadId(); }
  void SleepMs(uint32_t ms) override { in_.SleepMs(ms); }
  bool StartThread(void (*body)(void*), void* param) override { return in_.StartThread(body, param); }
  uint32_t TempPath(char* buf, uint32_t size) override { return in_.TempPath(buf, size); }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override {
    return in_.EnvironmentVariable(name, buf, size);
  }
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override { return in_.OwnModuleFileName(buf, size); }
  uint32_t HostModuleFileName(char* buf, uint32_t size) override { return in_.HostModuleFileName(buf, size); }
  uint32_t HostModuleFileNameW(wchar_t* buf, uint32_t size) override { return in_.HostModuleFileNameW(buf, size); }
  void* LoadModuleByPath(const std::wstring& path) override { return in_.LoadModuleByPath(path); }
  bool RandomBytes(void* out, size_t size) override { return in_.RandomBytes(out, size); }
  uint32_t WorkingDirectory(char* buf, uint32_t size) override { return in_.WorkingDirectory(buf, size); }
  bool ChangeWorkingDirectory(const char* path) override { return in_.ChangeWorkingDirectory(path); }
  bool OwnModuleRange(uintptr_t* base, uintptr_t* end) override { return in_.OwnModuleRange(base, end); }
  bool FindModule(const char* name, uint32_t* base, uint32_t* size) override {
    // A null name is passed on, because strcasecmp must not be given one. Case is ignored, so
    // "SAMP.DLL" matches too.
    if (name == nullptr || strcasecmp(name, "samp.dll") != 0) return in_.FindModule(name, base, size);
    // Counted before the base is checked, so look-ups that find nothing count as well.
    ++g_lookups;
    const uint32_t b = g_base.load();
    // Base 0 stands for not loaded; the outputs are left untouched.
    if (b == 0) return false;
    *base = b;
    *size = g_size.load();
    return true;
  }
  std::string ModuleNameAt(uintptr_t address) override { return in_.ModuleNameAt(address); }
  bool PinModule(void* module) override { return in_.PinModule(module); }
  uintptr_t LoadModule(const char* fullPath) override { return in_.LoadModule(fullPath); }
  uint32_t SystemFolder(char* buf, uint32_t size) override { return in_.SystemFolder(buf, size); }
  uintptr_t ModuleExport(uintptr_t module, const char* name) override { return in_.ModuleExport(module, name); }
  // Not simulated: asking for samp.dll here gets the wrapped environment's answer, whatever base
  // is set.
  uintptr_t LoadedModuleBase(const char* name) override { return in_.LoadedModuleBase(name); }
  uintptr_t ModuleBaseAt(uintptr_t address) override { return in_.ModuleBaseAt(address); }
  platform::WindowSystem& Windows() override { return in_.Windows(); }
  bool ShellOpen(const std::string& target) override { return in_.ShellOpen(target); }
  bool ShellRun(const std::string& program, const std::string& parameters) override {
    return in_.ShellRun(program, parameters);
  }
  void ErrorBox(const char* text, const char* caption) override { in_.ErrorBox(text, caption); }
  platform::FileSystem& Files() override { return in_.Files(); }
  bool ListFolder(const std::string& path, std::vector<platform::FolderEntry>* out) override {
    return in_.ListFolder(path, out);
  }

 private:
  platform::OsEnv& in_;
};

ScopedSampModule::ScopedSampModule(uint32_t base, uint32_t sizeOfImage)
    : os_(std::make_unique<Os>(platform::Os())) {
  // Set before the binding is made, so the first look-up through it already sees this scope's
  // values and a count from zero.
  g_base = base;
  g_size = sizeOfImage;
  g_lookups = 0;
  binding_ = std::make_unique<platform::ScopedOsBinding>(*os_);
}

ScopedSampModule::~ScopedSampModule() {
  // The binding goes before the wrapper it refers to is destroyed.
  binding_.reset();
  g_base = 0;
}

// Takes effect at the next look-up; the size given to the constructor stays.
void ScopedSampModule::SetBase(uint32_t base) { g_base = base; }

// The count survives the scope's end and restarts when the next scope is constructed.
uint32_t ScopedSampModule::Lookups() { return g_lookups.load(); }

}  // namespace qv::test
