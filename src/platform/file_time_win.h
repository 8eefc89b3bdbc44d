#pragma once
// A Windows file time as the Unix milliseconds the file system and the OS
// environment report.
#include <windows.h>

#include <cstdint>

namespace qv::platform {

// 100 ns ticks since 1601 to ms since 1970; a time before 1970 reads as 0.
inline uint64_t UnixMsFromFileTime(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr uint64_t kEpochDiffMs = 11644473600000ull;
  const uint64_t ms = ticks / 10000u;
  return ms > kEpochDiffMs ? ms - kEpochDiffMs : 0;
}

}  // namespace qv::platform
