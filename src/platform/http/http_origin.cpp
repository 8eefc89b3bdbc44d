// Which redirects and which addresses a request may reach: the origin of a
// URL, a redirect's target, and the address ranges of the local network.
#include <cctype>
#include <string>

#include "platform/http/http_get.h"

namespace qv::core {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Scheme, then the authority without a user name and with the scheme's
// default port written out, e.g. "http" and "example.org:80".
bool SplitOrigin(std::string_view url, HttpScheme* scheme, std::string* hostPort) {
  if (!UrlSchemePrefix(url, scheme) || *scheme == HttpScheme::kOther) return false;
  std::string_view rest = url.substr(url.find("://") + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return false;
  std::string host = Lower(authority);
  const size_t bracket = host.rfind(']');
  const size_t colon = host.rfind(':');
  bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (hasPort && colon + 1 == host.size()) {  // "host:" is the default port
    host.pop_back();
    hasPort = false;
  }
  if (!hasPort) host += *scheme == HttpScheme::kHttps ? ":443" : ":80";
  *hostPort = host;
  return true;
}

bool InV4(const uint8_t* b, uint8_t first, uint8_t second, int bits) {
  const uint32_t value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  const uint32_t net = (uint32_t{first} << 24) | (uint32_t{second} << 16);
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (value & mask) == (net & mask);
}

bool IsLocalV4(const uint8_t* b) {
  return InV4(b, 0, 0, 8) ||        // "this" network, unspecified
         InV4(b, 10, 0, 8) ||       // private
         InV4(b, 100, 64, 10) ||    // shared (carrier NAT)
         InV4(b, 127, 0, 8) ||      // loopback
         InV4(b, 169, 254, 16) ||   // link-local
         InV4(b, 172, 16, 12) ||    // private
         InV4(b, 192, 168, 16);     // private
}

}  // namespace

bool IsLocalNetworkAddress(const HttpAddress& a) {
  if (!a.v6) return IsLocalV4(a.bytes);
  const uint8_t* b = a.bytes;
  bool zeroTen = true;
  for (int i = 0; i < 10; ++i) zeroTen = zeroTen && b[i] == 0;
  if (zeroTen && b[10] == 0xFF && b[11] == 0xFF) return IsLocalV4(b + 12);  // v4 written as v6
  if (zeroTen && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] <= 1)
    return true;                                        // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return true;               // unique-local fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link-local fe80::/10
  return false;
}

bool SameHttpOrigin(std::string_view a, std::string_view b) {
  HttpScheme sa, sb;
  std::string ha, hb;
  return SplitOrigin(a, &sa, &ha) && SplitOrigin(b, &sb, &hb) && sa == sb && ha == hb;
}

bool ResolveRedirect(std::string_view from, std::string_view location, std::string* to) {
  if (location.empty() || location.find_first_of(" \r\n\t") != std::string_view::npos) return false;
  HttpScheme scheme;
  if (UrlSchemePrefix(location, &scheme)) {
    if (scheme == HttpScheme::kOther) return false;
    *to = std::string(location);
    return true;
  }
  if (!UrlSchemePrefix(from, &scheme) || scheme == HttpScheme::kOther) return false;
  const size_t authorityAt = from.find("://") + 3;
  if (location.size() >= 2 && location[0] == '/' && location[1] == '/') {  // another authority, same scheme
    *to = std::string(from.substr(0, authorityAt - 2)) + std::string(location);
    return true;
  }
  const size_t pathAt = std::min(from.find_first_of("/?#", authorityAt), from.size());
  if (location[0] == '/') {
    *to = std::string(from.substr(0, pathAt)) + std::string(location);
    return true;
  }
  // A relative path replaces the last segment of the current path.
  const std::string_view path = from.substr(pathAt, from.find_first_of("?#", pathAt) - pathAt);
  const size_t slash = path.rfind('/');
  *to = std::string(from.substr(0, pathAt)) + (slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash + 1))) +
        std::string(location);
  return true;
}

}  // namespace qv::core
