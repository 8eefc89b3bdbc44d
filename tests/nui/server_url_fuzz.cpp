// Any server URL against a set list: an accepted one holds no '\' and no
// control byte, and the host a browser-like reader finds in it is on the list.
// With an empty list: an accepted URL's host, when the system's own address
// parser reads it as an address (every numeric IPv4 spelling it knows, and
// bracketed IPv6), is neither loopback, private, link-local nor unspecified.
#include <arpa/inet.h>
#include <netinet/in.h>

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

// The host as a browser finds it: extra slashes after the scheme skipped,
// user information up to the last '@' dropped, brackets kept, port dropped.
std::string BrowserHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of("/\\?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return Lower(rest.substr(0, rest.find(':')));
}

bool LocalV4(uint32_t a) {
  const uint32_t top = a >> 24, second = (a >> 16) & 0xFF;
  return top == 0 || top == 127 || top == 10 || (top == 172 && second >= 16 && second <= 31) ||
         (top == 192 && second == 168) || (top == 169 && second == 254);
}

void CheckNotLocal(std::string_view url) {
  std::string host = BrowserHost(url);
  if (host.empty() || host.find_first_of(" %") != std::string::npos) return;
  if (host.back() == '.' && host.size() > 1) host.pop_back();
  if (host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0)) std::abort();
  in_addr v4{};
  if (host.front() != '[' && inet_aton(host.c_str(), &v4) != 0 && LocalV4(ntohl(v4.s_addr))) std::abort();
  in6_addr v6{};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
      inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1) {
    const uint8_t* b = v6.s6_addr;
    bool zero10 = true;
    for (int i = 0; i < 10; ++i) zero10 = zero10 && b[i] == 0;
    const uint32_t tail = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
    const bool mapped = zero10 && b[10] == 0xFF && b[11] == 0xFF;
    const bool compatible = zero10 && b[10] == 0 && b[11] == 0;
    if ((compatible && (tail <= 1 || LocalV4(tail))) || (mapped && LocalV4(tail)) || (b[0] & 0xFE) == 0xFC ||
        (b[0] == 0xFE && (b[1] & 0xC0) == 0x80))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  if (qv::ui::ServerUrlRefusal(url, true, "") == nullptr) CheckNotLocal(url);
  if (qv::ui::ServerUrlRefusal(url, true, " Allowed.example ,, b@c.example,other.test:80") != nullptr) return 0;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || b < 0x20 || b == 0x7F) std::abort();
  }
  const std::string host = ReferenceHost(url);
  if (host != "allowed.example" && host != qv::ui::kLocalHost) std::abort();
  return 0;
}
