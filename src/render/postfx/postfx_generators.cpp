/*
 * Computes texture contents, target sizes and depth constants with plain arithmetic and no device.
 * The lookup table runs GradeColour over a 16 x 16 x 16 grid, the dirt adds soft ellipses into a
 * float buffer before packing it, and the vignette is a function of distance alone. No state
 * survives a call, so equal inputs give equal results. Callers provide output arrays of the full
 * declared size.
 */
#include "render/postfx/postfx_generators.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv::render {
namespace {

// _33 of a usable projection: above 1 (far beyond near), below the point where
// far and near are too close to tell apart.
constexpr float kMinDepthScale = 1.0001f, kMaxDepthScale = 10000.f;
constexpr float kHableWhite = 0.22065729f;  // the curve at 1, so 1 maps to 1

// The subtracted term is the ratio at 0, 0.004 / 0.06, so black stays black; at 1 the ratio is
// 0.204 / 0.71 = 0.28732, which leaves the 0.22066 divided by here.
float Hable(float u) {
  return (((0.15f * u + 0.05f) * u + 0.004f) / ((0.15f * u + 0.5f) * u + 0.06f) - 0.0666667f) / kHableWhite;
}

// Rounds to nearest despite its name: 0.5 becomes 127.5 + 0.5 = 128. Clamping first keeps the cast
// within 0..255.
uint8_t Truncated(float v) { return static_cast<uint8_t>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); }

uint32_t TexelArgb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// The dirt's generator: x' = 1664525 x + 1013904223, a draw is the top 24 bits in 0..1.
class DirtRandom {
 public:
  float Next() {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same everywhere; a float holds
    // the 24-bit draw exactly.
    x_ = 1664525u * x_ + 1013904223u;
    return static_cast<float>(x_ >> 8) / 16777215.f;
  }

 private:
  uint32_t x_ = 0x5EED1234u;
};

struct DirtShape {
  float cx, cy, rx, ry, red, blue, strength;
};

// Adds one ellipse, clipped at the texture's edges. The weight falls from `strength` at the centre
// to 0 at the rim: halfway out q is 0.25, so strength 0.5 adds 0.5625 * 0.5 = 0.28. Both radii
// must be above 0, and sums may pass 1 until the final packing clamps them.
void AddShape(std::vector<float>& rgb, const DirtShape& s) {
  const int x0 = std::max(0, static_cast<int>(std::floor(s.cx - s.rx)));
  const int x1 = std::min(kDirtSize - 1, static_cast<int>(std::ceil(s.cx + s.rx)));
  const int y0 = std::max(0, static_cast<int>(std::floor(s.cy - s.ry)));
  const int y1 = std::min(kDirtSize - 1, static_cast<int>(std::ceil(s.cy + s.ry)));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const float dx = (static_cast<float>(x) - s.cx) / s.rx, dy = (static_cast<float>(y) - s.cy) / s.ry;
      const float q = dx * dx + dy * dy;
      // Beyond the rim the squared term would grow again and light the box's corners.
      if (q >= 1.f) continue;
      const float w = (1.f - q) * (1.f - q) * s.strength;
      float* t = &rgb[(static_cast<size_t>(y) * kDirtSize + x) * 3];
      t[0] += w * s.red;
      t[1] += w;
      t[2] += w * s.blue;
    }
  }
}

}  // namespace

// Grades `c` in place. `I` scales each preset parameter towards neutral, so at 0 only `exposure`
// still acts: a contrast of 1.2 at intensity 0.5 works as 1.1 and moves 0.8 to 0.83. The result is
// not clamped.
void GradeColour(const float p[kPresetParams], float I, float exposure, float c[3]) {
  const float gain = exposure * ((p[kPExposure] - 1.f) * I + 1.f);
  for (int i = 0; i < 3; ++i) c[i] *= gain;
  const float w = p[kPWarmth] * I * 0.12f;
  c[0] *= 1.f + w;
  c[2] *= 1.f - w;
  c[1] *= 1.f + p[kPTint] * I * 0.08f;
  const float lift = p[kPLift] * I;
  for (int i = 0; i < 3; ++i) c[i] = (1.f - c[i]) * lift + c[i];
  const float filmic = p[kPFilmic] * I;
  for (int i = 0; i < 3; ++i) c[i] = (Hable(std::clamp(c[i], 0.f, 1.f)) - c[i]) * filmic + c[i];
  const float contrast = (p[kPContrast] - 1.f) * I + 1.f;
  for (int i = 0; i < 3; ++i) c[i] = (c[i] - 0.5f) * contrast + 0.5f;
  const float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  const float saturation = (p[kPSaturation] - 1.f) * I + 1.f;
  for (int i = 0; i < 3; ++i) c[i] = (c[i] - y) * saturation + y;
}

void BuildColourLutTexels(const float p[kPresetParams], float I, float exposure, uint32_t out[kLutWidth * kLutHeight]) {
  for (int g = 0; g < 16; ++g) {
    for (int b = 0; b < 16; ++b) {
      for (int r = 0; r < 16; ++r) {
        float c[3] = {r / 15.f, g / 15.f, b / 15.f};
        GradeColour(p, I, exposure, c);
        // For r = 3, g = 2, b = 5 the index is 2 * 256 + 16 * 5 + 3 = 595.
        out[g * kLutWidth + 16 * b + r] = TexelArgb(255, Truncated(c[0]), Truncated(c[1]), Truncated(c[2]));
      }
    }
  }
}

void BuildLensDirtTexels(uint32_t out[kDirtSize * kDirtSize]) {
  std::vector<float> rgb(static_cast<size_t>(kDirtSize) * kDirtSize * 3, 0.04f);
  DirtRandom rnd;
  for (int i = 0; i < 190; ++i) {  // soft spots
    float r[8];
    // Draws are taken in a fixed order; changing their number would alter every later shape,
    // streaks included.
    for (float& v : r) v = rnd.Next();
    DirtShape s{};
    // The product of two draws favours small spots, with radii from 2 to 28.
    float rx = r[1] * r[0] * 26.f + 2.f;
    s.ry = std::max(1.f, (r[5] * 0.6f + 0.7f) * rx);
    s.red = r[3] * 0.35f + 0.85f;
    s.blue = r[2] * 0.4f + 0.85f;
    s.strength = r[4] * 0.85f + 0.25f;
    s.cy = r[6] * 256.f;
    s.cx = r[7] * 256.f;
    s.rx = std::max(1.f, rx);
    AddShape(rgb, s);
  }
  for (int i = 0; i < 26; ++i) {  // streaks, the sequence continuing
    float r[7];
    for (float& v : r) v = rnd.Next();
    DirtShape s{};
    s.rx = std::max(1.f, r[0] * 46.f + 14.f);
    s.blue = r[1] * 0.3f + 0.9f;
    s.red = r[2] * 0.2f + 0.9f;
    s.strength = r[3] * 0.3f + 0.1f;
    s.ry = std::max(1.f, r[4] * 6.f + 2.f);
    s.cy = r[5] * 256.f;
    s.cx = r[6] * 256.f;
    AddShape(rgb, s);
  }
  for (size_t i = 0; i < static_cast<size_t>(kDirtSize) * kDirtSize; ++i) {
    auto ch = [&](int k) { return static_cast<uint8_t>(std::lround(std::clamp(rgb[i * 3 + k], 0.f, 1.f) * 255.f)); };
    out[i] = TexelArgb(255, ch(0), ch(1), ch(2));
  }
}

uint32_t VignetteTexel(int x, int y) {
  // 63.5 is the middle of the 128 texels and 89.80256 the distance to a corner. Texel (0, 64) lies
  // at 0.707 of that, giving (0.707 - 0.55) / 0.45 = 0.349 and an alpha of 89.
  const float dx = static_cast<float>(x) - 63.5f, dy = static_cast<float>(y) - 63.5f;
  const float d = std::sqrt(dx * dx + dy * dy);
  const float a = std::clamp((d / 89.80256f - 0.55f) / 0.45f, 0.f, 1.f) * 255.f;
  return uint32_t(static_cast<uint8_t>(a)) << 24;
}

void BuildVignetteTexels(uint32_t out[kVignetteSize * kVignetteSize]) {
  for (int y = 0; y < kVignetteSize; ++y) {
    for (int x = 0; x < kVignetteSize; ++x) out[y * kVignetteSize + x] = VignetteTexel(x, y);
  }
}

TargetSize HalfTargetSize(uint32_t w, uint32_t h) { return {w < 4 ? 1 : w / 2, h < 4 ? 1 : h / 2}; }

TargetSize BloomTargetSize(uint32_t w, uint32_t h, int divisor) {
  // A divisor of zero or less counts as 1, which avoids dividing by zero.
  const uint32_t d = divisor > 0 ? static_cast<uint32_t>(divisor) : 1u;
  return {w / d < 2 ? 1 : w / d, h / d < 2 ? 1 : h / d};
}

// Recovers the near and far planes, then the constants. With _33 = 1.25 and _43 = -1.25, near is 1
// and far is 5, so a = -1.25 and b = 1.25; depth 0 then maps to 1 and depth 1 to 5. On false the
// outputs are left unwritten.
bool DepthLinearisation(float m33, float m43, float* a, float* b) {
  // A perspective projection has _33 = f / (f - n) > 1 and _43 = -n _33.
  const float q = m33;
  // The negated comparisons also reject NaN.
  if (!(q > kMinDepthScale && q < kMaxDepthScale) || !(m43 < 0.f)) return false;
  const float nearZ = -m43 / q;
  if (!(nearZ > 0.f)) return false;
  const float farZ = nearZ * q / (q - 1.f);
  if (!(farZ > nearZ) || !std::isfinite(farZ)) return false;
  *a = -nearZ * farZ / (farZ - nearZ);
  *b = farZ / (farZ - nearZ);
  return true;
}

}  // namespace qv::render
