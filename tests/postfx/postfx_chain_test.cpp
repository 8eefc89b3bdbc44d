// The frame chain on the recording fake device: the preset passes with their
// constants, the composite's sources (capture, own target, depth of field),
// occlusion, eye adaptation, the reflection multiplier, the scene-end draw
// and the PERF line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "render/postfx/postfx.h"
#include "support/fake_os.h"
#include "support/fake_postfx_device.h"
#include "support/recording_sink.h"

namespace qv::test {
namespace {

using namespace render;

constexpr uintptr_t kChainDevice = 0xD3D9;

// The compiler, the sun and the reflection rows as a case scripts them.
std::vector<std::string> gChainCompiled;  // program name and macros
std::string gChainFailing;
bool gChainSunUp = true;
SunPosition gChainSun{0.5f, 0.25f, 0.8f};
std::vector<float> gChainBoosts;
int gChainRestores = 0;

uintptr_t ChainFindCompiler() { return 0xC0DE; }
std::vector<std::string> gChainTargets;
std::string gChainTooLong;  // this program compiles to 65 arithmetic slots
bool ChainCompile(uintptr_t, const ShaderProgram& program, const ShaderMacro* macros, const char* target,
                  std::vector<uint32_t>* tokens, std::string*) {
  std::string what = program.name;
  for (const ShaderMacro* m = macros; m != nullptr && m->name != nullptr; ++m) {
    what += std::string(" ") + m->name + "=" + m->definition;
  }
  gChainCompiled.push_back(what);
  gChainTargets.push_back(target);
  if (!gChainFailing.empty() && (gChainFailing == program.name || gChainFailing == what)) return false;
  tokens->assign({0xFFFF0200u});
  if (gChainTooLong == program.name) {
    for (int i = 0; i < 65; ++i) tokens->insert(tokens->end(), {2u | (3u << 24), 0x800F0000u, 0x80E40000u, 0x80E40000u});
  }
  tokens->push_back(0x0000FFFFu);
  return true;
}
void ChainNoHook(PostFX&) {}
void ChainNoDepth(PostFX&, uintptr_t) {}
bool ChainSun(PostFX&, uint32_t, uint32_t, SunPosition* out) {
  if (gChainSunUp) *out = gChainSun;
  return gChainSunUp;
}
void ChainBoost(PostFX&, float m) { gChainBoosts.push_back(m); }
void ChainRestore(PostFX&) { ++gChainRestores; }
const PostFxGameHooks kChainHooks{&ChainNoHook, &ChainNoHook, &ChainNoDepth, &ChainNoHook,
                                  &ChainSun,    &ChainBoost,  &ChainRestore};

void ExpectFloats(const std::array<float, 4>& got, std::array<float, 4> want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << what << "[" << i << "]";
}

struct Chain : ::testing::Test {
  FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  RecordingSink sink;
  FakePostFxDevice device;
  PostFX fx{PostFxDeps{&sink, &device, &ChainFindCompiler, &ChainCompile, &kChainHooks}};

  void SetUp() override {
    gChainCompiled.clear();
    gChainTargets.clear();
    gChainTooLong.clear();
    gChainFailing.clear();
    gChainSunUp = true;
    gChainBoosts.clear();
    gChainRestores = 0;
    os.tick = 123456;
  }
  void Preset(int index, int quality) {
    fx.presetEnabled = true;
    fx.presetIndex = index;
    fx.quality = quality;
  }
  void Frame() {
    fx.PrepareFrame(kChainDevice);
    fx.RenderAtPresent(kChainDevice);
  }
  // The texture the pass's stage 0 read, and where it wrote.
  std::vector<std::pair<GpuObject, GpuObject>> Flow() const {
    std::vector<std::pair<GpuObject, GpuObject>> out;
    for (const auto& p : device.passes) out.push_back({p.textures[0], p.target});
    return out;
  }
  void DepthOn() {
    fx.depthActive = true;
    fx.intzTexture = device.CreateTexture(kChainDevice, 1280, 720, 0, kFmtIntz, kPoolDefault);
  }
};

TEST_F(Chain, UltraAtUltraRunsEveryPassWithItsConstants) {
  Preset(5, 3);
  Frame();
  ASSERT_TRUE(fx.frame.captured);
  const GpuObject A = fx.bloomA, B = fx.bloomB, back = FakePostFxDevice::kBackBuffer;
  ASSERT_EQ(fx.bloomWidth, 640u);  // Ultra: half the frame
  const std::vector<std::pair<GpuObject, GpuObject>> flow = {
      {fx.halfTexture, A}, {A, B}, {B, A}, {A, B}, {B, A}, {A, B}, {B, A}, {B, A}, {B, A}, {fx.captureTexture, back}};
  ASSERT_EQ(Flow(), flow);
  const auto& p = device.passes;
  ExpectFloats(p[0].c0, {0.75f, 0.25f, 1.f / 640, 1.f / 360}, "bright");
  EXPECT_EQ(p[0].shader, fx.brightShader);
  const float across[] = {0.001755f, 0.004563f, 0.007371f}, down[] = {0.00312f, 0.008112f, 0.013104f};
  for (int j = 0; j < 3; ++j) {
    ExpectFloats(p[1 + 2 * j].c0, {across[j], 0, 1, 0}, "across");
    ExpectFloats(p[2 + 2 * j].c0, {0, down[j], 1, 0}, "down");
    EXPECT_EQ(p[1 + 2 * j].shader, fx.blurShader);
  }
  for (int i = 0; i < 7; ++i) {
    EXPECT_FALSE(p[i].blend) << i;
    EXPECT_EQ(p[i].depthStencil, 0u) << i;  // unset at the bloom size
    EXPECT_EQ(p[i].width, 640u);
  }
  // Shafts: sixteen taps toward the sun, added.
  EXPECT_EQ(p[7].shader, fx.rays16Shader);
  ExpectFloats(p[7].c0, {0.5f, 0.25f, 0.0375f, 0.94f}, "shafts");
  ExpectFloats(p[7].c1, {0.8f / 10.4737618f, 0, 0, 0}, "shafts gain");
  EXPECT_TRUE(p[7].blend);
  EXPECT_EQ(p[7].srcBlend, kBlendOne);
  EXPECT_EQ(p[7].destBlend, kBlendOne);
  // Streaks: a long horizontal blur, added.
  EXPECT_EQ(p[8].shader, fx.blurShader);
  ExpectFloats(p[8].c0, {0.0131625f, 0, 0.55f, 0}, "streaks");
  EXPECT_TRUE(p[8].blend);
  // The composite over the frame, every feature.
  const auto& c = p[9];
  EXPECT_EQ(c.shader, fx.gradeVariants[15]);
  ExpectFloats(c.c0, {0.7f, 0.25f, 1.f / 1280, 1.f / 720}, "composite c0");
  ExpectFloats(c.c1, {0.05f, 3780 * 0.0017f, 0.15f, 0.4f}, "composite c1");  // 123456 mod 9973 = 3780
  EXPECT_EQ(c.textures, (std::array<GpuObject, 4>{fx.captureTexture, A, fx.lutTexture, fx.dirtTexture}));
  EXPECT_EQ(c.filters, (std::array<uint32_t, 4>{kFilterPoint, kFilterLinear, kFilterLinear, kFilterLinear}));
  EXPECT_TRUE(c.wrap3);
  EXPECT_FALSE(c.blend);
  EXPECT_EQ(c.depthStencil, 0xD5u);
  EXPECT_EQ(c.width, 1280u);
  // Everything the chain changed is back.
  EXPECT_EQ(device.target, back);
  EXPECT_EQ(device.depthStencil, 0xD5u);
  EXPECT_EQ(device.viewportRect.width, 1280u);
  EXPECT_EQ(device.stageTexture, (std::array<GpuObject, 4>{}));
  EXPECT_EQ(device.shader, 0u);
  EXPECT_EQ(device.saveDepth, 0);
  EXPECT_NE(std::find(gChainCompiled.begin(), gChainCompiled.end(), "qv_grade QV_BLOOM=1 QV_SHARPEN=1 QV_DIRT=1 QV_CA=1"),
            gChainCompiled.end());
}

TEST_F(Chain, QualityAndPresetPickThePassesAndTheVariant) {
  const struct {
    int preset, quality;
    bool sunUp;
    size_t passes;
    uint32_t variant;
    const char* rays;  // the shafts' program, or null
  } cases[] = {
      {1, 0, true, 4, 1, nullptr},                          // natural at Low: bloom, one pair
      {2, 0, true, 5, 13, "qv_rays QV_RAY_SAMPLES=8"},      // cinematic at Low: shafts of eight taps, dirt, aberration
      {2, 0, false, 4, 13, nullptr},                        // the sun below the horizon: no shafts
      {4, 2, true, 6, 3, nullptr},                          // noir at High: two pairs, sharpen
      {5, 3, true, 10, 15, "qv_rays QV_RAY_SAMPLES=16"},    // ultra at Ultra
  };
  for (const auto& k : cases) {
    FakePostFxDevice dev;
    PostFX p{PostFxDeps{&sink, &dev, &ChainFindCompiler, &ChainCompile, &kChainHooks}};
    p.presetEnabled = true;
    p.presetIndex = k.preset;
    p.quality = k.quality;
    gChainSunUp = k.sunUp;
    gChainCompiled.clear();
    p.PrepareFrame(kChainDevice);
    p.RenderAtPresent(kChainDevice);
    const std::string label = std::to_string(k.preset) + "/" + std::to_string(k.quality);
    ASSERT_EQ(dev.passes.size(), k.passes) << label;
    EXPECT_EQ(dev.passes.back().shader, p.gradeVariants[k.variant]) << label;
    EXPECT_NE(p.gradeVariants[k.variant], 0u) << label;
    const bool hasRays = std::find_if(gChainCompiled.begin(), gChainCompiled.end(), [](const std::string& s) {
                           return s.rfind("qv_rays", 0) == 0;
                         }) != gChainCompiled.end();
    EXPECT_EQ(hasRays, k.rays != nullptr) << label;
    if (k.rays != nullptr) {
      EXPECT_NE(std::find(gChainCompiled.begin(), gChainCompiled.end(), k.rays), gChainCompiled.end());
    }
  }
}

TEST_F(Chain, TheGrainSeedMovesWithTheTick) {
  Preset(4, 1);
  std::vector<float> seeds;
  for (uint32_t tick : {1000u, 1001u, 9973u}) {
    os.tick = tick;
    device.passes.clear();
    Frame();
    ASSERT_FALSE(device.passes.empty());
    seeds.push_back(device.passes.back().c1[1]);
  }
  EXPECT_NEAR(seeds[0], 1.7f, 1e-5f);
  EXPECT_NEAR(seeds[1] - seeds[0], 0.0017f, 1e-5f);
  EXPECT_EQ(seeds[2], 0.f);  // the period wraps
}

TEST_F(Chain, ThePerfLineAbove5MsAtMostEvery3sWithItsHint) {
  Preset(1, 1);
  os.perfFrequency = 1000;  // one count per millisecond
  fx.PrepareFrame(kChainDevice);
  auto run = [&](int64_t captureEnd, int64_t now, uint32_t tick) {
    fx.frame.chainStart = 0;
    fx.frame.captureEnd = captureEnd;
    os.perfCounter = now;
    os.tick = tick;
    fx.RunPresetChain(kChainDevice, 1280, 720, std::array<float, kPresetParams>{}.data());
  };
  run(1, 3, 10000);  // 3 ms: quiet
  EXPECT_EQ(sink.Count("PERF"), 0);
  EXPECT_FLOAT_EQ(fx.perfTotalMs, 3.f);
  run(8, 9, 10001);
  EXPECT_TRUE(sink.Has(core::kLogWrn,
                       "PERF: PostFX chain 9.0 ms [capture 8.0 | bloom 1.0 | composite 0.0] at=Present preset=natural "
                       "quality=Medium bloomRT=160x90 <- capture dominates: a GPU pipeline sync waiting for the game's "
                       "own frame, not our shading (quality will not help)"));
  EXPECT_NEAR(fx.perfTotalMs, 3.f * 0.94f + 9.f * 0.06f, 1e-4f);
  run(1, 9, 12000);  // slow again, 2 s later: no line
  EXPECT_EQ(sink.Count("PERF"), 1);
  run(1, 9, 13001);
  EXPECT_EQ(sink.Count("PERF"), 2);
  EXPECT_TRUE(sink.Has(core::kLogWrn,
                       "PERF: PostFX chain 9.0 ms [capture 1.0 | bloom 8.0 | composite 0.0] at=Present preset=natural "
                       "quality=Medium bloomRT=160x90 <- our shading dominates: lower the quality setting"));
}

TEST_F(Chain, WithAPresetOcclusionAndDepthOfFieldFeedTheComposite) {
  Preset(1, 1);
  DepthOn();
  fx.options.dofStrength = 0.5f;
  Frame();
  ASSERT_EQ(device.passes.size(), 8u);  // occlusion, depth of field, bright, two pairs, composite
  const auto& ssao = device.passes[0];
  EXPECT_EQ(ssao.target, fx.captureTexture);  // into the scene the composite reads
  EXPECT_EQ(ssao.shader, fx.ssaoShader);
  EXPECT_EQ(ssao.textures[0], fx.intzTexture);
  EXPECT_EQ(ssao.filters[0], kFilterPoint);
  EXPECT_TRUE(ssao.blend);
  EXPECT_EQ(ssao.srcBlend, kBlendZero);
  EXPECT_EQ(ssao.destBlend, kBlendSrcColour);
  ExpectFloats(ssao.c0, {0.35f, 0.05f, 0.35f, 1.5f}, "ssao c0");
  float a = 0, b = 0;
  ASSERT_TRUE(fx.GetDepthLinearisation(kChainDevice, &a, &b));
  ExpectFloats(ssao.c1, {a, b, 0, 0}, "ssao c1");
  const auto& dof = device.passes[1];
  EXPECT_NE(fx.dofTarget, 0u);
  EXPECT_EQ(dof.target, fx.dofTarget);
  EXPECT_EQ(dof.textures, (std::array<GpuObject, 4>{fx.captureTexture, fx.halfTexture, fx.intzTexture, 0}));
  EXPECT_FALSE(dof.blend);
  ExpectFloats(dof.c0, {12.f, 8.f, 0.5f, 40.f}, "dof c0");
  EXPECT_EQ(device.textures[fx.dofTarget].width, 1280u);
  // The composite reads the blurred scene, not the capture.
  EXPECT_EQ(device.passes.back().textures[0], fx.dofTarget);
  EXPECT_EQ(device.passes.back().target, FakePostFxDevice::kBackBuffer);
  EXPECT_EQ(device.passDepth, 0);
  EXPECT_EQ(device.depthStencil, 0xD5u);
  EXPECT_TRUE(sink.Has(core::kLogInf, "PostFX: SSAO ready"));
  EXPECT_TRUE(sink.Has(core::kLogInf, "PostFX: depth of field ready"));
  // The release takes the target with the capture.
  const GpuObject dofTarget = fx.dofTarget;
  fx.ReleaseDeviceObjects();
  EXPECT_EQ(device.live.count(dofTarget), 0u);
  EXPECT_EQ(fx.dofTarget, 0u);
}

TEST_F(Chain, WithoutAPresetOcclusionDarkensTheBackBufferAndThereIsNoDepthOfField) {
  DepthOn();
  fx.options.dofStrength = 0.5f;
  fx.serverEnabled = true;
  fx.tint[1] = 0.5f;
  Frame();
  ASSERT_EQ(device.passes.size(), 1u);
  EXPECT_EQ(device.passes[0].target, FakePostFxDevice::kBackBuffer);
  EXPECT_EQ(device.passes[0].width, 1280u);
  EXPECT_EQ(device.passes[0].depthStencil, 0u);  // the depth texture is read, so it is not bound
  EXPECT_EQ(device.depthStencil, 0xD5u);
  EXPECT_EQ(fx.dofTarget, 0u);
  EXPECT_EQ(device.quads.size(), 1u);  // the tint after it
}

TEST_F(Chain, DepthPassesNeedAWorkingProgramAndALinearisation) {
  Preset(1, 1);
  DepthOn();
  fx.options.dofStrength = 0.5f;
  gChainFailing = "qv_ssao";
  Frame();
  Frame();
  EXPECT_TRUE(fx.ssaoFailed);
  EXPECT_EQ(sink.Count("SSAO shader would not compile"), 1);
  EXPECT_EQ(std::count(gChainCompiled.begin(), gChainCompiled.end(), "qv_ssao"), 1);
  EXPECT_EQ(device.passes.size(), 14u);  // depth of field still runs: 7 a frame
  // Without a usable projection neither pass runs.
  for (bool matrix : {false, true}) {
    device.projection = matrix;
    device.projectionMatrix[10] = 0.5f;  // not a perspective
    device.passes.clear();
    Frame();
    EXPECT_EQ(device.passes.size(), 6u);  // the preset chain only
  }
}

TEST_F(Chain, TheWorldInTheOwnTargetIsTheCompositesSceneOrIsCopied) {
  Preset(1, 1);
  ASSERT_TRUE(fx.EnsureOwnTarget(kChainDevice, 1280, 720));
  fx.ownTargetInUse = fx.options.ownTargetEnabled = true;
  fx.worldInOwnTarget = true;
  Frame();
  EXPECT_FALSE(fx.worldInOwnTarget);
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "restore back buffer"), 1);
  EXPECT_TRUE(device.stretches.empty());  // no capture copy
  ASSERT_FALSE(device.passes.empty());
  EXPECT_EQ(device.passes.back().textures[0], fx.ownTarget);
  EXPECT_EQ(device.passes.back().shader, fx.gradeVariants[0]);  // no half copy at Present: no bloom
  EXPECT_EQ(device.blits, 0);
  // Without a preset the world is copied over, and the base grade still drawn.
  fx.presetEnabled = false;
  fx.serverEnabled = true;
  fx.tint[2] = 0.5f;
  fx.worldInOwnTarget = true;
  device.passes.clear();
  device.quads.clear();
  fx.RenderAtPresent(kChainDevice);
  EXPECT_EQ(device.blits, 1);
  EXPECT_EQ(device.blitted, fx.ownTarget);
  EXPECT_EQ(device.quads.size(), 1u);
  EXPECT_TRUE(device.passes.empty());
}

TEST_F(Chain, TheSceneEndDrawGradesBeforeTheHudAndPresentThenSkips) {
  Preset(1, 1);
  fx.DrawAtSceneEnd();  // no device seen yet
  EXPECT_TRUE(device.passes.empty());
  fx.lastDevice = kChainDevice;
  device.healthy = false;
  fx.DrawAtSceneEnd();
  EXPECT_FALSE(fx.drawnAtSceneEnd);
  device.healthy = true;
  // The world in our target: downsampled for bloom, graded from there.
  ASSERT_TRUE(fx.EnsureOwnTarget(kChainDevice, 1280, 720));
  fx.worldInOwnTarget = true;
  fx.DrawAtSceneEnd();
  EXPECT_TRUE(fx.drawnAtSceneEnd);
  EXPECT_FALSE(fx.worldInOwnTarget);
  ASSERT_EQ(device.passes.size(), 7u);  // the downsample, bright, two pairs, composite
  EXPECT_EQ(device.passes[0].target, fx.halfTexture);
  EXPECT_EQ(device.passes[0].textures[0], fx.ownTarget);
  EXPECT_EQ(device.passes[0].shader, fx.blurShader);
  ExpectFloats(device.passes[0].c0, {0, 0, 1, 0}, "downsample");
  EXPECT_EQ(device.passes[0].depthStencil, 0u);
  EXPECT_EQ(device.passes.back().textures[0], fx.ownTarget);
  EXPECT_EQ(device.passes.back().shader, fx.gradeVariants[kGradeBloom]);
  EXPECT_EQ(device.depthStencil, 0xD5u);
  fx.RenderAtPresent(kChainDevice);  // already graded
  EXPECT_EQ(device.passes.size(), 7u);
  EXPECT_FALSE(fx.drawnAtSceneEnd);
  // The back buffer as the target: captured inside the scene and graded.
  fx.DrawAtSceneEnd();
  EXPECT_TRUE(fx.frame.captured);
  EXPECT_EQ(device.passes.back().textures[0], fx.captureTexture);
  // Another target bound (a mirror, a preview): left alone.
  fx.drawnAtSceneEnd = false;
  device.target = fx.bloomB;
  const size_t passes = device.passes.size();
  fx.DrawAtSceneEnd();
  EXPECT_EQ(device.passes.size(), passes);
  EXPECT_FALSE(fx.drawnAtSceneEnd);
}

TEST_F(Chain, ACompositeThatWillNotCompileSwitchesPresetsOffAndStillShowsTheWorld) {
  Preset(1, 1);
  gChainFailing = "qv_grade";
  ASSERT_TRUE(fx.EnsureOwnTarget(kChainDevice, 1280, 720));
  fx.worldInOwnTarget = true;
  fx.RenderAtPresent(kChainDevice);
  EXPECT_TRUE(fx.presetsDisabled);
  EXPECT_EQ(fx.presetsDisabledCode, 2);
  EXPECT_EQ(device.blits, 1);
  EXPECT_EQ(device.blitted, fx.ownTarget);
}

TEST_F(Chain, AVariantThatWillNotCompileLosesItsFeaturesNotThePresets) {
  Preset(5, 3);  // ultra: every feature
  gChainFailing = "qv_grade QV_BLOOM=1 QV_SHARPEN=1 QV_DIRT=1 QV_CA=1";
  Frame();
  Frame();
  EXPECT_FALSE(fx.presetsDisabled);
  EXPECT_EQ(sink.Count("PostFX: composite variant 15 would not compile - drawn with fewer features"), 1);
  EXPECT_EQ(std::count(gChainCompiled.begin(), gChainCompiled.end(), gChainFailing), 1);  // tried once
  EXPECT_NE(fx.gradeVariants[7], 0u);  // aberration dropped
  EXPECT_EQ(device.passes.back().shader, fx.gradeVariants[7]);
}

TEST_F(Chain, ProgramsAreBuiltForShaderModelThreeAndForTwoOnlyWhenTheyFit) {
  Preset(1, 1);
  DepthOn();
  Frame();
  ASSERT_FALSE(gChainTargets.empty());
  for (const std::string& t : gChainTargets) EXPECT_EQ(t, kPs30Target);

  // A device of pixel shader 2.0: a program over its 64 arithmetic slots
  // switches off its own effect only.
  PostFX older{PostFxDeps{&sink, &device, &ChainFindCompiler, &ChainCompile, &kChainHooks}};
  device.pixelShaderMajor = 2;
  gChainTargets.clear();
  gChainTooLong = "qv_ssao";
  older.presetEnabled = true;
  older.presetIndex = 1;
  older.quality = 1;
  older.depthActive = fx.depthActive;
  older.intzTexture = fx.intzTexture;
  older.options = fx.options;
  for (int i = 0; i < 2; ++i) {
    older.PrepareFrame(kChainDevice);
    older.RenderAtPresent(kChainDevice);
  }
  ASSERT_FALSE(gChainTargets.empty());
  for (const std::string& t : gChainTargets) EXPECT_EQ(t, kPs20Target);
  EXPECT_TRUE(older.ssaoFailed);
  EXPECT_EQ(sink.Count("PostFX: qv_ssao does not fit pixel shader 2.0 (65 arithmetic, 0 texture slots)"), 1);
  EXPECT_FALSE(older.presetsDisabled);
  ASSERT_FALSE(device.passes.empty());
  EXPECT_NE(std::find(std::begin(older.gradeVariants), std::end(older.gradeVariants), device.passes.back().shader),
            std::end(older.gradeVariants));  // the composite still ran
}

TEST_F(Chain, EyeAdaptationReadsTheFrameAtMostEvery100Ms) {
  Preset(1, 1);  // natural: bloom, so a half copy
  fx.options.adaptEnabled = true;
  device.readbackTexel = 0xFF101010u;  // dark: the exposure rises
  fx.lutDirty = false;
  os.tick = 5000;
  Frame();
  EXPECT_TRUE(sink.Has(core::kLogInf, "PostFX: eye adaptation active (auto exposure)"));
  ASSERT_NE(fx.adaptReadback, 0u);
  EXPECT_EQ(device.textures[fx.adaptSmall].width, 64u);
  EXPECT_EQ(device.textures[fx.adaptReadback].pool, kPoolSystemMem);
  // half -> 64 x 64 -> 1 x 1, linear, then read back.
  ASSERT_EQ(device.stretches.size(), 4u);
  EXPECT_EQ(device.stretches[2].source, fx.halfTexture);
  EXPECT_EQ(device.stretches[2].destination, fx.adaptSmall);
  EXPECT_EQ(device.stretches[3].destination, fx.adaptPixel);
  EXPECT_EQ(device.stretches[3].filter, kFilterLinear);
  const float first = fx.exposure;
  EXPECT_GT(first, 1.f);  // 0.1 s of the first step toward 1.175
  EXPECT_NEAR(first, 1.f + (1.f - std::exp(-0.1f / 2.f)) * 0.175f, 1e-5f);
  os.tick = 5050;
  Frame();
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "readback"), 1);
  os.tick = 5150;
  Frame();
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "readback"), 2);
  EXPECT_GT(fx.exposure, first);
  EXPECT_EQ(sink.Count("eye adaptation active"), 1);
}

TEST_F(Chain, AdaptationTargetsThatCannotBeMadeSwitchItOff) {
  Preset(1, 1);
  fx.options.adaptEnabled = true;
  device.refuseAfter = 5;  // the half, bloom, table and capture textures; then nothing
  Frame();
  EXPECT_FALSE(fx.options.adaptEnabled);
  EXPECT_TRUE(sink.Has(core::kLogWrn, "PostFX: adaptation targets could not be created - auto exposure off"));
  EXPECT_EQ(fx.adaptSmall + fx.adaptPixel + fx.adaptReadback, 0u);
  EXPECT_FLOAT_EQ(fx.exposure, 1.f);
}

TEST_F(Chain, TheReflectionMultiplierFollowsThePreset) {
  Preset(5, 1);  // ultra: 1.8
  fx.Apply(kChainDevice);
  ASSERT_EQ(gChainBoosts.size(), 1u);
  EXPECT_FLOAT_EQ(gChainBoosts[0], 1.8f);
  EXPECT_FLOAT_EQ(fx.reflectionMultiplier, 1.f);  // no detour: the global intensity instead
  // With the per-material detour the multiplier goes there, and the global one back to stock.
  fx.shininessDetourInstalled = true;
  fx.Apply(kChainDevice);
  EXPECT_FLOAT_EQ(fx.reflectionMultiplier, 1.8f);
  EXPECT_EQ(gChainBoosts.size(), 1u);
  EXPECT_EQ(gChainRestores, 1);
  // No preset: 1, and the stock value.
  fx.shininessDetourInstalled = false;
  fx.presetEnabled = false;
  fx.Apply(kChainDevice);
  EXPECT_EQ(gChainBoosts.size(), 1u);
  EXPECT_EQ(gChainRestores, 2);
  // Half intensity of natural's 1.15 is 1.075: still a boost.
  Preset(1, 1);
  fx.intensity = 0.5f;
  fx.Apply(kChainDevice);
  ASSERT_EQ(gChainBoosts.size(), 2u);
  EXPECT_FLOAT_EQ(gChainBoosts[1], 1.075f);
}

}  // namespace
}  // namespace qv::test
