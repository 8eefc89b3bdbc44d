#pragma once
// The update manifest is read by plain text search, not by a JSON parser: the
// first match of a key wins and nesting is not looked at.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::core {

// The string value of "key": backslash takes the next character literally, no
// \u decoding. Empty when any step of the search finds nothing.
std::string ReadJsonString(std::string_view text, std::string_view key);

// The decimal number after "size":; 0 when the key or a leading digit is
// missing. Saturates instead of wrapping.
uint64_t ReadJsonSize(std::string_view text);

std::string ToLowerAscii(std::string_view text);

}  // namespace qv::core
