#include "core/log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/lifecycle/data_paths.h"
#include "platform/os_env.h"
#include "platform/file_system.h"

namespace qv::core {

namespace {

constexpr char kBanner[] = "\n--- RE Vozadu session started ---\n";
constexpr char kFallbackNote[] =
    "(could not open the log next to the plugin - likely running "
    "from a non-writable install location like Program Files; "
    "falling back to this path instead)\n";
constexpr uint32_t kTempPathBuffer = 260;
constexpr uint32_t kFinalPathBuffer = 520;
constexpr size_t kLogFBuffer = 2048;

}  // namespace

const char* LogLevelText(uint8_t level) {
  switch (level) {
    case kLogDbg: return "DBG";
    case kLogInf: return "INF";
    case kLogWrn: return "WRN";
    case kLogErr: return "ERR";
    default: return "???";
  }
}

Log& Log::Instance() {
  static Log log;
  return log;
}

std::string Log::ResolveFinalPath(std::string_view path) {
  std::string given(path);
  char buf[kFinalPathBuffer];
  uint32_t n = platform::Os().Files().FinalPathName(given, buf, sizeof(buf));
  if (n == 0 || n >= kFinalPathBuffer) return given;
  std::string result(buf, n);
  if (result.size() > 3 && result.compare(0, 4, "\\\\?\\") == 0) result.erase(0, 4);
  return result;
}

// Truncate once so each game start begins a new file, then keep writing in
// append mode: RAW lines that other handles append in between must not be
// overwritten by our next write at a stale stream position.
bool Log::OpenTruncatedThenAppend(const std::string& path) {
  file_.clear();
  open_.store(false, std::memory_order_relaxed);
  if (!platform::RealFileSystem().WriteDurable(path, nullptr, 0)) return false;
  file_ = path;
  open_.store(true, std::memory_order_relaxed);
  return true;
}

void Log::WriteLocked(std::string_view text) {
  // Created again when it was removed meanwhile: the lines go on.
  platform::RealFileSystem().Append(file_.c_str(), text.data(), text.size(), true);
}

void Log::Open(std::string_view path) {
  std::lock_guard<std::mutex> guard(lock_);
  minLevel_.store(0, std::memory_order_relaxed);
  std::string given(path);
  if (OpenTruncatedThenAppend(given)) {
    path_ = ResolveFinalPath(given);
    WriteLocked(kBanner);
    if (path_ != given) {
      WriteLocked("(Windows redirected this log via UAC File Virtualization; the real path is ");
      WriteLocked(path_);
      WriteLocked(")\n");
    }
    return;
  }

  char temp[kTempPathBuffer];
  uint32_t n = platform::Os().TempPath(temp, sizeof(temp));
  if (n < 1 || n >= kTempPathBuffer) return;
  std::string fallback = std::string(temp, n) + kLogFileName;
  if (!OpenTruncatedThenAppend(fallback)) return;
  path_ = ResolveFinalPath(fallback);
  WriteLocked(kBanner);
  WriteLocked(kFallbackNote);
}

void Log::Write(uint8_t level, const char* msg, size_t len) {
  if (level < minLevel_.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (file_.empty()) return;
  platform::LocalTime t = platform::Os().Now();
  char head[64];
  int n = std::snprintf(head, sizeof(head), "[%02u:%02u:%02u] (%u) [%s] ", unsigned{t.hour},
                        unsigned{t.minute}, unsigned{t.second},
                        static_cast<unsigned>(platform::Os().ProcessId()), LogLevelText(level));
  if (n < 0) n = 0;
  if (n >= static_cast<int>(sizeof(head))) n = sizeof(head) - 1;
  line_.assign(head, static_cast<size_t>(n));
  if (len > 0 && msg) line_.append(msg, len);
  line_.push_back('\n');
  // One append per line: a line is never torn by another handle's write, and
  // a failed one leaves nothing behind to stop the next.
  WriteLocked(line_);
}

bool Log::IsOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return !file_.empty();
}

std::string Log::Path() const {
  std::lock_guard<std::mutex> guard(lock_);
  return path_;
}

void LogF(uint8_t level, const char* fmt, ...) {
  // Formatting costs more than the write: nothing to format for a dropped line.
  if (!Log::Instance().Takes(level)) return;
  char buf[kLogFBuffer];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1;
  Log::Instance().Write(level, buf, len);
}

}  // namespace qv::core
