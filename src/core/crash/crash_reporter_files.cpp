/*
 * Builds the paths of dumps and reports and the report text in caller-supplied buffers, and tells
 * the caller when something did not fit. The path functions share one helper that writes the
 * folder first and the name after it.
 */
#include "core/crash/crash_reporter_files.h"

#include <cstdio>

#include "core/lifecycle/data_paths.h"

namespace qv::core {
namespace {

// snprintf returns the length it wanted, without the terminator, so n equal to cap already means a
// cut text: 259 fits a cap of 260, 260 does not. Errors and empty results also fail.
bool Fits(int n, size_t cap) { return n > 0 && static_cast<size_t>(n) < cap; }

// "<dir>\" then the name formatted from `format`; false when it does not fit.
template <typename... Args>
bool FormatInDir(char* out, size_t cap, const char* dir, const char* format, Args... args) {
  const int n = std::snprintf(out, cap, "%s\\", dir);
  if (!Fits(n, cap)) return false;
  return Fits(std::snprintf(out + n, cap - static_cast<size_t>(n), format, args...), cap - static_cast<size_t>(n));
}

}  // namespace

bool FormatCrashPaths(const char* dir, uint32_t tick, char* dump, char* report, size_t cap) {
  const unsigned long t = tick;
  // Both paths are formatted before the results are joined, so a failed dump path does not leave
  // the report buffer unwritten. The shared tick is what pairs the two files.
  const bool a = FormatInDir(dump, cap, dir, kCrashDumpName, t);
  const bool b = FormatInDir(report, cap, dir, kCrashReportName, t);
  return a && b;
}

bool FormatTaggedDumpPath(const char* dir, const char* tag, uint32_t tick, char* out, size_t cap) {
  return FormatInDir(out, cap, dir, kCrashTaggedDumpName, tag, static_cast<unsigned long>(tick));
}

size_t FormatCrashReport(char* out, size_t cap, uint32_t code, uintptr_t address, uint32_t threadId,
                         const char* dumpPath) {
  const int n = std::snprintf(out, cap,
                              "RE Vozadu crash report\r\n"
                              "version: 1.0.0 (build %d)\r\n"
                              "exception code: 0x%08lX\r\n"
                              "exception address: 0x%p\r\n"
                              "thread: %lu\r\n"
                              "dump: %s\r\n",
                              kCrashBuildNumber, static_cast<unsigned long>(code),
                              reinterpret_cast<void*>(address), static_cast<unsigned long>(threadId),
                              dumpPath);
  // A cut report counts as 0, although `out` then still holds its beginning.
  return Fits(n, cap) ? static_cast<size_t>(n) : 0;
}

}  // namespace qv::core
