#include "platform/http/local_address.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstdint>
#include <optional>

#include "platform/ascii_case.h"
#include "platform/http/host_mapping.h"

namespace qv::platform {
namespace {

struct Ipv4Range {
  uint32_t network;
  int bits;
  bool playersNetwork;
  const char* why;
};

// The IANA IPv4 special-purpose registry row by row, plus multicast: the
// rows a server must not aim the player's browser, screens, radio or
// downloads at without the player's say, and why the others are let through.
constexpr Ipv4Range kLocalIpv4Ranges[] = {
    {0x00000000, 8, true, "\"this\" network: 0.0.0.0 reaches the player's own machine"},
    {0x0A000000, 8, true, "private network"},
    {0x64400000, 10, true, "shared address space: carrier NAT and mesh VPNs reach the player's other devices"},
    {0x7F000000, 8, true, "loopback: the player's own machine"},
    {0xA9FE0000, 16, true, "link-local: the router's neighbours and cloud metadata services"},
    {0xAC100000, 12, true, "private network"},
    {0xC0000000, 24, true, "protocol assignments: DS-Lite's 192.0.0.0/29 is the player's own router, NAT64 discovery"},
    {0xC0000200, 24, false, "documentation: no host answers there"},
    {0xC01FC400, 24, false, "AS112 DNS sinks: public anycast servers"},
    {0xC034C100, 24, false, "multicast relays: public anycast servers"},
    {0xC0586300, 24, false, "old 6to4 relays: public anycast servers"},
    {0xC0A80000, 16, true, "private network"},
    {0xC0AF3000, 24, false, "AS112 DNS sinks: public anycast servers"},
    {0xC6120000, 15, true, "benchmarking networks: lab equipment on the local network"},
    {0xC6336400, 24, false, "documentation: no host answers there"},
    {0xCB007100, 24, false, "documentation: no host answers there"},
    {0xE0000000, 4, true, "multicast: local-network discovery and streaming groups"},
    {0xF0000000, 4, true, "reserved: no public host lives there"},
    {0xFFFFFFFF, 32, true, "limited broadcast: every machine of the local network"},
};

bool InIpv6Prefix(const uint8_t* b, std::initializer_list<uint8_t> prefix, int bits) {
  int i = 0;
  for (uint8_t p : prefix) {
    const int take = bits - 8 * i;
    if (take <= 0) break;
    const uint8_t mask = take >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - take));
    if ((b[i] & mask) != (p & mask)) return false;
    ++i;
  }
  return true;
}

uint32_t Ipv4At(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

int HostHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A browser drops every ASCII tab and line break from a URL before it reads
// it (escaped ones stay, and make the host invalid).
bool IsTabOrBreak(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Lambdas, not the functions themselves: the compiler inlines those into the loop.
bool HasTabOrBreak(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return IsTabOrBreak(c); });
}

// A browser drops C0 controls and spaces around a URL first.
std::string_view WithoutSurroundingSpace(std::string_view url) {
  while (!url.empty() && static_cast<uint8_t>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<uint8_t>(url.back()) <= 0x20) url.remove_suffix(1);
  return url;
}

// Where the authority of a URL ends.
bool EndsAuthority(char c) { return c == '/' || c == '?' || c == '#' || c == '\\'; }

// The scheme and authority of a URL as the browser reads them (controls and
// spaces around the URL dropped, tabs and line breaks in them dropped); the
// path, query and fragment are never scanned: the rule runs for every
// request and a path may be long. A copy into `storage` only when there is
// something to drop (a server's URL seldom holds any).
std::string_view BrowserUrlHead(std::string_view url, std::string* storage) {
  url = WithoutSurroundingSpace(url);
  enum { kScheme, kSlashes, kAuthority } part = kScheme;
  size_t end = url.size();
  bool copying = false;
  for (size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (IsTabOrBreak(c)) {
      if (!copying) storage->assign(url.data(), i);
      copying = true;
      continue;
    }
    if (part == kScheme) {
      if (c == ':') part = kSlashes;
    } else if (part == kAuthority || (c != '/' && c != '\\')) {
      part = kAuthority;
      if (EndsAuthority(c)) {
        end = i;
        break;
      }
    }
    if (copying) *storage += c;
  }
  return copying ? std::string_view(*storage) : url.substr(0, end);
}

// What a browser refuses in a host once it is decoded and mapped: controls,
// space, DEL and the URL's own delimiters.
struct ForbiddenInDomain {
  bool ascii[0x80];
};
constexpr ForbiddenInDomain MakeForbiddenInDomain() {
  ForbiddenInDomain f{};
  for (int c = 0; c <= 0x20; ++c) f.ascii[c] = true;
  f.ascii[0x7F] = true;
  for (char c : std::string_view("#%/:<>?@[\\]^|")) f.ascii[static_cast<uint8_t>(c)] = true;
  return f;
}
constexpr ForbiddenInDomain kForbiddenInDomain = MakeForbiddenInDomain();
bool IsForbiddenInDomain(char c) {
  const auto u = static_cast<uint8_t>(c);
  return u < 0x80 && kForbiddenInDomain.ascii[u];
}

// The host without tabs and line breaks and with its percent escapes decoded;
// false on a bad escape.
bool DecodeHostEscapes(std::string_view host, std::string* decoded) {
  for (size_t i = 0; i < host.size(); ++i) {
    if (IsTabOrBreak(host[i])) continue;
    if (host[i] != '%') {
      *decoded += host[i];
      continue;
    }
    if (i + 2 >= host.size()) return false;
    const int hi = HostHexValue(host[i + 1]), lo = HostHexValue(host[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// The host as the browser compares it: tabs and line breaks dropped, percent
// escapes decoded, run through the UTS 46 mapping (case folded, compatibility
// forms replaced, ignored code points removed), one trailing dot dropped.
// Empty on a bad escape, with `mapped` set to what the mapping said.
std::optional<std::string> CanonicalHostText(std::string_view host, HostMapResult* mapped) {
  *mapped = HostMapResult::kOk;
  // Most hosts hold nothing to decode: mapped as they stand, without a copy.
  std::string_view text = host;
  std::string decoded;
  if (host.find('%') != std::string_view::npos || HasTabOrBreak(host)) {
    if (!DecodeHostEscapes(host, &decoded)) return std::nullopt;
    text = decoded;
  }
  std::string out;
  *mapped = MapHostUts46(text, &out);
  if (*mapped != HostMapResult::kOk) return std::nullopt;
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

bool HasNonAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  return false;
}

bool AllCharsAre(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool IsDecimalChar(char c) { return c >= '0' && c <= '9'; }
bool IsHexChar(char c) { return HostHexValue(c) >= 0; }

// The parts of a string between separators, one at a time (an empty string
// is one empty part), with nothing allocated: a server can send hosts of many
// labels as fast as it likes.
class HostParts {
 public:
  HostParts(std::string_view s, char sep) : rest_(s), sep_(sep) {}
  static size_t Count(std::string_view s, char sep) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), sep)) + 1;
  }
  bool Next(std::string_view* part) {
    if (done_) return false;
    const size_t end = rest_.find(sep_);
    *part = rest_.substr(0, end);
    if (end == std::string_view::npos)
      done_ = true;
    else
      rest_.remove_prefix(end + 1);
    return true;
  }

 private:
  std::string_view rest_;
  char sep_;
  bool done_ = false;
};

// One part of a numeric IPv4 host: 0x hex, a leading 0 octal, else decimal.
std::optional<uint64_t> HostIpv4Number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && part[1] == 'x') {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    const int d = HostHexValue(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return value;
}

// A host whose last label is a number is an IPv4 address to the browser.
bool HostEndsInNumber(std::string_view host) {
  const size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty() && AllCharsAre(last, IsDecimalChar)) return true;
  return last.size() >= 2 && last[0] == '0' && last[1] == 'x' && AllCharsAre(last.substr(2), IsHexChar);
}

std::optional<uint32_t> ParseHostIpv4(std::string_view host) {
  const size_t count = HostParts::Count(host, '.');
  if (count > 4) return std::nullopt;
  HostParts parts(host, '.');
  uint64_t value = 0;
  std::string_view part;
  for (size_t i = 0; parts.Next(&part); ++i) {
    const std::optional<uint64_t> n = HostIpv4Number(part);
    if (!n) return std::nullopt;
    if (i + 1 < count) {
      if (*n > 255) return std::nullopt;
      value = (value << 8) | *n;
    } else {
      const size_t left = 5 - count;  // bytes the last part fills
      if (*n >= (uint64_t{1} << (8 * left))) return std::nullopt;
      value = (value << (8 * left)) | *n;
    }
  }
  return static_cast<uint32_t>(value);
}

// Strict dotted decimal, as the tail of an IPv6 address.
std::optional<uint32_t> ParseHostDottedQuad(std::string_view s) {
  if (HostParts::Count(s, '.') != 4) return std::nullopt;
  HostParts parts(s, '.');
  uint32_t value = 0;
  for (std::string_view p; parts.Next(&p);) {
    if (p.empty() || p.size() > 3 || !AllCharsAre(p, IsDecimalChar) || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    const uint32_t n = static_cast<uint32_t>(std::stoul(std::string(p)));
    if (n > 255) return std::nullopt;
    value = (value << 8) | n;
  }
  return value;
}

std::optional<std::array<uint16_t, 8>> ParseHostIpv6(std::string_view s) {
  std::array<uint16_t, 8> out{};
  const size_t gap = s.find("::");
  if (gap != std::string_view::npos && s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  // An address holds eight words at most: a half with more is no address.
  struct Words {
    uint16_t w[8];
    size_t n = 0;
    bool Add(uint16_t v) {
      if (n == 8) return false;
      w[n++] = v;
      return true;
    }
    size_t size() const { return n; }
    uint16_t operator[](size_t i) const { return w[i]; }
  };
  auto groups = [](std::string_view half, Words& words, bool last) -> bool {
    if (half.empty()) return true;
    const size_t count = HostParts::Count(half, ':');
    HostParts parts(half, ':');
    std::string_view p;
    for (size_t i = 0; parts.Next(&p); ++i) {
      if (last && i + 1 == count && p.find('.') != std::string_view::npos) {
        const std::optional<uint32_t> v4 = ParseHostDottedQuad(p);
        if (!v4 || !words.Add(static_cast<uint16_t>(*v4 >> 16)) || !words.Add(static_cast<uint16_t>(*v4 & 0xFFFF)))
          return false;
        continue;
      }
      if (p.empty() || p.size() > 4 || !AllCharsAre(p, IsHexChar)) return false;
      if (!words.Add(static_cast<uint16_t>(std::stoul(std::string(p), nullptr, 16)))) return false;
    }
    return true;
  };
  Words head, tail;
  if (gap == std::string_view::npos) {
    if (!groups(s, head, true) || head.size() != 8) return std::nullopt;
  } else {
    if (!groups(s.substr(0, gap), head, false) || !groups(s.substr(gap + 2), tail, true)) return std::nullopt;
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  for (size_t i = 0; i < head.size(); ++i) out[i] = head[i];
  for (size_t i = 0; i < tail.size(); ++i) out[8 - tail.size() + i] = tail[i];
  return out;
}

bool IsLocalHostName(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  return host == kLocalhost ||
         (host.size() > kLocalhost.size() && host.substr(host.size() - kLocalhost.size() - 1) == ".localhost");
}

bool HostListedIn(std::string_view host, std::string_view list) {
  std::string wanted(host);
  for (char& c : wanted) c = AsciiLower(c);
  HostParts entries(list, ',');
  for (std::string_view entry; entries.Next(&entry);) {
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty() && EqualsIgnoringCase(entry, wanted)) return true;
  }
  return false;
}

}  // namespace

bool IsLocalIpv4(uint32_t address) {
  for (const Ipv4Range& r : kLocalIpv4Ranges) {
    const uint32_t mask = ~uint32_t{0} << (32 - r.bits);
    if (r.playersNetwork && (address & mask) == r.network) return true;
  }
  return false;
}

bool IsLocalIpv6(const uint8_t* b) {
  // The IANA IPv6 special-purpose registry row by row, then the other
  // local prefixes. Rows that carry an IPv4 address are as local as it is.
  static constexpr uint8_t kZero[16] = {};
  const bool zero10 = std::equal(b, b + 10, kZero);
  if (zero10 && b[10] == 0 && b[11] == 0)
    return IsLocalIpv4(Ipv4At(b + 12));  // ::, ::1 (as 0.0.0.0/8) and IPv4-compatible
  if (zero10 && b[10] == 0xFF && b[11] == 0xFF) return IsLocalIpv4(Ipv4At(b + 12));  // IPv4-mapped
  if (InIpv6Prefix(b, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}, 96))
    return IsLocalIpv4(Ipv4At(b + 12));  // NAT64 of an IPv4 address
  if (InIpv6Prefix(b, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01}, 48))
    return true;  // local-use NAT64: only the player's own network's translator answers
  // 100::/64 discard-only and 100:0:0:1::/64 dummy: nothing answers, public.
  if (InIpv6Prefix(b, {0x20, 0x01, 0x00, 0x00}, 32))  // Teredo: the client sends to both
    return IsLocalIpv4(Ipv4At(b + 4)) || IsLocalIpv4(~Ipv4At(b + 12));  // server, inverted peer
  if (InIpv6Prefix(b, {0x20, 0x01, 0x00, 0x02, 0x00, 0x00}, 48))
    return true;  // benchmarking: lab equipment on the local network
  // The rest of 2001::/23 (PCP and TURN anycast, AMT, AS112, ORCHID, drone
  // identifiers), documentation (2001:db8::/32, 3fff::/20), AS112
  // (2620:4f:8000::/48) and segment-routing SIDs (5f00::/16): public servers
  // or nothing at all.
  if (InIpv6Prefix(b, {0x20, 0x02}, 16)) return IsLocalIpv4(Ipv4At(b + 2));  // 6to4 of an IPv4 address
  return InIpv6Prefix(b, {0xFC}, 7) ||         // unique-local: private networks
         InIpv6Prefix(b, {0xFE, 0x80}, 10) ||  // link-local
         InIpv6Prefix(b, {0xFE, 0xC0}, 10) ||  // site-local, deprecated but still routed inside sites
         InIpv6Prefix(b, {0xFF}, 8);           // multicast: local-network discovery
}

std::string_view UrlAuthorityHost(std::string_view url) {
  while (!url.empty() && static_cast<uint8_t>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<uint8_t>(url.back()) <= 0x20) url.remove_suffix(1);
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto end = std::find_if(rest.begin(), rest.end(), [](char c) { return EndsAuthority(c); });
  rest = rest.substr(0, static_cast<size_t>(end - rest.begin()));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

HostReach ClassifyHost(std::string_view rawHost) {
  HostMapResult mapped = HostMapResult::kOk;
  const std::optional<std::string> canonical = CanonicalHostText(rawHost, &mapped);
  if (!canonical) return mapped == HostMapResult::kOk ? HostReach::Malformed : HostReach::Unmappable;
  const std::string& host = *canonical;
  if (host.empty()) return HostReach::Malformed;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return HostReach::Malformed;
    const std::optional<std::array<uint16_t, 8>> v6 = ParseHostIpv6(std::string_view(host).substr(1, host.size() - 2));
    if (!v6) return HostReach::Malformed;
    uint8_t bytes[16];
    for (size_t i = 0; i < 8; ++i) {
      bytes[2 * i] = static_cast<uint8_t>((*v6)[i] >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>((*v6)[i] & 0xFF);
    }
    return IsLocalIpv6(bytes) ? HostReach::Local : HostReach::Public;
  }
  if (std::any_of(host.begin(), host.end(), [](char c) { return IsForbiddenInDomain(c); })) return HostReach::Malformed;
  if (IsLocalHostName(host)) return HostReach::Local;
  if (!HostEndsInNumber(host)) return HostReach::Public;
  // A name still holding non-ASCII that ends in a number is no address a
  // browser loads; never read it as a public one.
  if (HasNonAscii(host)) return HostReach::Malformed;
  const std::optional<uint32_t> v4 = ParseHostIpv4(host);
  if (!v4) return HostReach::Malformed;
  return IsLocalIpv4(*v4) ? HostReach::Local : HostReach::Public;
}

bool UrlHostListed(std::string_view url, std::string_view allowedHosts) {
  std::string storage;
  return HostListedIn(UrlAuthorityHost(BrowserUrlHead(url, &storage)), allowedHosts);
}

bool UrlNamesAHost(std::string_view url) {
  std::string storage;
  const std::string_view text = BrowserUrlHead(url, &storage);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  for (std::string_view named : {"http", "https", "ws", "wss", "ftp"})
    if (EqualsIgnoringCase(scheme, named)) return true;
  return false;
}

const char* LocalNetworkRefusal(std::string_view url, std::string_view allowedHosts) {
  std::string storage;
  const std::string_view host = UrlAuthorityHost(BrowserUrlHead(url, &storage));
  const HostReach reach = ClassifyHost(host);
  if (reach == HostReach::Public) return nullptr;
  if (reach == HostReach::Malformed) return "host is not a valid address";
  if (reach == HostReach::Unmappable) return "host holds characters no browser maps (disallowed or not UTF-8)";
  if (HostListedIn(host, allowedHosts)) return nullptr;
  return "host is on the player's own machine or network";
}

}  // namespace qv::platform
