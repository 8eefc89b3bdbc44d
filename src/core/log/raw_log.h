#pragma once
// RAW lines: appended to the log file through a handle of their own, for the
// places where the logger must not be used (DLL entry under the loader lock,
// the server gate at load time).
#include <string>
#include <string_view>

namespace qv::core {

// Formats one RAW line into `out` (at most `size` bytes, NUL-terminated);
// returns its length. With a time stamp:
// "[hh:mm:ss.mmm] [RAW] text\r\n", without: "[RAW] text\r\n". `tag` replaces
// RAW for lines that carry a level but still bypass the logger.
size_t FormatRawLine(char* out, size_t size, std::string_view text, bool withTimestamp,
                     const char* tag = "RAW");

// Appends one RAW line to the log at `logPath`. Without `createIfMissing` a
// missing log file means no line (the logger owns its creation).
void AppendRawLine(const std::string& logPath, std::string_view text, bool withTimestamp,
                   bool createIfMissing = false, const char* tag = "RAW");

}  // namespace qv::core
