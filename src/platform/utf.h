#pragma once
// UTF-8 and UTF-16 conversions for paths and browser texts. A wide string holds
// UTF-16 units on every tier (as Windows' wide calls give them), also where
// wchar_t is 32 bits wide. Ill-formed input becomes U+FFFD, as Windows'
// converters do.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform {

// The first at most `maxBytes` bytes of `text`, moved back past any UTF-8
// continuation bytes so the cut falls on a code-point boundary.
std::string CutUtf8(std::string_view text, size_t maxBytes);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// The same units written to `out`, which holds at least text.size() of them
// (no code point takes more UTF-16 units than UTF-8 bytes); the count written.
size_t Utf8ToUtf16(std::string_view text, char16_t* out);
size_t Utf8ToUtf16(std::string_view text, wchar_t* out);
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

}  // namespace qv::platform
