#include "platform/utf.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace qv::platform {

std::string CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from UTF-16 at p[i], a lone surrogate as U+FFFD; advances i
// past the units it used.
template <typename Unit>
char32_t NextUnitCodePoint(const Unit* p, size_t n, size_t& i) {
  const char32_t u = static_cast<char16_t>(p[i++]);
  if (u < 0xD800 || u > 0xDFFF) return u;
  if (u <= 0xDBFF && i < n) {
    const char32_t lo = static_cast<char16_t>(p[i]);
    if (lo >= 0xDC00 && lo <= 0xDFFF) {
      ++i;
      return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    }
  }
  return kReplacement;
}

char* PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Text is read a block at a time, as whole words: a run of ASCII, most of every
// text, costs one test per block, and a block is counted without a test per
// unit. A block holding anything else is written unit by unit before the next
// block is tried. The words hold their units in memory order (little-endian).
static_assert(std::endian::native == std::endian::little);
constexpr size_t kBlockUnits = 16;  // 32 bytes of UTF-16
constexpr size_t kBlockBytes = 32;
constexpr size_t kBlockWords = 4;

struct Words {
  uint64_t w[kBlockWords];
};

Words LoadWords(const void* p) {
  Words words;
  std::memcpy(words.w, p, sizeof words.w);
  return words;
}

// Each 16-bit lane of a word holding `v`.
constexpr uint64_t Lanes(uint16_t v) { return 0x0001000100010001ull * v; }

// The top bit of each 16-bit lane of x that is not zero.
uint64_t NonZeroLanes(uint64_t x) { return (((x & Lanes(0x7FFF)) + Lanes(0x7FFF)) | x) & Lanes(0x8000); }

bool AsciiUnits(const Words& u) { return ((u.w[0] | u.w[1] | u.w[2] | u.w[3]) & Lanes(0xFF80)) == 0; }
bool AsciiBytes(const Words& b) { return ((b.w[0] | b.w[1] | b.w[2] | b.w[3]) & 0x8080808080808080ull) == 0; }

// A block of ASCII units as its bytes, and back.
void NarrowBlock(const Words& u, char* out) {
  for (size_t k = 0; k < kBlockWords; ++k) {
    const uint64_t w = u.w[k];
    const auto four = static_cast<uint32_t>((w & 0xFF) | ((w >> 8) & 0xFF00) | ((w >> 16) & 0xFF0000) |
                                            ((w >> 24) & 0xFF000000));
    std::memcpy(out + 4 * k, &four, sizeof four);
  }
}
template <typename Unit>
void WidenBlock(const Words& b, Unit* out) {
  if constexpr (sizeof(Unit) == sizeof(char16_t)) {
    for (size_t k = 0; k < kBlockWords * 2; ++k) {
      const uint64_t x = (b.w[k / 2] >> (32 * (k % 2))) & 0xFFFFFFFF;
      const uint64_t four = (x & 0xFF) | ((x & 0xFF00) << 8) | ((x & 0xFF0000) << 16) | ((x & 0xFF000000) << 24);
      std::memcpy(out + 4 * k, &four, sizeof four);
    }
  } else {
    unsigned char bytes[kBlockBytes];
    std::memcpy(bytes, b.w, sizeof bytes);
    for (size_t k = 0; k < kBlockBytes; ++k) out[k] = static_cast<Unit>(bytes[k]);
  }
}

// The UTF-8 bytes of a block of units each read alone (a surrogate counts as
// three, which is what a lone one becomes: U+FFFD); its surrogates added to
// `surrogates`.
size_t BlockUtf8Size(const Words& u, size_t& surrogates) {
  size_t bytes = kBlockUnits;
  for (size_t k = 0; k < kBlockWords; ++k) {
    const uint64_t w = u.w[k];
    bytes += std::popcount(NonZeroLanes(w & Lanes(0xFF80))) + std::popcount(NonZeroLanes(w & Lanes(0xF800)));
    surrogates += std::popcount(~NonZeroLanes((w & Lanes(0xF800)) ^ Lanes(0xD800)) & Lanes(0x8000));
  }
  return bytes;
}

// The bytes FromUtf16 writes for p[0, n): each unit counted alone, then two
// taken off for each whole pair (four bytes, not two U+FFFD's six).
template <typename Unit>
size_t Utf8Size(const Unit* p, size_t n) {
  size_t bytes = 0;
  size_t surrogates = 0;
  if constexpr (sizeof(Unit) == sizeof(char16_t)) {
    size_t i = 0;
    for (; n - i >= kBlockUnits; i += kBlockUnits) bytes += BlockUtf8Size(LoadWords(p + i), surrogates);
    if (i < n) {
      // The last units padded with NULs, a byte each, taken off again.
      Words tail{};
      std::memcpy(tail.w, p + i, (n - i) * sizeof(Unit));
      bytes += BlockUtf8Size(tail, surrogates) - (kBlockUnits - (n - i));
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      const auto u = static_cast<char16_t>(p[i]);
      bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
      if (u >= 0xD800 && u <= 0xDFFF) ++surrogates;
    }
  }
  if (surrogates == 0) return bytes;
  for (size_t k = 0; k + 1 < n; ++k) {
    const auto hi = static_cast<char16_t>(p[k]);
    const auto lo = static_cast<char16_t>(p[k + 1]);
    if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
      bytes -= 2;
      ++k;
    }
  }
  return bytes;
}

// Measured first, then written into a block of exactly that size: browser
// texts run to kilobytes, and growing byte by byte costs a check per byte.
template <typename Unit>
std::string FromUtf16(const Unit* p, size_t n) {
  std::string out(Utf8Size(p, n), '\0');
  char* at = out.data();
  for (size_t i = 0; i < n;) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
      if (n - i >= kBlockUnits) {
        const Words block = LoadWords(p + i);
        if (AsciiUnits(block)) {
          NarrowBlock(block, at);
          at += kBlockUnits;
          i += kBlockUnits;
          continue;
        }
      }
    }
    const size_t end = n - i > kBlockUnits ? i + kBlockUnits : n;
    while (i < end) {
      // Below U+0800 a unit is its own code point, never part of a pair.
      const auto u = static_cast<char16_t>(p[i]);
      if (u < 0x800) {
        at = PutUtf8(at, u);
        ++i;
      } else {
        at = PutUtf8(at, NextUnitCodePoint(p, n, i));
      }
    }
  }
  return out;
}

// One code point from UTF-8 at p[i]; advances i past what it used (one byte
// for an ill-formed sequence, which gives U+FFFD).
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const uint8_t b = static_cast<uint8_t>(s[i]);
  size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    const uint8_t t = static_cast<uint8_t>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (t & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return c;
}

template <typename Unit>
size_t WriteUtf16(std::string_view text, Unit* out) {
  const size_t size = text.size();
  size_t n = 0;
  for (size_t i = 0; i < size;) {
    if (size - i >= kBlockBytes) {
      const Words block = LoadWords(text.data() + i);
      if (AsciiBytes(block)) {
        WidenBlock(block, out + n);
        n += kBlockBytes;
        i += kBlockBytes;
        continue;
      }
    }
    const size_t end = size - i > kBlockBytes ? i + kBlockBytes : size;
    while (i < end) {
      const char32_t c = NextCodePoint(text, i);
      if (c >= 0x10000) {
        out[n++] = static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
        out[n++] = static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        out[n++] = static_cast<Unit>(c);
      }
    }
  }
  return n;
}

// Written into a block of the most units the text can give, then cut.
template <typename Str>
Str ToUtf16(std::string_view text) {
  Str out(text.size(), typename Str::value_type{});
  out.resize(WriteUtf16(text, out.data()));
  return out;
}

}  // namespace

size_t Utf8ToUtf16(std::string_view text, char16_t* out) { return WriteUtf16(text, out); }
size_t Utf8ToUtf16(std::string_view text, wchar_t* out) { return WriteUtf16(text, out); }

std::string Utf16ToUtf8(std::u16string_view text) { return FromUtf16(text.data(), text.size()); }
std::u16string Utf8ToUtf16(std::string_view text) { return ToUtf16<std::u16string>(text); }
std::string WideToUtf8(std::wstring_view text) { return FromUtf16(text.data(), text.size()); }
std::wstring Utf8ToWide(std::string_view text) { return ToUtf16<std::wstring>(text); }

}  // namespace qv::platform
