#pragma once
// The WHATWG parser's labels (whatwg_host_oracle.js, made at configure time)
// and the changes that keep a seed's label: each derived from what the parser
// itself did with a code point, not from our own mapping table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test::whatwg {

struct OracleSeed {
  const char* host;
  uint8_t verdict;  // 0 elsewhere, 1 local, 2 not a host
};
struct OracleMapping {
  uint32_t codePoint;
  const char* ascii;  // what the parser turns it into
};

#include "whatwg_host_oracle.inc"

inline constexpr uint8_t kElsewhere = 0, kLocal = 1, kNoHost = 2;

inline void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One unit of the host being changed: a code point, maybe written as
// percent escapes of its UTF-8 bytes.
struct Unit {
  uint32_t codePoint;
  bool escaped;
};

inline std::vector<Unit> Units(const std::string& text) {
  std::vector<Unit> units;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    units.push_back({c, false});
    i += len;
  }
  return units;
}

inline std::string Text(const std::vector<Unit>& units) {
  std::string out;
  for (const Unit& u : units) {
    if (!u.escaped) {
      AppendUtf8(&out, u.codePoint);
      continue;
    }
    std::string bytes;
    AppendUtf8(&bytes, u.codePoint);
    static const char* kHex = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Applies the changes `ops` names (three bytes each: kind, where, which) to
// the seed. Each keeps the parser's reading of the host: it percent-decodes a
// host before mapping it, removes the ignored code points, maps the others
// one at a time, and folds ASCII case. A bracketed (IPv6) host is read
// without any of that: only its case changes.
inline std::string Mutate(const OracleSeed& seed, const uint8_t* ops, size_t size) {
  std::vector<Unit> units = Units(seed.host);
  const bool v6 = !units.empty() && units.front().codePoint == '[';
  constexpr size_t kIgnored = sizeof(kOracleIgnored) / sizeof(kOracleIgnored[0]);
  constexpr size_t kMapped = sizeof(kOracleToAscii) / sizeof(kOracleToAscii[0]);
  for (size_t i = 0; i + 3 <= size && units.size() < 200; i += 3) {
    const uint8_t kind = ops[i] % 4;
    const size_t at = ops[i + 1] % (units.size() + 1);
    const uint8_t which = ops[i + 2];
    if (kind == 2 || v6) {  // case
      if (at < units.size() && !units[at].escaped) {
        uint32_t& c = units[at].codePoint;
        if (c >= 'a' && c <= 'z') c -= 32;
        else if (c >= 'A' && c <= 'Z') c += 32;
      }
      continue;
    }
    if (kind == 0) {  // a removed code point
      units.insert(units.begin() + static_cast<ptrdiff_t>(at),
                   Unit{kOracleIgnored[(which * 7u + ops[i + 1]) % kIgnored], (which & 0x80) != 0});
    } else if (kind == 1) {  // a look-alike for the ASCII text at or after `at`
      const OracleMapping& m = kOracleToAscii[(which * 131u + ops[i + 1] * 7u) % kMapped];
      const std::string want = m.ascii;
      for (size_t from = at; from + want.size() <= units.size(); ++from) {
        bool match = true;
        for (size_t k = 0; k < want.size() && match; ++k) {
          const Unit& u = units[from + k];
          uint32_t c = u.codePoint;
          if (c >= 'A' && c <= 'Z') c += 32;
          match = !u.escaped && c == static_cast<uint8_t>(want[k]);
        }
        if (!match) continue;
        units.erase(units.begin() + static_cast<ptrdiff_t>(from), units.begin() + static_cast<ptrdiff_t>(from + want.size()));
        units.insert(units.begin() + static_cast<ptrdiff_t>(from), Unit{m.codePoint, false});
        break;
      }
    } else if (at < units.size() && units[at].codePoint != '%') {  // written as escapes
      units[at].escaped = true;
    }
  }
  return Text(units);
}

}  // namespace qv::test::whatwg
