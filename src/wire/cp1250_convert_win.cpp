// The system's own code-page conversion, so text reads as Windows reads it.
#include <windows.h>

#include <climits>
#include <string>

#include "wire/cp1250.h"

namespace qv::network {

bool ConvertCp1250ToUtf8(std::string_view bytes, std::string& out) {
  // A UTF-16 unit takes at most three UTF-8 bytes, so a cap at a third of INT_MAX keeps each
  // length below within int.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX / 3)) return false;
  const int inLength = static_cast<int>(bytes.size());
  const int wideLength = MultiByteToWideChar(1250, 0, bytes.data(), inLength, nullptr, 0);
  if (wideLength <= 0) return false;
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  // A count that differs from the sizing call means the buffer is not filled as planned, so the
  // text is given up.
  if (MultiByteToWideChar(1250, 0, bytes.data(), inLength, wide.data(), wideLength) != wideLength) return false;
  const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (utf8Length <= 0) return false;
  std::string utf8(static_cast<size_t>(utf8Length), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr, nullptr) != utf8Length)
    return false;
  // Moved only after both conversions succeed, which keeps `out` untouched on each failure path.
  out = std::move(utf8);
  return true;
}

}  // namespace qv::network
