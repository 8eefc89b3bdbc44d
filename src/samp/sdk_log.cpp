/*
 * Appends diagnostic lines to a file of this process. Log formats a line and hands it to Write;
 * the first Write while enabled also creates the folder, deletes old logs and fixes the file's
 * path. fixMutex_ covers that one-time step, and mutex_ guards the path, stem, pid and session
 * flag. Where both are needed, fixMutex_ is taken first.
 */
#include "samp/sdk_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/os_env.h"

namespace kx::sdk {
namespace {

using qv::platform::Os;

// The file is written as a text-mode stream would write it.
#if defined(_WIN32)
constexpr char kNewline[] = "\r\n";
#else
constexpr char kNewline[] = "\n";
#endif

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// For "C:\a\b" this asks for "C:", "C:\a" and then the whole path. Results are ignored; a folder
// that is really absent shows when the append fails.
void CreateFolderTree(const std::string& folder) {
  for (size_t i = 1; i < folder.size(); ++i) {
    if (IsSeparator(folder[i]) && !IsSeparator(folder[i - 1])) Os().Files().CreateFolder(folder.substr(0, i));
  }
  Os().Files().CreateFolder(folder);
}

bool EndsWithLog(const std::string& name) {
  constexpr std::string_view kExt = ".log";
  // The comparison is case-sensitive, and a file named just ".log" does not count.
  return name.size() > kExt.size() && name.compare(name.size() - kExt.size(), kExt.size(), kExt) == 0;
}

void DeleteOldLogs(const std::string& folder, uint64_t nowMs) {
  std::vector<qv::platform::FolderEntry> entries;
  if (!Os().ListFolder(folder, &entries)) return;
  for (const auto& e : entries) {
    if (e.isFolder || !EndsWithLog(e.name)) continue;
    // The first test keeps the unsigned subtraction from wrapping: a file stamped 10 ms ahead of
    // the clock would otherwise seem immensely old and be deleted.
    if (nowMs > e.lastWriteUnixMs && nowMs - e.lastWriteUnixMs > kSdkLogMaxAgeMs) Os().Files().Remove(folder + "\\" + e.name);
  }
}

}  // namespace

std::string HostStem(std::string_view hostPath) {
  const size_t slash = hostPath.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
  // The folder is cut off first, so a dot in a folder name is not taken for the extension.
  // "C:\x\game.v2.exe" gives "game.v2".
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return name.empty() ? std::string("kx_runtime") : std::string(name);
}

SdkLog& SdkLog::Instance() {
  static SdkLog log;
  return log;
}

void SdkLog::FixPath() {
  try {
    char host[1024] = {};
    const uint32_t n = Os().HostModuleFileName(host, sizeof(host));
    // A result of 0, or one that fills the buffer, counts as no name, and the stem becomes
    // "kx_runtime".
    const std::string stem = HostStem(n > 0 && n < sizeof(host) ? std::string_view(host, n) : std::string_view());
    const uint32_t pid = Os().ProcessId();
    const uint64_t nowMs = Os().UnixTimeMs();
    const std::string folder = SdkLogFolder();
    CreateFolderTree(folder);
    DeleteOldLogs(folder, nowMs);
    std::lock_guard<std::mutex> lock(mutex_);
    stem_ = stem;
    pid_ = pid;
    path_ = folder + "\\" + stem + "_" + std::to_string(pid) + "_" + std::to_string(nowMs) + ".log";
  } catch (...) {
    // Out of memory at worst: the lines that follow are dropped.
  }
}

void SdkLog::MarkNewSession() {
  std::lock_guard<std::mutex> lock(mutex_);
  session_ = true;
}

void SdkLog::Write(std::string_view line) {
  if (!enabled_.load(std::memory_order_relaxed)) return;
  try {
    // The second test under the lock keeps a thread that waited from fixing the path again. The
    // flag is set even when FixPath failed: it is not retried, and the empty path drops every
    // later line.
    if (!pathFixed_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> once(fixMutex_);
      if (!pathFixed_.load(std::memory_order_relaxed)) {
        FixPath();
        pathFixed_.store(true, std::memory_order_release);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) return;
    std::string text;
    if (session_) {
      const qv::platform::LocalTime t = Os().Now();
      char header[160];
      std::snprintf(header, sizeof(header), "=== SESSION START (%s, pid %d): %04d-%02d-%02d %02d:%02d:%02d ===",
                    stem_.c_str(), static_cast<int>(pid_), t.year, t.month, t.day, t.hour, t.minute, t.second);
      text.append(header).append(kNewline);
    }
    text.append(line).append(kNewline);
    // The session flag is cleared after a successful append, so a header that could not be written
    // is tried again with the next line.
    if (Os().Files().Append(path_.c_str(), text.data(), text.size(), true)) session_ = false;
  } catch (...) {
    // A line that cannot be written is dropped.
  }
}

std::string SdkLog::Path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void SetLogEnabled(bool enabled) { SdkLog::Instance().SetEnabled(enabled); }
void MarkNewSession() { SdkLog::Instance().MarkNewSession(); }

void Log(const char* format, ...) {
  SdkLog& log = SdkLog::Instance();
  if (!log.Enabled()) return;
  char buf[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf reports the full length the text needed: for 2000 the line is cut to the 1023
  // characters that fit.
  log.Write(std::string_view(buf, static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1));
}

}  // namespace kx::sdk
