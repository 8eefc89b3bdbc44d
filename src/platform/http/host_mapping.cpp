/*
 * Maps a UTF-8 host to its UTS 46 form in one pass, appending to the output as it goes. Runs of
 * valid ASCII are copied whole; any other code point is decoded strictly, looked up in a sorted
 * range table, then kept, replaced, dropped or refused. After a refusal the output still holds the
 * part mapped before the offending bytes, so it is a result only with kOk.
 */
#include "platform/http/host_mapping.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qv::platform {
namespace {

struct Uts46Row {
  // A row holds from this code point up to the next row's first, so the binary search needs
  // ascending rows.
  uint32_t first;
  // Bits 0-1 are the kind, bits 2-8 the replacement's length in bytes, the rest its offset in
  // kUts46Mapped: 1545 = 3 << 9 | 2 << 2 | 1 is mapped, 2 bytes at offset 3.
  uint32_t packed;
};

#include "platform/http/uts46_table.inc"

enum : uint32_t { kUts46Valid = 0, kUts46MappedKind = 1, kUts46Ignored = 2 };

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool Uts46NextCodePoint(std::string_view s, size_t* i, uint32_t* out) {
  const auto b = static_cast<uint8_t>(s[*i]);
  size_t len;
  uint32_t c;
  if (b < 0x80) {
    *out = b;
    ++*i;
    return true;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, c = b & 0x07;
  } else {
    return false;
  }
  // A sequence cut off by the end of the text fails before its tail is read; a failure leaves *i
  // and *out unchanged.
  if (s.size() - *i < len) return false;
  for (size_t k = 1; k < len; ++k) {
    const auto t = static_cast<uint8_t>(s[*i + k]);
    if ((t & 0xC0) != 0x80) return false;
    c = (c << 6) | (t & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, ED A0 80 to the surrogate
  // U+D800.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return false;
  *i += len;
  *out = c;
  return true;
}

constexpr const Uts46Row& Uts46RowOf(uint32_t c) {
  const auto* end = std::end(kUts46Rows);
  const auto* it = std::upper_bound(std::begin(kUts46Rows), end, c,
                                    [](uint32_t v, const Uts46Row& r) { return v < r.first; });
  return *(it - 1);  // the first row starts at U+0000
}

// The table's rows for ASCII, looked up directly: nearly every host is ASCII
// and the rule runs for every request.
struct AsciiRows {
  uint32_t packed[0x80];
};
constexpr AsciiRows MakeAsciiRows() {
  AsciiRows rows{};
  for (uint32_t c = 0; c < 0x80; ++c) rows.packed[c] = Uts46RowOf(c).packed;
  return rows;
}
constexpr AsciiRows kAscii = MakeAsciiRows();

bool IsValidAscii(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b < 0x80 && (kAscii.packed[b] & 3) == kUts46Valid;
}

}  // namespace

HostMapResult MapHostUts46(std::string_view host, std::string* out) {
  out->clear();
  out->reserve(host.size());
  for (size_t i = 0; i < host.size();) {
    const size_t at = i;
    // A run of valid ASCII is kept as it stands.
    while (i < host.size() && IsValidAscii(host[i])) ++i;
    if (i != at) {
      out->append(host, at, i - at);
      continue;
    }
    uint32_t c = 0;
    if (!Uts46NextCodePoint(host, &i, &c)) return HostMapResult::kBadUtf8;
    const uint32_t packed = c < 0x80 ? kAscii.packed[c] : Uts46RowOf(c).packed;
    switch (packed & 3) {
      case kUts46Valid:
        out->append(host, at, i - at);
        break;
      case kUts46MappedKind:
        out->append(kUts46Mapped + (packed >> 9), (packed >> 2) & 0x7F);
        break;
      case kUts46Ignored:
        break;
      default:
        return HostMapResult::kDisallowed;
    }
  }
  return HostMapResult::kOk;
}

const char* HostMappingUnicodeVersion() { return kUts46UnicodeVersion; }

}  // namespace qv::platform
