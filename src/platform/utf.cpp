#include "platform/utf.h"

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

// The bytes PutUtf8 writes for c.
size_t Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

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

// Whether the next four UTF-16 units (the next eight UTF-8 bytes) are all
// ASCII: such runs, most of every text, convert without a test per unit.
bool AsciiUnits(const char16_t* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return (w & 0xFF80FF80FF80FF80ull) == 0;
}
bool AsciiBytes(const char* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return (w & 0x8080808080808080ull) == 0;
}

// Measured first, then written into a block of exactly that size: browser
// texts run to kilobytes, and growing byte by byte costs a check per byte.
template <typename Unit>
std::string FromUtf16(const Unit* p, size_t n) {
  // Code points are read the same way both times, so the count and the
  // writing cannot disagree.
  size_t bytes = 0;
  for (size_t i = 0; i < n;) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
      if (n - i >= 4 && AsciiUnits(reinterpret_cast<const char16_t*>(p + i))) {
        bytes += 4;  // four plain units, a byte each
        i += 4;
        continue;
      }
    }
    bytes += Utf8Length(NextUnitCodePoint(p, n, i));
  }
  std::string out(bytes, '\0');
  char* at = out.data();
  for (size_t i = 0; i < n;) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
      if (n - i >= 4 && AsciiUnits(reinterpret_cast<const char16_t*>(p + i))) {
        for (size_t k = 0; k < 4; ++k) at[k] = static_cast<char>(p[i + k]);
        at += 4;
        i += 4;
        continue;
      }
    }
    const char32_t u = static_cast<char16_t>(p[i]);
    if (u < 0x80) {
      *at++ = static_cast<char>(u);
      ++i;
      continue;
    }
    at = PutUtf8(at, NextUnitCodePoint(p, n, i));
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
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (text.size() - i >= 8 && AsciiBytes(text.data() + i)) {
      for (size_t k = 0; k < 8; ++k) out[n + k] = static_cast<Unit>(text[i + k]);
      n += 8;
      i += 8;
      continue;
    }
    const char32_t c = NextCodePoint(text, i);
    if (c >= 0x10000) {
      out[n++] = static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<Unit>(c);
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

std::string Utf16ToUtf8(std::u16string_view text) { return FromUtf16(text.data(), text.size()); }
std::u16string Utf8ToUtf16(std::string_view text) { return ToUtf16<std::u16string>(text); }
std::string WideToUtf8(std::wstring_view text) { return FromUtf16(text.data(), text.size()); }
std::wstring Utf8ToWide(std::string_view text) { return ToUtf16<std::wstring>(text); }

}  // namespace qv::platform
