// Any server URL against a set list: an accepted one holds no '\' and no
// control byte, and the host a browser-like reader finds in it is on the list.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/cef/local_host.h"
#include "ui/nui/nui_manager.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Authority up to the first '/', '\', '?' or '#'; user information up to the
// last '@'; port from the first ':' after it.
std::string ReferenceHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/\\?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  return Lower(rest.substr(0, rest.find(':')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  if (qv::ui::ServerUrlRefusal(url, true, " Allowed.example ,, b@c.example,other.test:80") != nullptr) return 0;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || b < 0x20 || b == 0x7F) std::abort();
  }
  const std::string host = ReferenceHost(url);
  if (host != "allowed.example" && host != qv::ui::kLocalHost) std::abort();
  return 0;
}
