#pragma once
// Code page 1250 (Windows Central European) to UTF-8.
#include <string>
#include <string_view>

namespace qv::network {

// The UTF-16 code unit of one code-page-1250 byte, from our own table. The
// five bytes the code page leaves undefined map to the C1 control of the same
// value, as the system conversion does.
char16_t Cp1250ToUtf16(unsigned char byte);

// Portable conversion through the table above.
std::string Cp1250ToUtf8FromTable(std::string_view bytes);

// The conversion the plug-in uses: the system's code-page conversion on
// Windows, the table elsewhere. False, with `out` untouched, when it yields
// no characters.
bool ConvertCp1250ToUtf8(std::string_view bytes, std::string& out);

}  // namespace qv::network
