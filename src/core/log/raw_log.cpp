/*
 * Formats a line in a stack buffer and appends it with a single file call, without going through
 * Log or its lock.
 */
#include "core/log/raw_log.h"

#include <cstdio>

#include "platform/os_env.h"

namespace qv::core {

namespace {
constexpr size_t kRawLineBuffer = 1024;
}

size_t FormatRawLine(char* out, size_t size, std::string_view text, bool withTimestamp, const char* tag) {
  if (size == 0) return 0;
  // The "%.*s" precision is an int. A length that turned negative would count as no precision, and
  // snprintf would read on to a NUL the view may not have.
  int textLen = static_cast<int>(text.size() > 0x7fffffff ? 0x7fffffff : text.size());
  int n;
  if (withTimestamp) {
    platform::LocalTime t = platform::Os().Now();
    n = std::snprintf(out, size, "[%02u:%02u:%02u.%03u] [%s] %.*s\r\n", unsigned{t.hour},
                      unsigned{t.minute}, unsigned{t.second}, unsigned{t.millisecond}, tag, textLen,
                      text.data());
  } else {
    n = std::snprintf(out, size, "[%s] %.*s\r\n", tag, textLen, text.data());
  }
  if (n < 0) return 0;
  // snprintf returns the length it wanted. With size 1024 and n 1500, bytes 1021 and 1022 become
  // the line ending, 1023 stays the NUL, and 1023 is returned.
  if (static_cast<size_t>(n) >= size) {
    // Cut, but keep the line ending so the next line starts on its own.
    if (size >= 3) {
      out[size - 3] = '\r';
      out[size - 2] = '\n';
    }
    return size - 1;
  }
  return static_cast<size_t>(n);
}

void AppendRawLine(const std::string& logPath, std::string_view text, bool withTimestamp,
                   bool createIfMissing, const char* tag) {
  if (logPath.empty()) return;
  char line[kRawLineBuffer];
  size_t n = FormatRawLine(line, sizeof(line), text, withTimestamp, tag);
  if (n == 0) return;
  platform::Os().Files().Append(logPath.c_str(), line, n, createIfMissing);
}

}  // namespace qv::core
