/*
 * Judges the base URL and relative path of an asset source byte by byte and refuses anything
 * outside the grammar instead of repairing it. Both checks stand alone, and the only change made
 * to accepted text is the loss of the base's trailing slashes.
 */
#include "assets/url_policy.h"

#include <cstdint>

namespace qv::assets {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AcceptSegment(std::string_view seg) {
  if (seg.empty() || seg == "." || seg == "..") return false;
  for (size_t i = 0; i < seg.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(seg[i]);
    if (IsUnreserved(c)) continue;
    // An escape needs two more characters: "%4" at the end has i + 2 equal to the size and is
    // refused.
    if (c != '%' || i + 2 >= seg.size()) return false;
    const int hi = HexValue(static_cast<unsigned char>(seg[i + 1]));
    const int lo = HexValue(static_cast<unsigned char>(seg[i + 2]));
    if (hi < 0 || lo < 0) return false;
    const unsigned char decoded = static_cast<unsigned char>(hi * 16 + lo);
    // Tested on the decoded byte, so "%2e%2e" cannot stand in for "..": 2 * 16 + 14 = 46 is ".".
    if (decoded == '.' || decoded == '/' || decoded == '\\' || IsControl(decoded)) return false;
    i += 2;
  }
  return true;
}

}  // namespace

bool AcceptBaseUrl(std::string_view base, std::string* out) {
  size_t schemeLen = 0;
  if (base.substr(0, 7) == "http://") {
    schemeLen = 7;
  } else if (base.substr(0, 8) == "https://") {
    schemeLen = 8;
  } else {
    return false;
  }
  for (char ch : base) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '@' || c == '\\' || c == '?' || c == '#' || c == ' ' || IsControl(c)) return false;
  }
  std::string_view trimmed = base;
  while (trimmed.size() > schemeLen && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::string_view rest = trimmed.substr(schemeLen);
  const size_t slash = rest.find('/');
  if (rest.empty() || slash == 0) return false;  // no host
  out->assign(trimmed);
  return true;
}

bool AcceptRelativePath(std::string_view path) {
  if (path.empty()) return false;
  size_t start = 0;
  for (;;) {
    // A leading, trailing or doubled slash yields an empty segment, which AcceptSegment refuses:
    // "a/" splits into "a" and "".
    const size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!AcceptSegment(seg)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace qv::assets
