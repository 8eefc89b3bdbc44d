#pragma once
// Whether a server-supplied http(s) address reaches the player's own machine
// or network (one range table, local_address.cpp, for browser pages, world
// screens, radio and downloads) or is a localhost name, in every spelling a
// browser or the system's resolver accepts: decimal, hex and octal numbers,
// shortened dotted forms, percent escapes, IPv4 inside IPv6, tabs and line
// breaks anywhere in the URL (the browser drops them), and whatever the
// UTS 46 host mapping turns into one of those (full-width, circled and
// mathematical forms, ignored code points). A server may point the browser or
// a radio there only when the player names that host exactly in the
// allowed-host list.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// The settings key of the player's allowed-host list (browser layers, world
// screens and radio streams).
inline constexpr std::string_view kAllowedHostsKey = "nui_allowed_hosts";

// The host of an http(s) URL as a browser reads it: surrounding spaces
// dropped, extra slashes after the scheme skipped, user information up to the
// last '@' dropped, the port dropped; brackets of an IPv6 host kept. Not
// decoded, not lower-cased, tabs and line breaks kept (the rule drops them
// from the whole URL first).
std::string_view UrlAuthorityHost(std::string_view url);

enum class HostReach {
  Public,     // a name or an address elsewhere
  Local,      // the player's own machine or network
  Malformed,  // a numeric host no browser would load
  Unmappable, // a code point the host mapping disallows, or bytes that are not UTF-8
};
HostReach ClassifyHost(std::string_view host);

// The range table: true for an address of the player's machine or network.
bool IsLocalIpv4(uint32_t address);
bool IsLocalIpv6(const uint8_t* bytes16);

// Whether the URL's scheme names a host a request goes to (http, https, ws,
// wss, ftp, any case), read as a browser reads it: C0 controls and spaces
// around dropped, tabs and line breaks inside dropped. data:, blob:, about:
// and the like never leave the browser.
bool UrlNamesAHost(std::string_view url);

// Whether `allowedHosts` (a comma list) names the URL's host exactly.
bool UrlHostListed(std::string_view url, std::string_view allowedHosts);

// Why a URL is refused for reaching the local network; null when it does not,
// or when `allowedHosts` (a comma list) names its host exactly.
const char* LocalNetworkRefusal(std::string_view url, std::string_view allowedHosts);

}  // namespace qv::platform
