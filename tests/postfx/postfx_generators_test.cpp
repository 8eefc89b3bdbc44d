// The textures' contents and the target sizes, as numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_generators.h"

namespace qv::test {
namespace {

using namespace render;

// Two lower-case digits per byte, the form of the pinned digests below. The buffer holds the two
// digits and the terminator.
std::string Hex(const core::Sha256Digest& d) {
  std::string s;
  char b[3];
  for (uint8_t v : d) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

// The texels as the little-endian bytes a locked A8R8G8B8 texture holds.
std::string Digest(const std::vector<uint32_t>& texels) {
  std::vector<uint8_t> bytes;
  for (uint32_t t : texels) {
    // Lowest byte first whatever the host's byte order: 0xFF112233 is hashed as 33 22 11 FF, that
    // is blue, green, red, alpha.
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(t >> (8 * k)));
  }
  return Hex(core::Sha256::Hash(bytes.data(), bytes.size()));
}

uint8_t R(uint32_t t) { return static_cast<uint8_t>(t >> 16); }
uint8_t G(uint32_t t) { return static_cast<uint8_t>(t >> 8); }
uint8_t B(uint32_t t) { return static_cast<uint8_t>(t); }
uint8_t A(uint32_t t) { return static_cast<uint8_t>(t >> 24); }

// The table is 16 tiles side by side: green picks the row, blue the tile, red the column inside
// it. Sixteen steps cover 0 to 255, so one step is 17: r=3, g=2, b=1 sits in row 2, column 19 and
// must hold 51, 34, 17.
TEST(PostFxLut, TheOffPresetIsTheIdentityAtAnyIntensity) {
  std::vector<uint32_t> lut(kLutWidth * kLutHeight);
  for (float I : {0.f, 0.7f, 1.5f}) {
    BuildColourLutTexels(PostFX::kPresets[0].params, I, 1.f, lut.data());
    for (int g = 0; g < 16; ++g) {
      for (int b = 0; b < 16; ++b) {
        for (int r = 0; r < 16; ++r) {
          const uint32_t t = lut[g * kLutWidth + 16 * b + r];
          ASSERT_EQ(A(t), 255);
          ASSERT_EQ(R(t), r * 17) << r << "," << g << "," << b;
          ASSERT_EQ(G(t), g * 17);
          ASSERT_EQ(B(t), b * 17);
        }
      }
    }
  }
}

TEST(PostFxLut, CinematicAtFullIntensityIsPinned) {
  std::vector<uint32_t> lut(kLutWidth * kLutHeight);
  BuildColourLutTexels(PostFX::kPresets[2].params, 1.f, 1.f, lut.data());
  // The digest catches a change in any texel but says nothing about its nature; the loose checks
  // below describe the look the grade must keep.
  EXPECT_EQ(Digest(lut), "dccb2ec9be841b6152b4466929621ee9e1cae963acde08c6c545c8b98014bc4e");
  // Black stays near black, white is pulled down by the exposure and contrast
  // only a little, and the grade is warm (red above blue on grey).
  const uint32_t white = lut[15 * kLutWidth + 16 * 15 + 15];
  // Step 8 on all three channels, an input of 136 each, so any difference between red and blue
  // comes from the grade.
  const uint32_t grey = lut[8 * kLutWidth + 16 * 8 + 8];
  EXPECT_LT(R(lut[0]), 16);
  EXPECT_GT(R(white), 200);
  EXPECT_GT(R(grey), B(grey));
}

TEST(PostFxLut, ExposureIsBakedIntoTheTable) {
  std::vector<uint32_t> a(kLutWidth * kLutHeight), b(kLutWidth * kLutHeight);
  BuildColourLutTexels(PostFX::kPresets[0].params, 1.f, 1.f, a.data());
  BuildColourLutTexels(PostFX::kPresets[0].params, 1.f, 1.2f, b.data());
  const int mid = 8 * kLutWidth + 16 * 8 + 8;
  // Worked through: 8/15 * 1.2 * 255 = 163.2, and adding 0.5 before the cut gives 163, against 136
  // without exposure. A middle step is used because white would only clip.
  EXPECT_EQ(R(b[mid]), static_cast<int>(8.f / 15.f * 1.2f * 255.f + 0.5f));
  EXPECT_GT(G(b[mid]), G(a[mid]));
}

TEST(PostFxDirt, TheTextureIsPinnedAndTheSameOnEveryRun) {
  std::vector<uint32_t> a(kDirtSize * kDirtSize), b(kDirtSize * kDirtSize);
  BuildLensDirtTexels(a.data());
  BuildLensDirtTexels(b.data());
  // Two builds in one process have to agree, so the generator may not carry random state from one
  // call to the next.
  EXPECT_EQ(a, b);
  EXPECT_EQ(Digest(a), "ba54330f784d1c0d1280c68425fa23f95912e5027d07dd7bddba3e5056358ea0");
  int lit = 0;
  for (uint32_t t : a) {
    ASSERT_EQ(A(t), 255);
    // 0.04 * 255 is 10.2, which is stored as 10.
    ASSERT_GE(G(t), 10);  // the 0.04 floor
    lit += G(t) > 40;
  }
  EXPECT_GT(lit, 1000);  // spots landed
}

// The centre lies between texels 63 and 64, so both give 0 and opposite edges give the same 89.
// The colour stays black and only alpha varies.
TEST(PostFxVignette, CentreEdgeAndCorner) {
  const struct {
    int x, y;
    int alpha;
  } cases[] = {{63, 63, 0}, {64, 64, 0}, {0, 63, 89}, {127, 64, 89}, {0, 0, 255}, {127, 127, 255}, {100, 100, 14}};
  for (const auto& c : cases) {
    const uint32_t t = VignetteTexel(c.x, c.y);
    EXPECT_EQ(A(t), c.alpha) << c.x << "," << c.y;
    EXPECT_EQ(t & 0xFFFFFFu, 0u);
  }
  std::vector<uint32_t> all(kVignetteSize * kVignetteSize);
  BuildVignetteTexels(all.data());
  EXPECT_EQ(all[5 * kVignetteSize + 9], VignetteTexel(9, 5));
}

// Sizes round down but never reach zero: 15x9 halves to 7x4. Quality 2 takes 1920 to 480, a
// quarter; a quarter of 3 is less than one texel, yet the result is 1.
TEST(PostFxTargets, HalfAndBloomSizes) {
  const struct {
    uint32_t w, h;
    int quality;
    TargetSize half, bloom;
  } cases[] = {
      {3, 3, 2, {1, 1}, {1, 1}},
      {1920, 1080, 2, {960, 540}, {480, 270}},
      {1920, 1080, 0, {960, 540}, {240, 135}},
      {1280, 720, 3, {640, 360}, {640, 360}},
      {15, 9, 1, {7, 4}, {1, 1}},
  };
  for (const auto& c : cases) {
    const TargetSize half = HalfTargetSize(c.w, c.h);
    const TargetSize bloom = BloomTargetSize(c.w, c.h, PostFX::kQualityLevels[c.quality].bloomDivisor);
    EXPECT_EQ(half.width, c.half.width) << c.w;
    EXPECT_EQ(half.height, c.half.height) << c.h;
    EXPECT_EQ(bloom.width, c.bloom.width) << c.w;
    EXPECT_EQ(bloom.height, c.bloom.height) << c.h;
  }
}

TEST(PostFxDepth, LinearisationOfAPerspectiveAndItsRefusals) {
  const float n = 1.f, f = 1000.f;
  const float q = f / (f - n);
  float a = 0, b = 0;
  // Solving z = q - n*q/d for d gives d = -n*q / (z - q), so a is m43 and b is m33. At d = 2, z is
  // about 0.5005 and -1.001 / -0.5005 gives 2 again.
  ASSERT_TRUE(DepthLinearisation(q, -n * q, &a, &b));
  for (float d : {2.f, 10.f, 500.f}) {
    const float z = q * (1.f - n / d);  // the depth buffer's value at distance d
    // The tolerance grows with distance, because z and b draw together: at 500 they differ by only
    // about 0.002, and float rounding weighs more.
    EXPECT_NEAR(a / (z - b), d, d * 1e-3f);
  }
  const struct {
    float m33, m43;
  } refused[] = {{0.5f, -0.5f}, {1.f, -1.f}, {q, 0.f}, {q, 1.f}, {NAN, -1.f}, {q, NAN}, {20000.f, -1.f}, {-q, -1.f}};
  // Refused are an m33 of 1 or less, an m43 that is not negative, a NaN in either place and an m33
  // as large as 20000.
  for (const auto& r : refused) EXPECT_FALSE(DepthLinearisation(r.m33, r.m43, &a, &b)) << r.m33 << " " << r.m43;
}

}  // namespace
}  // namespace qv::test
