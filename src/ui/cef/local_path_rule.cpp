/*
 * Turns a URL path into a Windows path below the served folder, or refuses it. The query is cut
 * first, the escapes are decoded once, and the checks then run on the decoded bytes, so an escaped
 * character is judged like a plain one. Slashes are turned last, because the checks split on '/'
 * and refuse '\'. The result starts as RefusedOther, so an early return that sets no verdict is a
 * refusal.
 */
#include "ui/cef/local_path_rule.h"

#include <cstdint>

#include "platform/ascii_case.h"

namespace qv::ui {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass only: "%252e" becomes the literal text "%2e" and is not decoded again.
bool PercentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // Both digits must be present: for "%4", i + 2 equals the size and the escape is bad; "%41"
    // gives 'A'.
    if (i + 2 >= in.size()) return false;
    const int hi = Hex(in[i + 1]), lo = Hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Well-formed UTF-8 only: no overlong forms, surrogates or values past U+10FFFF.
bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    size_t len;
    uint32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07;
    } else {
      // Continuation bytes without a lead, 0xC0 and 0xC1 (overlong only), and leads above 0xF4.
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    // E0 80 AF would decode to 0x2F, a '/' in three bytes; being below 0x800, it is refused.
    // Two-byte forms need no such test, since their lead starts at 0xC2.
    if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// Names Windows opens as devices in any folder, with or without an
// extension: the part before the first '.', trailing spaces dropped.
bool IsDeviceName(std::string_view component) {
  // Without a dot, find gives npos and the whole name is taken; "nul .txt" is cut to "nul " and
  // then to "nul".
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  for (char& c : upper) c = platform::AsciiUpper(c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$")
    return true;
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  // "COM1" leaves "1" and is a device; "COM10" leaves "10" and is not.
  const std::string_view digit = std::string_view(upper).substr(3);
  // The superscript digits are taken as ports too.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

// Windows drops a trailing '.' or ' ' from a name, so such a component would
// open another file than the one checked.
bool IsRefusedComponent(std::string_view component) {
  // Leading, doubled and trailing slashes give empty components; they pass, and back() below needs
  // a character.
  if (component.empty()) return false;
  return component.back() == '.' || component.back() == ' ' || IsDeviceName(component);
}

}  // namespace

LocalPath ResolveLocalPath(std::string_view urlPath) {
  LocalPath result;
  const size_t query = urlPath.find('?');
  if (query != std::string_view::npos) urlPath = urlPath.substr(0, query);
  // Tested after the query is cut, so "/?a=1" also gets the index page.
  if (urlPath.empty() || urlPath == "/") urlPath = "/index.html";
  std::string path;
  if (!PercentDecode(urlPath, &path) || !IsUtf8(path)) return result;
  if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos) {
    result.verdict = LocalPathVerdict::RefusedDotsOrBackslash;
    return result;
  }
  for (char c : path) {
    const auto b = static_cast<uint8_t>(c);
    if (c == ':' || b < 0x20 || b == 0x7F) return result;
  }
  // start may equal the size: "/a/" yields "", "a" and "", then start becomes 4 and the loop ends.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (IsRefusedComponent(std::string_view(path).substr(start, end - start))) return result;
    start = end + 1;
  }
  // front() has a byte to read: urlPath is not empty here, and decoding it yields at least one.
  if (path.front() != '/') path.insert(path.begin(), '/');
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  result.verdict = LocalPathVerdict::Serve;
  result.relative = std::move(path);
  return result;
}

}  // namespace qv::ui
