#pragma once
// The few operating-system calls the logger, the settings and the RAW log lines
// need, behind one seam: production binds the real system (Windows edge, or the
// POSIX stand-in on test tiers); host tests bind a fake clock, pid and folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

  virtual LocalTime Now() = 0;
  virtual uint32_t ProcessId() = 0;
  virtual uint32_t TickCount() = 0;
  // Milliseconds since 1 January 1970 UTC.
  virtual uint64_t UnixTimeMs() = 0;

  // Same contract as GetTempPathA / GetEnvironmentVariableA: the length written
  // (without the terminator), or the size needed when the buffer is too small,
  // or 0 when there is nothing.
  virtual uint32_t TempPath(char* buf, uint32_t size) = 0;
  virtual uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) = 0;
  // GetFinalPathNameByHandleA on the opened file; 0 when it cannot be opened.
  virtual uint32_t FinalPathName(const std::string& path, char* buf, uint32_t size) = 0;
  // File name of the module holding this code (GetModuleFileNameA contract).
  virtual uint32_t OwnModuleFileName(char* buf, uint32_t size) = 0;
  // File name of the process's executable (GetModuleFileNameA of no module).
  virtual uint32_t HostModuleFileName(char* buf, uint32_t size) = 0;

  virtual bool FileExists(const std::string& path) = 0;
  virtual bool CreateFolder(const std::string& path) = 0;
  // Copies only when `to` does not exist yet.
  virtual bool CopyIfMissing(const std::string& from, const std::string& to) = 0;
  // Appends through a handle of its own (shared read/write); `create` allows a
  // missing file to be created, otherwise a missing file means no write.
  virtual bool AppendToFile(const std::string& path, const void* data, size_t len, bool create) = 0;
  // Creates or truncates `path`, writes the bytes and flushes them to the disk.
  virtual bool WriteFileDurable(const std::string& path, const void* data, size_t len) = 0;
  // Moves `from` over `to` in one step, replacing it.
  virtual bool ReplaceFile(const std::string& from, const std::string& to) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;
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
