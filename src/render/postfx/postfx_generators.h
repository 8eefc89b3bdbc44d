#pragma once
// What post-processing puts into its textures and how big it makes its
// targets, as plain numbers: the colour lookup table, the lens dirt, the
// vignette mask and the target sizes. Texels are D3DCOLOR words (0xAARRGGBB).
#include <cstdint>

#include "render/postfx/postfx_tables.h"

namespace qv::render {

inline constexpr int kLutWidth = 256, kLutHeight = 16;  // 16 blue slices of 16 x 16
inline constexpr int kDirtSize = 256;
inline constexpr int kVignetteSize = 128;

// The graded colour of one input, each channel 0..1: exposure, warmth and
// tint, lift, filmic curve, contrast, saturation, in that order.
void GradeColour(const float params[kPresetParams], float intensity, float exposure, float rgb[3]);
// Row g, column 16 b + r holds the grade of (r, g, b) / 15.
void BuildColourLutTexels(const float params[kPresetParams], float intensity, float exposure,
                          uint32_t out[kLutWidth * kLutHeight]);

// The procedural lens dirt: the same on every run and every machine.
void BuildLensDirtTexels(uint32_t out[kDirtSize * kDirtSize]);

// Black with an alpha that rises from 55% of the way to the corner.
uint32_t VignetteTexel(int x, int y);
void BuildVignetteTexels(uint32_t out[kVignetteSize * kVignetteSize]);

struct TargetSize {
  uint32_t width = 0, height = 0;
};
// Half the frame, at least 1 x 1.
TargetSize HalfTargetSize(uint32_t width, uint32_t height);
// The frame divided by the quality's divisor, at least 1 x 1.
TargetSize BloomTargetSize(uint32_t width, uint32_t height, int divisor);

// The linear depth a / (z - b) from the projection's _33 and _43; false when
// the matrix does not describe a usable perspective.
bool DepthLinearisation(float m33, float m43, float* a, float* b);

}  // namespace qv::render
