// Rules for texture dictionaries, native textures and texture chunks.
#include <algorithm>

#include "assets/rw/rw_rules.h"

namespace qv::assets::rw {
namespace {

constexpr uint64_t kNativeHeader = 88;
constexpr uint64_t kNameAt = 8, kMaskAt = 40;
constexpr uint32_t kFormatMask = 0x0F00u, kPal8 = 0x2000u, kPal4 = 0x4000u;
constexpr uint32_t kDxt1 = 0x31545844u, kDxt5 = 0x35545844u;  // 'DXT1'..'DXT5'
constexpr uint8_t kCubeFlag = 0x02;                           // Direct3D 9 cube texture
constexpr uint32_t kSkyMipmap = 0x110, kAnisotropy = 0x127;

// What the reader takes from a Direct3D 8 or 9 native texture header.
struct Native {
  uint32_t rasterFormat, width, height, depth, levels, faces;
  uint32_t block;  // bytes per 4x4 block of a compressed format, else 0
  uint32_t bytesPerPixel;
  uint64_t palette;
};

bool IsPcPlatform(const RwChunk& st) {
  const uint32_t platform = st.size >= 4 ? RwU32(st.body) : 0;
  return platform == 8 || platform == 9;
}

// The header of a PC native texture, or false when the struct holds none (other platforms are the reader's to refuse).
bool Header(const RwScope& s, const uint8_t** p) {
  const RwChunk* st = s.Struct();
  if (st == nullptr || !IsPcPlatform(*st) || st->size < kNativeHeader) return false;
  *p = st->body;
  return true;
}

uint32_t PixelBytes(uint32_t format) {
  switch (format & kFormatMask) {
    case 0x100: case 0x200: case 0x300: case 0xA00: return 2;  // 1555, 565, 4444, 555
    case 0x400: return 1;                                      // 8-bit luminance
    case 0x500: case 0x600: return 4;                          // 8888, 888
    default: return 0;
  }
}

Native Decode(const uint8_t* p) {
  Native n{};
  n.rasterFormat = RwU32(p + 72);
  n.width = RwU16(p + 80);
  n.height = RwU16(p + 82);
  n.depth = p[84];
  n.levels = p[85];
  const uint32_t platform = RwU32(p);
  const uint32_t d3dFormat = RwU32(p + 76);
  n.faces = platform == 9 && (p[87] & kCubeFlag) ? 6 : 1;
  uint32_t dxt = 0;  // 1..5
  if (platform == 9 && d3dFormat >= kDxt1 && d3dFormat <= kDxt5 && (d3dFormat & 0x00FFFFFFu) == (kDxt1 & 0x00FFFFFFu))
    dxt = (d3dFormat >> 24) - '0';
  if (platform == 8 && p[87] >= 1 && p[87] <= 5) dxt = p[87];
  n.block = dxt == 0 ? 0 : dxt == 1 ? 8 : 16;
  // Palette indexes take a byte a pixel at most.
  n.bytesPerPixel = (n.rasterFormat & (kPal8 | kPal4)) ? 1 : PixelBytes(n.rasterFormat);
  n.palette = (n.rasterFormat & kPal8) ? 256 * 4 : (n.rasterFormat & kPal4) ? 32 * 4 : 0;
  return n;
}

uint64_t LevelBytes(const Native& n, uint32_t level) {
  const uint64_t w = std::max(1u, n.width >> level), h = std::max(1u, n.height >> level);
  if (n.block) return std::max<uint64_t>(1, (w + 3) / 4) * std::max<uint64_t>(1, (h + 3) / 4) * n.block;
  return w * h * n.bytesPerPixel;
}

uint32_t MaxLevels(uint32_t side) {
  uint32_t levels = 1;
  while (side > 1) side >>= 1, ++levels;
  return levels;
}

bool Sane(const Native& n) {
  return n.width >= 1 && n.height >= 1 && n.width <= kMaxTextureSide && n.height <= kMaxTextureSide &&
         (n.faces == 1 || n.width == n.height) && (n.block != 0 || n.bytesPerPixel != 0) && n.levels >= 1 &&
         n.levels <= MaxLevels(std::max(n.width, n.height));
}

// Walks the level size words: false when a word or its level lies outside the struct
// or a level is larger than its raster; `end` receives the offset after the last level.
bool Levels(const Native& n, const uint8_t* p, uint64_t size, bool checkSizes, uint64_t* end) {
  uint64_t pos = kNativeHeader + n.palette;
  if (pos > size) return false;
  for (uint32_t f = 0; f < n.faces; ++f) {
    for (uint32_t l = 0; l < n.levels; ++l) {
      if (size - pos < 4) return false;
      const uint64_t bytes = RwU32(p + pos);
      if (checkSizes && bytes > LevelBytes(n, l)) return false;
      pos += 4;
      if (size - pos < bytes) return false;
      pos += bytes;
    }
  }
  *end = pos;
  return true;
}

bool NameString(const uint8_t* p, uint64_t size) { return size <= kTextureNameField && Terminated(p, size); }

}  // namespace

bool TextureStruct(const RwScope& s) {
  const RwChunk* st = s.Struct();
  return st == nullptr || st->size == 4;
}

bool TextureNameStrings(const RwScope& s) {
  bool ok = true;
  s.EachChild([&ok](const RwChunk& c, uint32_t) {
    if (c.type == kRwString || c.type == kRwUnicodeString) ok &= NameString(c.body, c.size);
  });
  return ok;
}

bool DictionaryCount(const RwScope& s) {
  const RwChunk* st = s.Struct();
  if (st == nullptr) return true;
  return st->size == 4 && RwU16(st->body) <= s.CountChildren(kRwTextureNative, s.structAt);
}

bool NativeHeader(const RwScope& s) {
  const RwChunk* st = s.Struct();
  // Every reader takes the platform word first, so a struct too short for it is refused whatever the platform.
  if (st == nullptr) return true;
  return st->size >= 4 && (!IsPcPlatform(*st) || st->size >= kNativeHeader);
}

bool NativeNames(const RwScope& s) {
  const uint8_t* p;
  return !Header(s, &p) || (Terminated(p + kNameAt, kTextureNameField) && Terminated(p + kMaskAt, kTextureNameField));
}

bool NativeDimensions(const RwScope& s) {
  const uint8_t* p;
  if (!Header(s, &p)) return true;
  const Native v = Decode(p);
  return v.width >= 1 && v.height >= 1 && v.width <= kMaxTextureSide && v.height <= kMaxTextureSide &&
         (v.faces == 1 || v.width == v.height);
}

bool NativeFormat(const RwScope& s) {
  const uint8_t* p;
  if (!Header(s, &p)) return true;
  const Native v = Decode(p);
  if (v.block != 0) return true;  // the reader sizes compressed levels from the format alone
  if (v.rasterFormat & kPal4) return v.depth == 4 || v.depth == 8;
  if (v.rasterFormat & kPal8) return v.depth == 8;
  // The raster's rows are sized from the depth, the level's bytes from the format.
  return v.bytesPerPixel != 0 && v.depth == 8 * v.bytesPerPixel;
}

bool NativeLevelCount(const RwScope& s) {
  const uint8_t* p;
  if (!Header(s, &p)) return true;
  const Native v = Decode(p);
  return v.levels >= 1 && v.levels <= MaxLevels(std::max(v.width, v.height));
}

bool NativeLevelWords(const RwScope& s) {
  const uint8_t* p;
  if (!Header(s, &p)) return true;
  const Native v = Decode(p);
  uint64_t end = 0;
  return Levels(v, p, s.Struct()->size, false, &end);
}

bool NativeLevelSizes(const RwScope& s) {
  const uint8_t* p;
  if (!Header(s, &p)) return true;
  const Native v = Decode(p);
  uint64_t end = 0;
  if (!Sane(v) || !Levels(v, p, s.Struct()->size, false, &end)) return true;
  return Levels(v, p, s.Struct()->size, true, &end);
}

bool NativeStructSize(const RwScope& s) {
  const uint8_t* p;
  if (!Header(s, &p)) return true;
  const Native v = Decode(p);
  uint64_t end = 0;
  const uint64_t size = s.Struct()->size;
  return !Levels(v, p, size, false, &end) || end == size;
}

bool EmbeddedTexture(const uint8_t* p, uint64_t size, uint64_t* used) {
  if (size < 12 || RwU32(p) != kRwTexture) return false;
  const uint64_t body = RwU32(p + 4);
  if (size - 12 < body) return false;
  *used = 12 + body;
  // Children: the 4-byte struct, the name and mask strings, the extension.
  bool sawStruct = false;
  uint64_t pos = 12;
  while (pos < 12 + body) {
    if (12 + body - pos < 12) return false;
    const uint32_t type = RwU32(p + pos);
    const uint64_t len = RwU32(p + pos + 4);
    pos += 12;
    if (12 + body - pos < len) return false;
    const uint8_t* c = p + pos;
    if (type == kRwStruct) {
      if (sawStruct || len != 4) return false;
      sawStruct = true;
    } else if (type == kRwString || type == kRwUnicodeString) {
      if (!NameString(c, len)) return false;
    } else if (type == kRwExtension) {
      for (uint64_t q = 0; q < len;) {
        if (len - q < 12) return false;
        const uint32_t id = RwU32(c + q);
        const uint64_t plen = RwU32(c + q + 4);
        if (len - q - 12 < plen || (id != kSkyMipmap && id != kAnisotropy) || plen < 4) return false;
        q += 12 + plen;
      }
    }
    pos += len;
  }
  return sawStruct;
}

}  // namespace qv::assets::rw
