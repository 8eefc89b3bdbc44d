#include "core/crash/crash_reporter_files.h"

#include <cstdio>

namespace qv::core {
namespace {

bool Fits(int n, size_t cap) { return n > 0 && static_cast<size_t>(n) < cap; }

}  // namespace

bool FormatCrashPaths(const char* dir, uint32_t tick, char* dump, char* report, size_t cap) {
  const unsigned long t = tick;
  const bool a = Fits(std::snprintf(dump, cap, "%s\\qv-crash-%lu.dmp", dir, t), cap);
  const bool b = Fits(std::snprintf(report, cap, "%s\\qv-crash-%lu.txt", dir, t), cap);
  return a && b;
}

bool FormatTaggedDumpPath(const char* dir, const char* tag, uint32_t tick, char* out, size_t cap) {
  return Fits(std::snprintf(out, cap, "%s\\qv-crash-%s-%lu.dmp", dir, tag,
                            static_cast<unsigned long>(tick)),
              cap);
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
  return Fits(n, cap) ? static_cast<size_t>(n) : 0;
}

}  // namespace qv::core
