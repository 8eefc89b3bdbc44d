// Any request path: an accepted one names a file below the root, with no
// "..", ':' or control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/cef/local_path_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qv::ui::LocalPath p = qv::ui::ResolveLocalPath(std::string_view(reinterpret_cast<const char*>(data), size));
  if (p.verdict != qv::ui::LocalPathVerdict::Serve) {
    if (!p.relative.empty()) std::abort();
    return 0;
  }
  if (p.relative.empty() || p.relative[0] != '\\' || p.relative.find("..") != std::string::npos) std::abort();
  for (char c : p.relative) {
    const auto b = static_cast<unsigned char>(c);
    if (c == ':' || c == '/' || b < 0x20 || b == 0x7F) std::abort();
  }
  return 0;
}
