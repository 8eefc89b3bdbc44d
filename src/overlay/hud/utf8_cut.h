#pragma once
// Byte limits on texts that are drawn: a cut must not leave half a character.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::overlay {

// The first at most `maxBytes` bytes of `text`, moved back past any UTF-8
// continuation bytes so the cut falls on a code-point boundary.
inline std::string CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace qv::overlay
