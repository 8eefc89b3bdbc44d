#include <windows.h>

#include "platform/wide_path.h"

namespace qv::platform {

bool WideFromUtf8(const char* utf8, wchar_t* out, int cap) {
  if (out == nullptr || cap <= 0) return false;
  out[0] = L'\0';
  if (utf8 == nullptr) return false;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, cap) > 0) return true;
  out[0] = L'\0';
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

WidePath::WidePath(const char* utf8) : ok_(WideFromUtf8(utf8, buf_, kWidePathMax)) {}

uint32_t Utf8FromWide(const wchar_t* wide, int wideLength, char* buf, uint32_t size) {
  if (buf == nullptr || size == 0) return 0;
  buf[0] = '\0';
  if (wide == nullptr || wideLength == 0) return 0;
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return 0;
  // `needed` counts the terminator when wideLength is -1.
  const uint32_t length = static_cast<uint32_t>(wideLength < 0 ? needed - 1 : needed);
  if (length >= size) return length + 1;
  if (WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, buf, static_cast<int>(size), nullptr, nullptr) <= 0) {
    buf[0] = '\0';
    return 0;
  }
  buf[length] = '\0';
  return length;
}

}  // namespace qv::platform
