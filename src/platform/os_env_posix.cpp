// POSIX stand-in of the Windows edge, so the test tiers run the same decisions.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os_env.h"

namespace qv::platform {

namespace {

uint32_t CopyOut(const std::string& s, char* buf, uint32_t size) {
  if (s.empty()) return 0;
  if (s.size() + 1 > size) return static_cast<uint32_t>(s.size() + 1);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return static_cast<uint32_t>(s.size());
}

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

class PosixOs final : public OsEnv {
 public:
  LocalTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    return {static_cast<uint16_t>(t.tm_hour), static_cast<uint16_t>(t.tm_min),
            static_cast<uint16_t>(t.tm_sec), static_cast<uint16_t>(ts.tv_nsec / 1000000),
            static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
            static_cast<uint16_t>(t.tm_mday)};
  }
  uint64_t UnixTimeMs() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  }
  uint32_t ProcessId() override { return static_cast<uint32_t>(getpid()); }
  uint32_t TickCount() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  }

  uint32_t TempPath(char* buf, uint32_t size) override {
    const char* dir = getenv("TMPDIR");
    std::string s = (dir && *dir) ? dir : "/tmp";
    if (s.back() != '/') s += '/';
    return CopyOut(s, buf, size);
  }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override {
    const char* v = getenv(name);
    return v ? CopyOut(v, buf, size) : 0;
  }
  uint32_t FinalPathName(const std::string& path, char* buf, uint32_t size) override {
    char resolved[PATH_MAX];
    if (!realpath(NativePath(path).c_str(), resolved)) return 0;
    return CopyOut(resolved, buf, size);
  }
  // A stand-in process is its own executable and its own module.
  uint32_t HostModuleFileName(char* buf, uint32_t size) override { return OwnModuleFileName(buf, size); }
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override {
    char tmp[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", tmp, sizeof(tmp) - 1);
    if (n <= 0) return 0;
    tmp[n] = '\0';
    return CopyOut(tmp, buf, size);
  }

  bool FileExists(const std::string& path) override {
    struct stat st{};
    return ::stat(NativePath(path).c_str(), &st) == 0;
  }
  bool CreateFolder(const std::string& path) override {
    return ::mkdir(NativePath(path).c_str(), 0755) == 0 || errno == EEXIST;
  }
  bool CopyIfMissing(const std::string& from, const std::string& to) override {
    int in = ::open(NativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = ::open(NativePath(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
      ::close(in);
      return false;
    }
    bool ok = true;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(in, chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      if (!WriteAll(out, chunk, static_cast<size_t>(n))) {
        ok = false;
        break;
      }
    }
    ::close(in);
    ::close(out);
    return ok;
  }
  bool AppendToFile(const std::string& path, const void* data, size_t len, bool create) override {
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(NativePath(path).c_str(), flags, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, len);
    ::close(fd);
    return ok;
  }
  bool WriteFileDurable(const std::string& path, const void* data, size_t len) override {
    int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, len) && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }
  bool ReplaceFile(const std::string& from, const std::string& to) override {
    return ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
  }
  bool RemoveFile(const std::string& path) override {
    return ::unlink(NativePath(path).c_str()) == 0;
  }
  bool ListFolder(const std::string& path, std::vector<FolderEntry>* out) override {
    const std::string folder = NativePath(path);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    out->clear();
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st{};
      if (::stat((folder + "/" + e->d_name).c_str(), &st) != 0) continue;
      out->push_back({e->d_name, S_ISDIR(st.st_mode),
                      static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000u +
                          static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000u});
    }
    ::closedir(dir);
    return true;
  }
};

}  // namespace

OsEnv& RealOs() {
  static PosixOs os;
  return os;
}

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace qv::platform
