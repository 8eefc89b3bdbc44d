// Which redirects and which addresses a request may reach: the origin of a
// URL, a redirect's target, and the address ranges of the local network.
#include <cctype>
#include <string>

#include "platform/http/http_get.h"
#include "platform/http/local_address.h"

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

}  // namespace

bool IsLocalNetworkAddress(const HttpAddress& a) {
  // The same table as the browser's and the radio's host rule.
  if (!a.v6) return platform::IsLocalIpv4((uint32_t{a.bytes[0]} << 24) | (uint32_t{a.bytes[1]} << 16) |
                                          (uint32_t{a.bytes[2]} << 8) | a.bytes[3]);
  return platform::IsLocalIpv6(a.bytes);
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
