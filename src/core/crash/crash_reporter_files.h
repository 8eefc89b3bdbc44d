#pragma once
// Names and contents of the crash dump / report pair. Formatted into fixed
// buffers: the unhandled-exception filter runs in a damaged process and must
// not allocate.
#include <cstddef>
#include <cstdint>

namespace qv::core {

inline constexpr size_t kCrashPathCap = 260;
inline constexpr int kCrashBuildNumber = 1;

// "<dir>\qv-crash-<tick>.dmp" and ".txt"; false when either does not fit.
bool FormatCrashPaths(const char* dir, uint32_t tick, char* dump, char* report, size_t cap);
// "<dir>\qv-crash-<tag>-<tick>.dmp"
bool FormatTaggedDumpPath(const char* dir, const char* tag, uint32_t tick, char* out, size_t cap);

// The six CR LF lines of a crash report; returns the length, 0 when it did not fit.
size_t FormatCrashReport(char* out, size_t cap, uint32_t code, uintptr_t address, uint32_t threadId,
                         const char* dumpPath);

}  // namespace qv::core
