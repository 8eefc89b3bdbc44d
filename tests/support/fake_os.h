#pragma once
// An OsEnv for tests: clock, pid, tick, folders and environment are set by the
// test; files go to the real file system unless a hook says otherwise.
#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "platform/os_env.h"

namespace qv::test {

class FakeOs : public platform::OsEnv {
 public:
  platform::LocalTime now{14, 3, 7, 123};
  uint32_t pid = 5120;
  std::atomic<uint32_t> tick{1000};
  // Empty means "no temporary folder" (length 0).
  std::string tempPath;
  std::map<std::string, std::string> environment;
  std::atomic<int> environmentQueries{0};
  // When set, the final path of every file; empty means "cannot be resolved".
  std::function<std::string(const std::string&)> finalPath;
  std::string moduleFileName;
  // Stands in for the replace step; return false to simulate a crash before it.
  std::function<bool(const std::string&, const std::string&)> replaceHook;
  // Makes every replace fail (the disk refuses), switchable while writers run.
  std::atomic<bool> failReplace{false};
  // Files written through WriteFileDurable so far.
  std::atomic<int> durableWrites{0};

  platform::LocalTime Now() override { return now; }
  uint32_t ProcessId() override { return pid; }
  uint32_t TickCount() override { return tick.load(); }
  uint32_t TempPath(char* buf, uint32_t size) override { return CopyOut(tempPath, buf, size); }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override;
  uint32_t FinalPathName(const std::string& path, char* buf, uint32_t size) override;
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override {
    return CopyOut(moduleFileName, buf, size);
  }

  bool FileExists(const std::string& path) override { return real().FileExists(path); }
  bool CreateFolder(const std::string& path) override { return real().CreateFolder(path); }
  bool CopyIfMissing(const std::string& from, const std::string& to) override {
    return real().CopyIfMissing(from, to);
  }
  bool AppendToFile(const std::string& path, const void* data, size_t len, bool create) override {
    return real().AppendToFile(path, data, len, create);
  }
  bool WriteFileDurable(const std::string& path, const void* data, size_t len) override {
    ++durableWrites;
    return real().WriteFileDurable(path, data, len);
  }
  bool ReplaceFile(const std::string& from, const std::string& to) override {
    if (failReplace) return false;
    return replaceHook ? replaceHook(from, to) : real().ReplaceFile(from, to);
  }
  bool RemoveFile(const std::string& path) override { return real().RemoveFile(path); }

  // GetTempPathA-style copy: length, or the size needed when it does not fit.
  static uint32_t CopyOut(const std::string& s, char* buf, uint32_t size);

 private:
  static platform::OsEnv& real() { return platform::RealOs(); }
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
