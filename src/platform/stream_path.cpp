#include "platform/stream_path.h"

#include <string>

#include "platform/os_env.h"

namespace qv::platform {

std::filesystem::path StreamPath(std::string_view path) {
  const std::string native = NativePath(path);
  return std::filesystem::path(std::u8string(native.begin(), native.end()));
}

}  // namespace qv::platform
