/*
 * Answers system queries from fields a test has filled in, and logs requests such as opening a
 * program or loading a module without carrying them out. Text answers in narrow characters share
 * one copy routine. The logs grow under one mutex, so several threads may call in, but many of the
 * fields are read without it and should be set before threads start. Starting a thread is passed
 * on to the real system, and the helpers at the end work on real files.
 */
#include "support/fake_os.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::test {

// `size` counts the terminator. A 7-character text with size 8 is copied and returns 7; with size
// 7 it returns 8, the size needed, and `buf` is left alone. Empty text returns 0 and writes no
// terminator.
uint32_t FakeOs::CopyOut(const std::string& s, char* buf, uint32_t size) {
  if (s.empty()) return 0;
  if (s.size() + 1 > size) return static_cast<uint32_t>(s.size() + 1);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return static_cast<uint32_t>(s.size());
}

uint32_t FakeOs::EnvironmentVariable(const char* name, char* buf, uint32_t size) {
  ++environmentQueries;
  auto it = environment.find(name);
  return it == environment.end() ? 0 : CopyOut(it->second, buf, size);
}


uint32_t FakeOs::HostModuleFileNameW(wchar_t* buf, uint32_t size) {
  if (size == 0) return 0;
  // One place is kept for the terminator. A 10-character name with size 10 is cut to 9 and returns
  // 10; with size 11 it is whole and also returns 10, so only a result equal to `size` means a
  // cut.
  const size_t copied = hostFileNameW.size() < size ? hostFileNameW.size() : size - 1;
  hostFileNameW.copy(buf, copied);
  buf[copied] = L'\0';
  return hostFileNameW.size() < size ? static_cast<uint32_t>(hostFileNameW.size()) : size;
}

void* FakeOs::LoadModuleByPath(const std::wstring& fullPath) {
  std::lock_guard<std::mutex> g(lock_);
  loadedPaths.push_back(fullPath);
  const auto it = loadableModules.find(fullPath);
  return it == loadableModules.end() ? nullptr : it->second;
}

bool FakeOs::RandomBytes(void* out, size_t size) {
  std::lock_guard<std::mutex> g(lock_);
  if (failRandom) return false;
  auto* p = static_cast<uint8_t*>(out);
  // `randomUsed` carries over between calls: a 3-byte script asked twice for 2 bytes ends with its
  // third byte and then 0xA5.
  for (size_t i = 0; i < size; ++i) p[i] = randomUsed < randomScript.size() ? randomScript[randomUsed++] : 0xA5;
  return true;
}

void FakeOs::SleepMs(uint32_t ms) {
  {
    std::lock_guard<std::mutex> g(lock_);
    sleeps.push_back(ms);
  }
  // Runs with the lock released, because the hook may call this fake again and std::mutex is not
  // recursive.
  if (onSleep) onSleep(ms);
}

bool FakeOs::StartThread(void (*body)(void*), void* param) {
  if (failStartThread) return false;
  return platform::RealOs().StartThread(body, param);
}

bool FakeOs::OwnModuleRange(uintptr_t* base, uintptr_t* end) {
  if (ownEnd <= ownBase) return false;
  *base = ownBase;
  *end = ownEnd;
  return true;
}

bool FakeOs::FindModule(const char* name, uint32_t* base, uint32_t* sizeOfImage) {
  auto it = modules.find(name);
  if (it == modules.end()) return false;
  *base = it->second.first;
  *sizeOfImage = it->second.second;
  return true;
}

uintptr_t FakeOs::LoadModule(const char* fullPath) {
  std::lock_guard<std::mutex> g(lock_);
  loads.emplace_back(fullPath != nullptr ? fullPath : "");
  auto it = loadable.find(loads.back());
  return it == loadable.end() ? 0 : it->second;
}

uintptr_t FakeOs::ModuleExport(uintptr_t module, const char* name) {
  if (name == nullptr) return 0;
  auto it = exports.find({module, name});
  return it == exports.end() ? 0 : it->second;
}

uintptr_t FakeOs::LoadedModuleBase(const char* name) {
  if (name == nullptr) return 0;
  auto it = modules.find(name);
  return it == modules.end() ? 0 : it->second.first;
}

uintptr_t FakeOs::ModuleBaseAt(uintptr_t address) {
  for (const auto& [name, m] : modules) {
    // The lower bound comes first so that the unsigned subtraction cannot wrap. Base 0x1000 with
    // size 0x100 covers 0x1000 to 0x10FF.
    if (address >= m.first && address - m.first < m.second) return m.first;
  }
  return 0;
}

std::string FakeOs::ModuleNameAt(uintptr_t address) {
  // Needs the exact address as listed; an address elsewhere in the same module gives "?".
  auto it = moduleNames.find(address);
  return it == moduleNames.end() ? std::string("?") : it->second;
}

bool FakeOs::PinModule(void* module) {
  std::lock_guard<std::mutex> g(lock_);
  pinned.push_back(module);
  return pinResult;
}

bool FakeOs::ShellOpen(const std::string& target) {
  std::lock_guard<std::mutex> g(lock_);
  shellOpens.push_back(target);
  return shellOpenResult;
}

bool FakeOs::ShellRun(const std::string& program, const std::string& parameters) {
  std::lock_guard<std::mutex> g(lock_);
  shellRuns.push_back(program + " " + parameters);
  return shellRunResult;
}

void FakeOs::ErrorBox(const char* text, const char* caption) {
  std::lock_guard<std::mutex> g(lock_);
  errorBoxes.emplace_back(text, caption);
}

bool FakeOs::ChangeWorkingDirectory(const char* path) {
  std::lock_guard<std::mutex> g(lock_);
  for (const std::string& m : missingFolders)
    if (m == path) return false;
  directoryChanges.emplace_back(path);
  workingDirectory = path;
  return true;
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path p = base / ("qv-test-" + std::to_string(platform::RealOs().ProcessId()) + "-" +
                         std::to_string(counter++));
    std::error_code ec;
    // True only when this call made the folder, so a leftover with the same name is passed over
    // for the next number.
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      break;
    }
  }
}

TempFolder::~TempFolder() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::File(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace qv::test
