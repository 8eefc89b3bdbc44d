/*
 * Serves the OsEnv interface from libc and Linux calls through one stateless PosixOs object, which
 * RealOs hands out by reference. Folder paths from callers pass through NativePath first, so
 * Windows separators work, and narrow text answers are written to the caller's buffer by CopyOut.
 * Elapsed-time calls share one monotonic clock, while dates and Unix times read the wall clock.
 * The one value kept between calls is the thread id, cached per thread.
 */
#include <dirent.h>
#include <sys/stat.h>
// POSIX stand-in of the Windows edge, so the test tiers run the same decisions:
// no modules and no message box; clocks, folders and threads are real.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/c_string_out.h"
#include "platform/os_env.h"
#include "platform/utf.h"

namespace qv::platform {

namespace {

// Setting the wall clock does not move this one. The widening cast comes before the
// multiplication, so a 32-bit time_t cannot overflow: 3 s and 5 ns give 3000000005.
int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// gettid is a system call every time, where Windows reads the id from the
// thread's own block; the game thread asks every frame. Kept per thread and
// dropped in a forked child, whose one thread has an id of its own.
thread_local uint32_t tThreadId = 0;
// The child's only thread starts with a copy of the forking thread's cached id; zero makes the
// next CachedThreadId ask the kernel again.
void ForgetThreadIdInChild() { tThreadId = 0; }

uint32_t CachedThreadId() {
  // A static initializer runs once per process, so the fork handler is not registered again by
  // each thread. It runs before the first id is cached.
  static const bool registered = pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild) == 0;
  (void)registered;
  // Zero means not asked yet; gettid does not return it for a running thread.
  if (tThreadId == 0) tThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return tThreadId;
}

class PosixOs final : public OsEnv {
 public:
  LocalTime Now() override {
    timespec ts{};
    // One reading supplies both the seconds and the milliseconds, so the two cannot come from
    // different moments.
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    // tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes 2024,
    // month 1.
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
  int64_t UnixTime() override { return static_cast<int64_t>(::time(nullptr)); }
  // The cut to 32 bits makes the count wrap after about 49.7 days, as GetTickCount does.
  uint32_t TickCount() override { return static_cast<uint32_t>(static_cast<uint64_t>(MonotonicNs()) / 1000000u); }
  int64_t PerfCounter() override { return MonotonicNs(); }
  // PerfCounter counts nanoseconds, so a difference divided by this gives seconds.
  int64_t PerfFrequency() override { return 1000000000; }

  uint32_t ProcessId() override { return static_cast<uint32_t>(getpid()); }
  uint32_t ThreadId() override { return CachedThreadId(); }
  void SleepMs(uint32_t ms) override {
    // tv_nsec must stay below one second or nanosleep refuses it: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
  }
  bool StartThread(void (*body)(void*), void* param) override {
    // Nobody can join a detached thread, so param must stay valid until body has finished with it.
    std::thread(body, param).detach();
    return true;
  }

  uint32_t TempPath(char* buf, uint32_t size) override {
    const char* dir = getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back, so s is never empty when back() reads it.
    std::string s = (dir && *dir) ? dir : "/tmp";
    // The answer ends in a separator, as GetTempPath's does, so a file name can be appended
    // directly.
    if (s.back() != '/') s += '/';
    return CopyOut(s, buf, size);
  }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override {
    const char* v = getenv(name);
    return v ? CopyOut(v, buf, size) : 0;
  }

  // A stand-in process is its own executable and its own module.
  uint32_t HostModuleFileName(char* buf, uint32_t size) override { return OwnModuleFileName(buf, size); }
  uint32_t WorkingDirectory(char* buf, uint32_t size) override {
    char tmp[4096];
    if (!getcwd(tmp, sizeof(tmp))) return 0;
    return CopyOut(tmp, buf, size);
  }
  bool ChangeWorkingDirectory(const char* path) override { return chdir(NativePath(path).c_str()) == 0; }
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override {
    char tmp[4096];
    // readlink does not terminate the string; one byte is held back for the zero added below.
    ssize_t n = readlink("/proc/self/exe", tmp, sizeof(tmp) - 1);
    if (n <= 0) return 0;
    tmp[n] = '\0';
    return CopyOut(tmp, buf, size);
  }
  bool OwnModuleRange(uintptr_t*, uintptr_t*) override { return false; }
  bool FindModule(const char*, uint32_t*, uint32_t*) override { return false; }
  std::string ModuleNameAt(uintptr_t) override { return "?"; }
  bool PinModule(void*) override { return true; }
  // No Windows module can be loaded here.
  void* LoadModuleByPath(const std::wstring&) override { return nullptr; }
  // Keeps GetModuleFileNameW's contract: a 10-character name with size 11 returns 10, while with
  // size 8 it writes 7 characters and a terminator and returns 8.
  uint32_t HostModuleFileNameW(wchar_t* buf, uint32_t size) override {
    char tmp[4096];
    const uint32_t n = OwnModuleFileName(tmp, sizeof(tmp));
    if (n == 0 || n >= sizeof(tmp) || size == 0) return 0;
    const std::wstring wide = Utf8ToWide(std::string_view(tmp, n));
    const size_t copied = wide.size() < size ? wide.size() : size - 1;
    wide.copy(buf, copied);
    buf[copied] = L'\0';
    return wide.size() < size ? static_cast<uint32_t>(wide.size()) : size;
  }
  bool RandomBytes(void* out, size_t size) override {
    auto* p = static_cast<uint8_t*>(out);
    while (size > 0) {
      // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
      // advances by what arrived and retries on EINTR. On false, out may be partly filled.
      const ssize_t n = ::getrandom(p, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // No Windows modules exist here.
  uintptr_t LoadModule(const char*) override { return 0; }
  uint32_t SystemFolder(char*, uint32_t) override { return 0; }
  uintptr_t ModuleExport(uintptr_t, const char*) override { return 0; }
  uintptr_t LoadedModuleBase(const char*) override { return 0; }
  uintptr_t ModuleBaseAt(uintptr_t) override { return 0; }
  WindowSystem& Windows() override { return NoWindows(); }

  // No desktop shell on the stand-in.
  bool ShellOpen(const std::string&) override { return false; }
  void ErrorBox(const char*, const char*) override {}

  bool ListFolder(const std::string& path, std::vector<FolderEntry>* out) override {
    const std::string folder = NativePath(path);
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened leaves the caller's list as it was.
    if (dir == nullptr) return false;
    out->clear();
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st{};
      // stat follows links, so a link to a folder is listed as a folder. An entry that vanished
      // since readdir, or a dangling link, is left out.
      if (::stat((folder + "/" + e->d_name).c_str(), &st) != 0) continue;
      out->push_back({e->d_name, S_ISDIR(st.st_mode),
                      static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000u +
                          static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000u});
    }
    ::closedir(dir);
    return true;
  }

  FileSystem& Files() override { return RealFileSystem(); }
};

}  // namespace

OsEnv& RealOs() {
  static PosixOs os;
  return os;
}

std::string NativePath(std::string_view path) {
  // Works on a copy, turning "a\b" into "a/b".
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace qv::platform
