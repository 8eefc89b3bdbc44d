#pragma once
// Back-buffer rows to packed B, G, R, A bytes, one pure converter per format,
// and the clip's frame helpers (nearest-neighbour scaling, bottom-up copy).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::render {

// D3DFORMAT numbers the grab reads.
inline constexpr uint32_t kGrabFmtA8R8G8B8 = 21, kGrabFmtX8R8G8B8 = 22, kGrabFmtR5G6B5 = 23,
                          kGrabFmtX1R5G5B5 = 24, kGrabFmtA1R5G5B5 = 25, kGrabFmtA2B10G10R10 = 31,
                          kGrabFmtA2R10G10B10 = 35;

// Converts `width` pixels of one source row into `out` (width x 4 bytes).
using RowConverter = void (*)(const uint8_t* row, uint32_t width, uint8_t* out);

// The converter of a back-buffer format; null when the format is not read.
RowConverter RowConverterFor(uint32_t format);

// Source row of output row t (or column of output column i): source x t / out,
// 0 when the source is shorter than 2.
inline uint32_t NearestSource(uint32_t sourceSize, uint32_t outSize, uint32_t t) {
  return sourceSize < 2 ? 0 : static_cast<uint32_t>(uint64_t{sourceSize} * t / outSize);
}

// Resamples a packed BGRA image into `out` (width x height x 4, stride width x 4).
void ScaleNearest(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint32_t srcStride, uint32_t width,
                  uint32_t height, std::vector<uint8_t>* out);
void ScaleNearestInto(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint32_t srcStride,
                      uint32_t width, uint32_t height, uint8_t* out);

// The encoder takes RGB32 bottom-up: the last source row first, width x 4
// bytes per row into a packed buffer of `height` rows.
void CopyBottomUp(const uint8_t* src, uint32_t stride, uint32_t width, uint32_t height, uint8_t* out);

}  // namespace qv::render
