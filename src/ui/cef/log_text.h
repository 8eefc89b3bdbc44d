#pragma once
// Page-supplied text in a log line: control bytes (CR and LF among them) would
// forge or break lines, so each becomes a space.
#include <string>
#include <string_view>

namespace qv::ui {

inline std::string LogSafeText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace qv::ui
