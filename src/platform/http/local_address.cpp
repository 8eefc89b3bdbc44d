#include "platform/http/local_address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ascii_case.h"

namespace qv::platform {
namespace {

int HostHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Next code point of UTF-8 text; a bad sequence gives U+FFFD and one byte.
uint32_t HostCodePoint(std::string_view s, size_t* i) {
  const auto b = static_cast<uint8_t>(s[*i]);
  size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || *i + len > s.size()) {
    ++*i;
    return 0xFFFD;
  }
  uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto t = static_cast<uint8_t>(s[*i + k]);
    if ((t & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  *i += len;
  return c;
}

// The ASCII character a browser's host mapping turns this code point into
// (full-width forms, the other full stops, super- and subscript and
// mathematical digits); 0 for none.
char HostAsciiFold(uint32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char>(c - 0xFF01 + 0x21);
  if (c == 0x3002 || c == 0xFF61) return '.';
  if (c == 0xB9) return '1';
  if (c == 0xB2 || c == 0xB3) return static_cast<char>('0' + (c - 0xB0));
  if (c == 0x2070) return '0';
  if (c >= 0x2074 && c <= 0x2079) return static_cast<char>('0' + (c - 0x2070));
  if (c >= 0x2080 && c <= 0x2089) return static_cast<char>('0' + (c - 0x2080));
  if (c >= 0x1D7CE && c <= 0x1D7FF) return static_cast<char>('0' + (c - 0x1D7CE) % 10);
  return 0;
}

// The host as the browser compares it: percent escapes decoded, the mapped
// characters folded to ASCII, lower-cased, one trailing dot dropped. Other
// characters stay (a name, never a number). Empty on a bad escape.
std::optional<std::string> CanonicalHostText(std::string_view host) {
  std::string decoded;
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '%') {
      decoded += host[i];
      continue;
    }
    if (i + 2 >= host.size()) return std::nullopt;
    const int hi = HostHexValue(host[i + 1]), lo = HostHexValue(host[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  std::string out;
  for (size_t i = 0; i < decoded.size();) {
    const size_t at = i;
    const uint32_t c = HostCodePoint(decoded, &i);
    if (c < 0x80) {
      out += AsciiLower(static_cast<char>(c));
    } else if (const char folded = HostAsciiFold(c); folded != 0) {
      out += AsciiLower(folded);
    } else {
      out.append(decoded, at, i - at);
    }
  }
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

bool AllCharsAre(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool IsDecimalChar(char c) { return c >= '0' && c <= '9'; }
bool IsHexChar(char c) { return HostHexValue(c) >= 0; }

std::vector<std::string_view> SplitHostParts(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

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
  std::vector<std::string_view> labels = SplitHostParts(host, '.');
  const std::string_view last = labels.back();
  if (!last.empty() && AllCharsAre(last, IsDecimalChar)) return true;
  return last.size() >= 2 && last[0] == '0' && last[1] == 'x' && AllCharsAre(last.substr(2), IsHexChar);
}

std::optional<uint32_t> ParseHostIpv4(std::string_view host) {
  std::vector<std::string_view> parts = SplitHostParts(host, '.');
  if (parts.size() > 4) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::optional<uint64_t> n = HostIpv4Number(parts[i]);
    if (!n) return std::nullopt;
    if (i + 1 < parts.size()) {
      if (*n > 255) return std::nullopt;
      value = (value << 8) | *n;
    } else {
      const size_t left = 5 - parts.size();  // bytes the last part fills
      if (*n >= (uint64_t{1} << (8 * left))) return std::nullopt;
      value = (value << (8 * left)) | *n;
    }
  }
  return static_cast<uint32_t>(value);
}

bool IsLocalHostIpv4(uint32_t a) {
  const uint32_t top = a >> 24, second = (a >> 16) & 0xFF;
  return top == 0 || top == 127 || top == 10 || (top == 172 && (second & 0xF0) == 16) ||
         (top == 192 && second == 168) || (top == 169 && second == 254);
}

// Strict dotted decimal, as the tail of an IPv6 address.
std::optional<uint32_t> ParseHostDottedQuad(std::string_view s) {
  std::vector<std::string_view> parts = SplitHostParts(s, '.');
  if (parts.size() != 4) return std::nullopt;
  uint32_t value = 0;
  for (std::string_view p : parts) {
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
  auto groups = [](std::string_view half, std::vector<uint16_t>& words, bool last) -> bool {
    if (half.empty()) return true;
    std::vector<std::string_view> parts = SplitHostParts(half, ':');
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string_view p = parts[i];
      if (last && i + 1 == parts.size() && p.find('.') != std::string_view::npos) {
        const std::optional<uint32_t> v4 = ParseHostDottedQuad(p);
        if (!v4) return false;
        words.push_back(static_cast<uint16_t>(*v4 >> 16));
        words.push_back(static_cast<uint16_t>(*v4 & 0xFFFF));
        continue;
      }
      if (p.empty() || p.size() > 4 || !AllCharsAre(p, IsHexChar)) return false;
      words.push_back(static_cast<uint16_t>(std::stoul(std::string(p), nullptr, 16)));
    }
    return true;
  };
  std::vector<uint16_t> head, tail;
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

bool IsLocalHostIpv6(const std::array<uint16_t, 8>& w) {
  bool zeroTo5 = true;
  for (int i = 0; i < 5; ++i) zeroTo5 = zeroTo5 && w[i] == 0;
  const uint32_t v4 = (uint32_t{w[6]} << 16) | w[7];
  if (zeroTo5 && w[5] == 0) return w[6] == 0 || IsLocalHostIpv4(v4);  // ::, ::1, IPv4-compatible
  if (zeroTo5 && w[5] == 0xFFFF) return IsLocalHostIpv4(v4);         // IPv4-mapped
  if (w[0] == 0x64 && w[1] == 0xFF9B && w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 0)
    return IsLocalHostIpv4(v4);  // NAT64 of an IPv4 address
  return (w[0] & 0xFE00) == 0xFC00 || (w[0] & 0xFFC0) == 0xFE80 || (w[0] & 0xFFC0) == 0xFEC0;
}

bool IsLocalHostName(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  return host == kLocalhost ||
         (host.size() > kLocalhost.size() && host.substr(host.size() - kLocalhost.size() - 1) == ".localhost");
}

bool HostListedIn(std::string_view host, std::string_view list) {
  std::string wanted(host);
  for (char& c : wanted) c = AsciiLower(c);
  for (std::string_view entry : SplitHostParts(list, ',')) {
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty() && EqualsIgnoringCase(entry, wanted)) return true;
  }
  return false;
}

}  // namespace

std::string_view UrlAuthorityHost(std::string_view url) {
  while (!url.empty() && static_cast<uint8_t>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<uint8_t>(url.back()) <= 0x20) url.remove_suffix(1);
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

HostReach ClassifyHost(std::string_view rawHost) {
  const std::optional<std::string> canonical = CanonicalHostText(rawHost);
  if (!canonical) return HostReach::Malformed;
  const std::string& host = *canonical;
  if (host.empty()) return HostReach::Malformed;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return HostReach::Malformed;
    const std::optional<std::array<uint16_t, 8>> v6 = ParseHostIpv6(std::string_view(host).substr(1, host.size() - 2));
    if (!v6) return HostReach::Malformed;
    return IsLocalHostIpv6(*v6) ? HostReach::Local : HostReach::Public;
  }
  if (IsLocalHostName(host)) return HostReach::Local;
  if (!HostEndsInNumber(host)) return HostReach::Public;
  const std::optional<uint32_t> v4 = ParseHostIpv4(host);
  if (!v4) return HostReach::Malformed;
  return IsLocalHostIpv4(*v4) ? HostReach::Local : HostReach::Public;
}

const char* LocalNetworkRefusal(std::string_view url, std::string_view allowedHosts) {
  const std::string_view host = UrlAuthorityHost(url);
  const HostReach reach = ClassifyHost(host);
  if (reach == HostReach::Public) return nullptr;
  if (reach == HostReach::Malformed) return "host is not a valid address";
  if (HostListedIn(host, allowedHosts)) return nullptr;
  return "host is on the player's own machine or network";
}

}  // namespace qv::platform
