// Small real URL helpers for the fake runtime: enough of a URL parser (special
// schemes read '\' as '/', dot segments in their %2e forms are resolved) and of
// the URI decoder (the unescape rules by flag, control bytes kept escaped).
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf.h"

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

// Whether the escape at p[i] ("%XX", within p[0, size)) is undone under
// these rules; its byte in `byte`. Read through plain pointers: this file is
// built without coverage, the library's inline accessors may not be.
bool Unescapes(const char16* p, size_t size, size_t i, int rules, unsigned char& byte) {
  if (p[i] != '%' || size - i < 3 || p[i + 1] > 0x7F || p[i + 2] > 0x7F) return false;
  const int hi = HexValue(static_cast<char>(p[i + 1]));
  const int lo = HexValue(static_cast<char>(p[i + 2]));
  if (hi < 0 || lo < 0) return false;
  const auto b = static_cast<unsigned char>(hi * 16 + lo);
  byte = b;
  if (b < 0x20 || b == 0x7F) return false;  // control bytes stay escaped
  if (b == ' ') return (rules & UU_SPACES) != 0;
  if (b == '/' || b == '\\') return (rules & UU_PATH_SEPARATORS) != 0;
  if (std::strchr("#$%&+,:;=?@", b) != nullptr) return (rules & UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS) != 0;
  return rules != UU_NONE;
}

bool IsSurrogate(char16 u) { return u >= 0xD800 && u <= 0xDFFF; }

}  // namespace

// The runtime reads the text as UTF-8, undoes the escapes and reads the bytes
// back: done here in the units themselves. A unit outside an escape stands as
// it is (a lone surrogate as U+FFFD); each run of undone escapes is read as
// UTF-8 on its own, which gives what reading the whole text would: a plain
// unit is always a whole UTF-8 sequence, whose first byte never continues
// one, so no sequence spans a run and its neighbours.
CefString FakeUriDecodeUnits(CefUnits text, int rules) {
  const char16* p = text.data();
  const size_t size = text.size();
  // Every unit gives at most one and every escape (three units) at most one.
  auto* units = new char16[size + 1];
  char* run = nullptr;  // a run's bytes, a third of the text at most
  size_t n = 0;
  const bool plus = (rules & UU_REPLACE_PLUS_WITH_SPACE) != 0;
  for (size_t i = 0; i < size;) {
    unsigned char byte = 0;
    if (Unescapes(p, size, i, rules, byte)) {
      if (run == nullptr) run = new char[size / 3 + 1];
      size_t length = 0;
      do {
        run[length++] = static_cast<char>(byte);
        i += 3;
      } while (i < size && Unescapes(p, size, i, rules, byte));
      n += platform::Utf8ToUtf16(std::string_view(run, length), units + n);
      continue;
    }
    const char16 u = p[i++];
    if (u == '+' && plus) {
      units[n++] = ' ';
    } else if (!IsSurrogate(u)) {
      units[n++] = u;
    } else if (u <= 0xDBFF && i < size && p[i] >= 0xDC00 && p[i] <= 0xDFFF) {
      units[n++] = u;
      units[n++] = p[i++];
    } else {
      units[n++] = 0xFFFD;
    }
  }
  delete[] run;
  units[n] = 0;
  CefString decoded;
  cef_string_t* target = decoded.GetWritableStruct();
  target->str = units;
  target->length = n;
  target->dtor = [](char16* q) { delete[] q; };
  return decoded;
}

std::string FakeUriDecode(const std::string& text, bool, int rules) {
  const CefString units(text);
  return FakeUriDecodeUnits(CefUnits(units.c_str(), units.length()), rules).ToString();
}

}  // namespace qv::test
