// Small real URL helpers for the fake runtime: enough of a URL parser (special
// schemes read '\' as '/', dot segments in their %2e forms are resolved) and of
// the URI decoder (the unescape rules by flag, control bytes kept escaped).
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_cef.h"

namespace qv::test {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsSpecialScheme(const std::string& scheme) {
  for (const char* s : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (scheme == s) return true;
  }
  return false;
}

bool IsSingleDot(const std::string& seg) { return seg == "." || Lower(seg) == "%2e"; }
bool IsDoubleDot(const std::string& seg) {
  const std::string l = Lower(seg);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// "/a/./b/../c" -> "/a/c"; a trailing dot segment leaves a trailing '/'.
std::string ResolveDots(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 1;  // path starts with '/'
  bool trailingSlash = false;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(i, end - i);
    const bool last = end == path.size();
    if (IsDoubleDot(seg)) {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else if (IsSingleDot(seg)) {
      trailingSlash = last;
    } else {
      out.push_back(seg);
      trailingSlash = false;
    }
    i = end + 1;
  }
  std::string r;
  for (const auto& s : out) r += "/" + s;
  if (trailingSlash || r.empty()) r += "/";
  return r;
}

void Set(cef_string_t* field, const std::string& value) {
  CefString target(field);
  target = value;
}

}  // namespace

bool FakeParseUrl(const std::string& input, CefURLParts& parts) {
  std::string url;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= ' ') url.erase(url.begin());
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= ' ') url.pop_back();
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string scheme = Lower(url.substr(0, colon));
  std::string rest = url.substr(colon + 1);
  std::string fragment, query;
  const size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  const size_t q = rest.find('?');
  if (q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  std::string host, port, user, password, path;
  if (IsSpecialScheme(scheme)) {
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    size_t start = 0;
    while (start < rest.size() && rest[start] == '/') ++start;
    const size_t slash = rest.find('/', start);
    std::string authority = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      const std::string info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const size_t c = info.find(':');
      user = info.substr(0, c);
      if (c != std::string::npos) password = info.substr(c + 1);
    }
    const size_t pc = authority.rfind(':');
    if (pc != std::string::npos) {
      port = authority.substr(pc + 1);
      authority.resize(pc);
      for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      }
    }
    host = Lower(authority);
    if (host.empty() && scheme != "file") return false;
    path = ResolveDots(path);
  } else {
    path = rest;
  }
  std::string spec = scheme + ":";
  std::string origin;
  if (IsSpecialScheme(scheme)) {
    spec += "//";
    if (!user.empty()) spec += user + (password.empty() ? "" : ":" + password) + "@";
    spec += host + (port.empty() ? "" : ":" + port);
    origin = scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/";
  }
  spec += path;
  if (q != std::string::npos) spec += "?" + query;
  if (hash != std::string::npos) spec += "#" + fragment;
  Set(&parts.spec, spec);
  Set(&parts.scheme, scheme);
  Set(&parts.username, user);
  Set(&parts.password, password);
  Set(&parts.host, host);
  Set(&parts.port, port);
  Set(&parts.origin, origin);
  Set(&parts.path, path);
  Set(&parts.query, query);
  Set(&parts.fragment, fragment);
  return true;
}

namespace {

// The decoded bytes as they stand, ill-formed UTF-8 included.
std::string Unescape(const std::string& text, int rules) {
  std::string out;
  out.reserve(text.size());
  const bool plus = (rules & UU_REPLACE_PLUS_WITH_SPACE) != 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!plus) {
      // Up to the next '%' nothing changes: copied as one run.
      const void* hit = std::memchr(text.data() + i, '%', text.size() - i);
      const size_t next = hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
      out.append(text, i, next - i);
      if (next == text.size()) break;
      i = next;
    }
    const char c = text[i];
    if (c == '+' && plus) {
      out += ' ';
      continue;
    }
    if (c != '%' || i + 2 >= text.size() + 0 || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      out += c;
      continue;
    }
    const auto b = static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    bool unescape;
    if (b < 0x20 || b == 0x7F) {
      unescape = false;  // control bytes stay escaped
    } else if (b == ' ') {
      unescape = (rules & UU_SPACES) != 0;
    } else if (b == '/' || b == '\\') {
      unescape = (rules & UU_PATH_SEPARATORS) != 0;
    } else if (std::strchr("#$%&+,:;=?@", b) != nullptr) {
      unescape = (rules & UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS) != 0;
    } else {
      unescape = rules != UU_NONE;
    }
    if (!unescape) {
      out += c;
      continue;
    }
    out += static_cast<char>(b);
    i += 2;
  }
  return out;
}

}  // namespace

// Ill-formed UTF-8 comes back with U+FFFD, as the runtime's conversion gives it.
CefString FakeUriDecodeUnits(const std::string& text, int rules) { return CefString(Unescape(text, rules)); }

std::string FakeUriDecode(const std::string& text, bool, int rules) { return FakeUriDecodeUnits(text, rules).ToString(); }

}  // namespace qv::test
