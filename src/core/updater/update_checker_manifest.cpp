/*
 * Pulls single values out of the manifest text without parsing its structure. Both readers go
 * through FindValueStart to get behind the key's colon, then scan from there. Whatever is missing
 * comes back as an empty string or 0, so callers need no separate error path.
 */
#include "core/updater/update_checker_manifest.h"

#include <limits>

namespace qv::core {
namespace {

// Position just after the ':' that follows "key", or npos.
size_t FindValueStart(std::string_view text, std::string_view key) {
  // The quotes are part of the search, so looking for "url" does not stop at "file_url".
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted.push_back('"');
  quoted.append(key);
  quoted.push_back('"');
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::string_view::npos;
  const size_t colon = text.find(':', at + quoted.size());
  if (colon == std::string_view::npos) return std::string_view::npos;
  return colon + 1;
}

}  // namespace

std::string ReadJsonString(std::string_view text, std::string_view key) {
  const size_t start = FindValueStart(text, key);
  if (start == std::string_view::npos) return {};
  const size_t open = text.find('"', start);
  if (open == std::string_view::npos) return {};
  std::string out;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') break;
    // A backslash as the very last character has nothing to escape and is kept as it is.
    if (c == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
      continue;
    }
    out.push_back(c);
  }
  return out;
}

uint64_t ReadJsonSize(std::string_view text) {
  size_t i = FindValueStart(text, "size");
  if (i == std::string_view::npos) return 0;
  while (i < text.size() && (text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == ' ')) ++i;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tests before multiplying. With 1844674407370955161 read so far, a next digit 5 gives exactly
    // the maximum, while 6 would overflow and yields kMax. Once there, further digits leave it at
    // kMax.
    value = (value > (kMax - digit) / 10) ? kMax : value * 10 + digit;
  }
  return value;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace qv::core
