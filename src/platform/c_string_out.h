#pragma once
// The Win32 convention for a string returned into a caller's buffer, which the
// POSIX stand-ins of the file system and the OS environment both follow.
#include <cstdint>
#include <cstring>
#include <string>

namespace qv::platform {

// Copies `s` with its terminator into `buf` and returns its length; 0 when it
// is empty; the size needed (terminator included) when `size` is too small.
inline uint32_t CopyOut(const std::string& s, char* buf, uint32_t size) {
  if (s.empty()) return 0;
  if (s.size() + 1 > size) return static_cast<uint32_t>(s.size() + 1);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return static_cast<uint32_t>(s.size());
}

}  // namespace qv::platform
