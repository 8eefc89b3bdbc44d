#pragma once
// The one process-wide text log (qv-plugin.log in the data folder).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/printf_like.h"

namespace qv::core {

enum LogLevel : uint8_t { kLogDbg = 0, kLogInf = 1, kLogWrn = 2, kLogErr = 3 };

// "DBG", "INF", "WRN", "ERR", or "???" for any other value.
const char* LogLevelText(uint8_t level);

class Log {
 public:
  static Log& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Truncates the file, writes the session banner; falls back to the temporary
  // folder when the path cannot be opened. Lines written before are dropped.
  void Open(std::string_view path);
  // One line, flushed at once. The message need not be terminated and may hold NULs.
  void Write(uint8_t level, const char* msg, size_t len);
  void Write(uint8_t level, std::string_view msg) { Write(level, msg.data(), msg.size()); }

  bool IsOpen() const;
  // Whether a line of `level` would be written now, without the lock: a
  // formatter asks first and skips the work for a line that would be dropped.
  bool Takes(uint8_t level) const {
    return open_.load(std::memory_order_relaxed) && level >= minLevel_.load(std::memory_order_relaxed);
  }
  // The open file as the file system reports it; empty until an open succeeded.
  std::string Path() const;

  // The path as the file system resolves it (UAC virtualisation included);
  // unchanged when it cannot be resolved.
  static std::string ResolveFinalPath(std::string_view path);

 private:
  bool OpenTruncatedThenAppend(const std::string& path);
  void WriteLocked(std::string_view text);

  // Each line is appended to the real file system through the file seam's
  // production binding (never a test's fake files, as with the stream it
  // replaces): no stream (a file stream pulls the C++ locale code into the
  // DLL), and nothing kept open between lines.
  std::string file_;  // the path the lines go to, empty while closed
  std::string line_;  // one line, built whole before it is appended
  mutable std::mutex lock_;
  std::atomic<uint8_t> minLevel_{0};
  std::atomic<bool> open_{false};  // !file_.empty(), for Takes without the lock
  std::string path_;
};

// printf-style line through Log::Instance(); formatted into a fixed buffer
// before the log's lock is taken. Over-long messages are cut.
void LogF(uint8_t level, const char* fmt, ...)
    QV_PRINTF_LIKE(2, 3)
    ;

}  // namespace qv::core
