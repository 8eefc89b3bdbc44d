#pragma once
// A path for the standard file streams. Paths are UTF-8 everywhere in the
// plug-in; a stream opened by a narrow name would read it in the ANSI code
// page on Windows, so the streams get the path as UTF-8 text instead.
#include <filesystem>
#include <string_view>

namespace qv::platform {

// `path` written the Windows way, as NativePath makes it, for a stream.
std::filesystem::path StreamPath(std::string_view path);

}  // namespace qv::platform
