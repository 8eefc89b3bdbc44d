#pragma once
// Whether a server-supplied http(s) address reaches the player's own machine
// or network: loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7),
// link-local (169.254/16, fe80::/10), unspecified (0/8, ::) or a localhost
// name, in every spelling a browser or the system's resolver accepts
// (decimal, hex and octal numbers, shortened dotted forms, percent-encoded
// and full-width characters, IPv4 inside IPv6). A server may point the
// browser or a radio there only when the player names that host exactly in
// the allowed-host list.
#include <string>
#include <string_view>

namespace qv::platform {

// The settings key of the player's allowed-host list (browser layers, world
// screens and radio streams).
inline constexpr std::string_view kAllowedHostsKey = "nui_allowed_hosts";

// The host of an http(s) URL as a browser reads it: surrounding spaces
// dropped, extra slashes after the scheme skipped, user information up to the
// last '@' dropped, the port dropped; brackets of an IPv6 host kept. Not
// decoded, not lower-cased.
std::string_view UrlAuthorityHost(std::string_view url);

enum class HostReach {
  Public,     // a name or an address elsewhere
  Local,      // the player's own machine or network
  Malformed,  // a numeric host no browser would load
};
HostReach ClassifyHost(std::string_view host);

// Why a URL is refused for reaching the local network; null when it does not,
// or when `allowedHosts` (a comma list) names its host exactly.
const char* LocalNetworkRefusal(std::string_view url, std::string_view allowedHosts);

}  // namespace qv::platform
