/*
 * Turns Direct3D back-buffer rows into packed B, G, R, A bytes, and resizes or flips the resulting
 * image. RowConverterFor picks one row function by format, so no pixel loop has to test the
 * format. The converters keep no state between rows and force alpha to 255. The scaling and
 * flipping helpers work on four-byte pixels and trust the caller's buffer sizes, except
 * ScaleNearest, which sizes its own vector.
 */
#include "render/capture/capture_pixels.h"

#include <cstring>

namespace qv::render {
namespace {

// Uses memcpy because a byte pointer into a row promises no 4-byte alignment. The shifts below
// expect a little-endian load.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// 5- and 6-bit channels to 8 bits, rounded: tables, as a division per channel costs.
template <uint32_t kMax>
struct ExpandTable {
  uint8_t v[kMax + 1];
  constexpr ExpandTable() : v{} {
    // Adding kMax / 2 before dividing rounds to nearest: 5-bit 16 gives (4080 + 15) / 31 = 132,
    // and 31 gives 255.
    for (uint32_t c = 0; c <= kMax; ++c) v[c] = static_cast<uint8_t>((c * 255 + kMax / 2) / kMax);
  }
};
constexpr ExpandTable<31> kExpand5;
constexpr ExpandTable<63> kExpand6;
constexpr uint8_t Expand5(uint32_t c) { return kExpand5.v[c]; }
constexpr uint8_t Expand6(uint32_t c) { return kExpand6.v[c]; }

// The game's back-buffer alpha means nothing, so every format leaves 255.
void FromX8R8G8B8(const uint8_t* row, uint32_t width, uint8_t* out) {
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t v = Load32(row + i * 4) | 0xFF000000u;
    std::memcpy(out + i * 4, &v, 4);
  }
}

void Store(uint8_t* out, uint32_t b, uint32_t g, uint32_t r) {
  const uint32_t v = b | (g << 8) | (r << 16) | 0xFF000000u;
  std::memcpy(out, &v, 4);
}

void FromR5G6B5(const uint8_t* row, uint32_t width, uint8_t* out) {
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t p = Load16(row + i * 2);
    Store(out + i * 4, Expand5(p & 31), Expand6((p >> 5) & 63), Expand5((p >> 11) & 31));
  }
}

void FromX1R5G5B5(const uint8_t* row, uint32_t width, uint8_t* out) {
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t p = Load16(row + i * 2);
    Store(out + i * 4, Expand5(p & 31), Expand5((p >> 5) & 31), Expand5((p >> 10) & 31));
  }
}

template <bool kRedLow>
void From10Bit(const uint8_t* row, uint32_t width, uint8_t* out) {
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t p = Load32(row + i * 4);
    // Dropping the two low bits maps 1023 to 255 and 514 to 128. The low field is red when kRedLow
    // is set, otherwise blue.
    const uint32_t low = (p & 1023) >> 2, high = ((p >> 20) & 1023) >> 2;
    Store(out + i * 4, kRedLow ? high : low, ((p >> 10) & 1023) >> 2, kRedLow ? low : high);
  }
}

}  // namespace

RowConverter RowConverterFor(uint32_t format) {
  switch (format) {
    case kGrabFmtA8R8G8B8:
    case kGrabFmtX8R8G8B8:
      return &FromX8R8G8B8;
    case kGrabFmtR5G6B5:
      return &FromR5G6B5;
    case kGrabFmtX1R5G5B5:
    case kGrabFmtA1R5G5B5:
      return &FromX1R5G5B5;
    case kGrabFmtA2R10G10B10:
      return &From10Bit<false>;
    case kGrabFmtA2B10G10R10:
      return &From10Bit<true>;
    default:
      return nullptr;
  }
}

void ScaleNearestInto(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint32_t srcStride,
                      uint32_t width, uint32_t height, uint8_t* out) {
  for (uint32_t t = 0; t < height; ++t) {
    // As t stays below height, the index stays inside the source: 4 rows scaled to 2 read rows 0
    // and 2. size_t keeps the byte offset from wrapping at 32 bits.
    const uint8_t* row = src + size_t{NearestSource(srcHeight, height, t)} * srcStride;
    uint8_t* dst = out + size_t{t} * width * 4;
    for (uint32_t i = 0; i < width; ++i) std::memcpy(dst + i * 4, row + size_t{NearestSource(srcWidth, width, i)} * 4, 4);
  }
}

void ScaleNearest(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint32_t srcStride, uint32_t width,
                  uint32_t height, std::vector<uint8_t>* out) {
  // `src` must not point into `out`, since resizing may move its storage.
  out->resize(size_t{width} * height * 4);
  ScaleNearestInto(src, srcWidth, srcHeight, srcStride, width, height, out->data());
}

void CopyBottomUp(const uint8_t* src, uint32_t stride, uint32_t width, uint32_t height, uint8_t* out) {
  // With three rows, output row 0 takes source row 2. Stride padding is not copied.
  for (uint32_t r = 0; r < height; ++r)
    std::memcpy(out + size_t{r} * width * 4, src + size_t{height - 1 - r} * stride, size_t{width} * 4);
}

}  // namespace qv::render
