// The programs' variants, the slot counter, the compiler lookup and the CPU
// references of the programs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/postfx/postfx_reference.h"
#include "render/postfx/postfx_shaders.h"
#include "render/postfx/shader_compiler.h"
#include "support/fake_os.h"

namespace qv::test {
namespace {

using namespace render;

TEST(PostFxShaders, VariantMacrosFollowTheFeatureBits) {
  ShaderMacro m[kMaxMacros];
  EXPECT_EQ(GradeVariantMacros(0, m), 0);
  EXPECT_EQ(m[0].name, nullptr);
  ASSERT_EQ(GradeVariantMacros(kGradeBloom | kGradeDirt | kGradeCa, m), 3);
  EXPECT_STREQ(m[0].name, "QV_BLOOM");
  EXPECT_STREQ(m[1].name, "QV_DIRT");
  EXPECT_STREQ(m[2].name, "QV_CA");
  EXPECT_STREQ(m[2].definition, "1");
  EXPECT_EQ(m[3].name, nullptr);
  EXPECT_EQ(GradeVariantMacros(15, m), 4);
  RaysMacros(8, m);
  EXPECT_STREQ(m[0].definition, "8");
  RaysMacros(16, m);
  EXPECT_STREQ(m[0].name, "QV_RAY_SAMPLES");
  EXPECT_STREQ(m[0].definition, "16");
  EXPECT_EQ(m[1].name, nullptr);
  for (const ShaderProgram* p : {&kGradeProgram, &kBrightProgram, &kBlurProgram, &kRaysProgram, &kSsaoProgram,
                                 &kDofProgram}) {
    EXPECT_NE(std::string(p->source).find("main("), std::string::npos) << p->name;
  }
}

// Token of one instruction: opcode, then its length in the top nibble.
uint32_t Op(uint32_t op, uint32_t length) { return op | (length << 24); }

TEST(PostFxShaders, SlotCounterWeighsMacroInstructionsAndSkipsDeclarations) {
  const std::vector<uint32_t> code = {
      0xFFFF0200u,                          // ps_2_0
      0x0002FFFEu, 0x11111111u, 0x22222222u,  // a comment of two words
      Op(31, 2), 0x80000000u, 0x900F0000u,   // dcl
      Op(81, 5), 0xA00F0000u, 0, 0, 0, 0,     // def c0
      Op(66, 3), 0x800F0000u, 0xB0E40000u, 0xA0E40800u,  // texld
      Op(5, 3), 0x800F0000u, 0x80E40000u, 0xA0E40000u,  // mul
      Op(1, 2), 0x800F0001u, 0x80E40000u,  // mov
      Op(1, 2), 0x800F0800u, 0x80E40001u,  // mov oC0
      Op(18, 4), 0x800F0000u, 0x80E40000u, 0x80E40000u, 0x80E40000u,  // lrp: 2
      Op(37, 2), 0x80030000u, 0x80000000u,  // sincos: 8
      Op(90, 4), 0x80010000u, 0x80E40000u, 0x80E40000u, 0x80E40000u,  // dp2add: 2
      Op(65, 1), 0x800F0000u,              // texkill
      0x0000FFFFu};
  ShaderSlots s;
  ASSERT_TRUE(CountShaderSlots(code.data(), code.size(), &s));
  EXPECT_EQ(s.arithmetic, 1 + 2 + 2 + 8 + 2);
  EXPECT_EQ(s.moves, 2);
  EXPECT_EQ(s.texture, 2);
  EXPECT_TRUE(s.FitsPs20());
  for (const ShaderSlots over : {ShaderSlots{65, 0, 0}, ShaderSlots{64, 0, 33}}) EXPECT_FALSE(over.FitsPs20());
  EXPECT_TRUE((ShaderSlots{64, 0, 32}.FitsPs20()));

  std::vector<uint32_t> cut(code.begin(), code.end() - 3);  // the last instruction runs off the end
  EXPECT_FALSE(CountShaderSlots(cut.data(), cut.size(), &s));
  std::vector<uint32_t> noEnd(code.begin(), code.end() - 1);
  EXPECT_FALSE(CountShaderSlots(noEnd.data(), noEnd.size(), &s));
  std::vector<uint32_t> vertex = code;
  vertex[0] = 0xFFFE0200u;  // vs_2_0
  EXPECT_FALSE(CountShaderSlots(vertex.data(), vertex.size(), &s));
  std::vector<uint32_t> longComment = {0xFFFF0200u, 0x7FFFFFFEu, 0x0000FFFFu};
  EXPECT_FALSE(CountShaderSlots(longComment.data(), longComment.size(), &s));
}

TEST(PostFxShaders, CompilerLookupTakesTheFirstSystemLibraryThatExportsD3DCompile) {
  FakeOs os;
  platform::ScopedOsBinding bind(os);
  os.systemFolder = "C:\\windows\\system32";
  EXPECT_EQ(FindShaderCompiler(), 0u);
  const std::vector<std::string> every = {
      "C:\\windows\\system32\\d3dcompiler_47.dll", "C:\\windows\\system32\\d3dcompiler_46.dll",
      "C:\\windows\\system32\\d3dcompiler_43.dll", "C:\\windows\\system32\\d3dcompiler.dll"};
  EXPECT_EQ(os.loads, every);

  // _47 is missing, _46 loads but lacks the export, _43 has it; never further.
  os.loads.clear();
  os.loadable[every[1]] = 0x46000000;
  os.loadable[every[2]] = 0x43000000;
  os.loadable[every[3]] = 0x40000000;
  os.exports[{0x43000000, "D3DCompile"}] = 0x43001234;
  os.exports[{0x40000000, "D3DCompile"}] = 0x40001234;
  EXPECT_EQ(FindShaderCompiler(), 0x43001234u);
  EXPECT_EQ(os.loads, std::vector<std::string>(every.begin(), every.begin() + 3));

  // Asked again each time: a library that appears later is found.
  os.loads.clear();
  os.loadable[every[0]] = 0x47000000;
  os.exports[{0x47000000, "D3DCompile"}] = 0x47001234;
  EXPECT_EQ(FindShaderCompiler(), 0x47001234u);
  EXPECT_EQ(os.loads.size(), 1u);

  os.systemFolder.clear();  // no system folder: nothing is loaded by a bare name
  os.loads.clear();
  EXPECT_EQ(FindShaderCompiler(), 0u);
  EXPECT_TRUE(os.loads.empty());
}

Sampler Flat(Rgb c) {
  return [c](float, float) { return c; };
}
// A horizontal ramp: red = u.
Rgb Ramp(float u, float) { return {u, 0.5f, 1.f - u}; }
// Raw depth for a linearisation a / (z - b) at linear distance d.
float DepthAt(float d, float a, float b) { return a / d + b; }

TEST(PostFxReference, BrightAndBlurAndRays) {
  // Blur with a zero step and gain 1 copies.
  const Rgb copy = BlurReference(&Ramp, 0.3f, 0.5f, {0, 0, 1, 0});
  EXPECT_NEAR(copy.r, 0.3f, 1e-5f);
  EXPECT_NEAR(copy.b, 0.7f, 1e-5f);
  // Linear input: a symmetric blur keeps it; the gain scales.
  EXPECT_NEAR(BlurReference(&Ramp, 0.3f, 0.5f, {0.01f, 0, 2, 0}).r, 0.6f, 1e-4f);
  // Bright pass: below the threshold nothing; far above, the colour itself.
  EXPECT_EQ(BrightReference(Flat({0.5f, 0.5f, 0.5f}), 0.5f, 0.5f, {0.8f, 0.2f, 0.01f, 0.01f}).g, 0.f);
  EXPECT_NEAR(BrightReference(Flat({1, 1, 1}), 0.5f, 0.5f, {0.5f, 0.2f, 0.01f, 0.01f}).g, 1.f, 1e-6f);
  const Rgb mid = BrightReference(Flat({0.6f, 0.6f, 0.6f}), 0.5f, 0.5f, {0.5f, 0.2f, 0.01f, 0.01f});
  EXPECT_NEAR(mid.r, 0.6f * 0.25f, 1e-5f);  // weight 0.5, squared
  // Rays over a flat source: the sum of the decaying weights times the gain.
  float sum = 0, w = 1;
  for (int i = 0; i < 8; ++i, w *= 0.94f) sum += w;
  EXPECT_NEAR(RaysReference(Flat({1, 1, 1}), 0.7f, 0.2f, {0.5f, 0.5f, 0.6f / 8, 0.94f}, {1.f / sum, 0, 0, 0}, 8).r,
              1.f, 1e-5f);
}

TEST(PostFxReference, GradeWithAnIdentityTableReturnsTheScene) {
  // The identity table as the composite samples it (linear between texels).
  const Sampler lut = [](float u, float v) {
    const float x = u * 256.f - 0.5f, y = v * 16.f - 0.5f;
    const float slice = std::floor(x / 16.f);
    return Rgb{(x - slice * 16.f) / 15.f, y / 15.f, slice / 15.f};
  };
  const Sampler none = Flat({});
  const Rgb c = GradeReference(Flat({0.2f, 0.6f, 0.4f}), none, lut, none, 0.5f, 0.5f, {0, 0, 1.f / 64, 1.f / 64},
                               {0, 0, 0, 0}, 0);
  EXPECT_NEAR(c.r, 0.2f, 0.01f);
  EXPECT_NEAR(c.g, 0.6f, 0.01f);
  EXPECT_NEAR(c.b, 0.4f, 0.01f);
  // Bloom adds before the table; the grain moves with the seed.
  const Rgb bloomed = GradeReference(Flat({0.2f, 0.2f, 0.2f}), Flat({0.1f, 0.1f, 0.1f}), lut, none, 0.5f, 0.5f,
                                     {2.f, 0, 1.f / 64, 1.f / 64}, {0, 0, 0, 0}, kGradeBloom);
  EXPECT_NEAR(bloomed.g, 0.4f, 0.01f);
  const Rgb a = GradeReference(Flat({0.5f, 0.5f, 0.5f}), none, lut, none, 0.3f, 0.7f, {0, 0, 1.f / 64, 1.f / 64},
                               {0.2f, 1.7f, 0, 0}, 0);
  const Rgb b = GradeReference(Flat({0.5f, 0.5f, 0.5f}), none, lut, none, 0.3f, 0.7f, {0, 0, 1.f / 64, 1.f / 64},
                               {0.2f, 3.4f, 0, 0}, 0);
  EXPECT_NE(a.r, b.r);
  EXPECT_LE(std::fabs(a.r - 0.5f), 0.1f + 0.01f);
}

TEST(PostFxReference, AmbientOcclusionAndDepthOfField) {
  const float a = -1.001001f, b = 1.001001f;  // near 1, far 1000
  const Float4 k{a, b, 0, 0};
  const Sampler sky = [&](float, float) { return Rgb{DepthAt(950.f, a, b), 0, 0}; };
  EXPECT_EQ(SsaoReference(sky, 0.5f, 0.5f, {0.35f, 0.05f, 1.f, 1.5f}, k).r, 1.f);
  const Sampler flat = [&](float, float) { return Rgb{DepthAt(10.f, a, b), 0, 0}; };
  EXPECT_NEAR(SsaoReference(flat, 0.5f, 0.5f, {0.35f, 0.05f, 1.f, 1.5f}, k).r, 1.f, 1e-5f);
  // A pixel in a pit: every neighbour 0.5 m nearer occludes it by 1 - 0.5 / 1.5.
  const Sampler pit = [&](float u, float v) {
    return Rgb{DepthAt(u == 0.5f && v == 0.5f ? 10.f : 9.5f, a, b), 0, 0};
  };
  EXPECT_NEAR(SsaoReference(pit, 0.5f, 0.5f, {0.35f, 0.05f, 0.5f, 1.5f}, k).r, 1.f - 0.5f * (1.f - 0.5f / 1.5f), 1e-3f);

  const Sampler sharp = Flat({1, 1, 1}), soft = Flat({0, 0, 0});
  const Float4 dof{12.f, 8.f, 1.f, 40.f};
  const Sampler at = [&](float u, float) { return Rgb{DepthAt(u, a, b), 0, 0}; };
  EXPECT_NEAR(DofReference(sharp, soft, at, 15.f, 0, dof, k).r, 1.f, 1e-3f);          // in focus
  EXPECT_NEAR(DofReference(sharp, soft, at, 40.f, 0, dof, k).r, 1.f - 0.5f, 2e-3f);   // 20 m past the range of 40
  EXPECT_NEAR(DofReference(sharp, soft, at, 950.f, 0, dof, k).r, 1.f, 1e-3f);          // sky stays sharp
}

}  // namespace
}  // namespace qv::test
