#pragma once
// UTF-8 text to and from the UTF-16 of the wide Windows calls. Fixed buffers
// only: nothing is allocated, so the loader-lock and crash paths may use them.
#include <cstdint>

namespace qv::platform {

// Long enough for any path the plug-in builds (the data folder plus its own
// names); a longer one fails like a path that does not exist.
inline constexpr int kWidePathMax = 1024;

// `utf8` into `out` (cap units with the terminator); false for invalid
// UTF-8 or a path that does not fit (out is then empty).
bool WideFromUtf8(const char* utf8, wchar_t* out, int cap);

class WidePath {
 public:
  // Invalid UTF-8 or a path past kWidePathMax leaves an empty, failed path.
  explicit WidePath(const char* utf8);
  bool ok() const { return ok_; }
  const wchar_t* c_str() const { return buf_; }

 private:
  wchar_t buf_[kWidePathMax];
  bool ok_ = false;
};

// `wide` (wideLength units, or -1 up to its terminator) as UTF-8 into `buf`,
// with the GetModuleFileNameA contract: the length written without the
// terminator; `size` or more when it does not fit (buf then holds a
// terminated prefix cut at a character border); 0 on failure.
uint32_t Utf8FromWide(const wchar_t* wide, int wideLength, char* buf, uint32_t size);

}  // namespace qv::platform
