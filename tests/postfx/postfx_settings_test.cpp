// Presets, settings, the server's base grade and the effective parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/settings/config.h"
#include "render/postfx/postfx.h"
#include "support/fake_os.h"
#include "support/recording_sink.h"
#include "wire/bitstream.h"

namespace qv::test {
namespace {

using render::PostFX;

// Checks the part of PostFX that needs no device: the preset and quality tables, the scaling of a
// preset row by intensity, the keys read by Init and the base grade pushed by the server. Set
// fills config, which has no effect on fx until Init reads it; the tests then look at the fields
// of fx and at the last log line. Push feeds raw bytes to OnServerPush and counts them as accepted
// only if a line was added and the last one is at info level. A short push therefore gives false
// both when it logs its complaint and when the rate limit swallows it.
struct PostFxFixture : ::testing::Test {
  FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  RecordingSink sink;
  PostFX fx{render::PostFxDeps{&sink, nullptr, nullptr, nullptr}};
  core::Config config;

  void Set(const char* key, const char* value) { config.Set(key, value); }
  std::string LastLine() const { return sink.lines.empty() ? std::string() : sink.lines.back().text; }
  bool Push(std::vector<uint8_t> bytes) {
    RakNet::BitStream s(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    const size_t before = sink.lines.size();
    fx.OnServerPush(s);
    return sink.lines.size() > before && sink.lines.back().level == core::kLogInf;
  }
};

TEST(PostFxTables, ShapesAndTextsAreTheOnesTheOverlayShows) {
  ASSERT_EQ(std::size(PostFX::kPresets), 11u);
  const char* ids[] = {"off",  "natural", "cinematic", "vivid",    "noir",  "ultra",
                       "enb_photoreal", "enb_sunny", "enb_cold", "enb_night", "golden"};
  // The order matters as well as the names: the stored preset is an index, and other tests reach
  // rows directly, such as 2 for cinematic and 5 for ultra.
  for (int i = 0; i < 11; ++i) EXPECT_STREQ(PostFX::kPresets[i].id, ids[i]);
  EXPECT_STREQ(PostFX::kPresets[5].nameEn, "Maximum (demanding)");
  EXPECT_STREQ(PostFX::kPresets[5].nameCz, "Maximum (náročné)");
  EXPECT_EQ(PostFX::kPresets[5].demanding, 1);
  EXPECT_EQ(PostFX::kPresets[4].demanding, 0);
  EXPECT_FLOAT_EQ(PostFX::kPresets[2].params[10], 0.85f);
  EXPECT_FLOAT_EQ(PostFX::kPresets[10].params[17], 1.55f);
  EXPECT_STREQ(PostFX::kQualityLevels[2].nameCz, "Vysoká");
  EXPECT_EQ(PostFX::kQualityLevels[3].bloomDivisor, 2);
  EXPECT_EQ(PostFX::kQualityLevels[0].blurPasses, 1);
  EXPECT_EQ(PostFX::kQualityLevels[2].raySamples, 16);
  EXPECT_STREQ(render::PresetsDisabledText(3), "colour LUT texture could not be created");
  EXPECT_EQ(render::PresetsDisabledText(6), nullptr);
  EXPECT_STREQ(render::SunStatusText(7), "the game's sun vectors are not unit length");
  EXPECT_STREQ(render::ReflectionStatusText(10), "MinHook refused to install the reflection detour");
}

TEST(PostFxTables, PresetNamesResolveByIdThenAliasIgnoringCase) {
  const std::pair<const char*, int> cases[] = {
      {"enb_photoreal", 6}, {"ENB_PhotoReal", 6}, {"photoreal", 6}, {"PhotoREAL", 6}, {"night", 9},
      {"Cold", 8},          {"golden", 10},       {"", 0},          {"sepia", 0},     {"off", 0},
      {"photoreal ", 0}};
  // The whole id or alias has to match, so the trailing space in "photoreal " gives 0. An unknown
  // name gives the same 0 as "off" and cannot be told apart from it by the result.
  for (auto [name, index] : cases) EXPECT_EQ(render::ResolvePresetIndex(name), index) << name;
}

TEST(PostFxTables, EffectiveParametersScaleWithIntensityAndGateOnBloom) {
  float e[render::kPresetParams];
  // Cinematic at I = 0.5: lerp, scaled, fixed and the clamped vignette.
  render::EffectiveParams(PostFX::kPresets[2].params, 0.5f, e);
  // Entry 10 is plainly scaled: 0.85 in the row times 0.5 gives 0.425. Entry 17 moves away from a
  // neutral 1 instead: 1.25 at full intensity becomes 1 + 0.25 * 0.5 = 1.125.
  const float want[render::kPresetParams] = {0.96f, 1.11f, 0.96f, 0.045f, -0.02f, 0.01f, 0.5f, 0.8f,  0.275f,
                                             1.8f,  0.425f, 0.f,  0.125f, 0.025f, 0.075f, 0.f,  0.21f, 1.125f};
  for (int i = 0; i < render::kPresetParams; ++i) EXPECT_NEAR(e[i], want[i], 1e-6f) << i;
  // Ultra at I = 1.5: the vignette 0.48 stays, reflections 2.2.
  render::EffectiveParams(PostFX::kPresets[5].params, 1.5f, e);
  EXPECT_NEAR(e[16], 0.48f, 1e-6f);
  EXPECT_NEAR(e[17], 2.2f, 1e-6f);
  // A vignette above 1 is clamped.
  float p[render::kPresetParams];
  std::memcpy(p, PostFX::kPresets[4].params, sizeof p);
  // 0.9 * 1.5 = 1.35, which is cut to 1. The row is copied first so the shared table stays as it
  // is.
  p[16] = 0.9f;
  render::EffectiveParams(p, 1.5f, e);
  EXPECT_FLOAT_EQ(e[16], 1.f);
  // No bloom: no shafts, streaks or dirt, whatever the row says.
  std::memcpy(p, PostFX::kPresets[5].params, sizeof p);
  // Entry 8 is the bloom that gates entries 10 to 12. Intensity 1 leaves the rest of the row
  // unscaled, so the zeros can come only from the gate.
  p[8] = 0.f;
  render::EffectiveParams(p, 1.f, e);
  EXPECT_EQ(e[10], 0.f);
  EXPECT_EQ(e[11], 0.f);
  EXPECT_EQ(e[12], 0.f);
  EXPECT_NEAR(e[13], 0.05f, 1e-6f);  // grain is not tied to bloom
}

TEST_F(PostFxFixture, InitReadsKeysClampsAndLogsTheReadyLine) {
  Set("postfx_preset_enable", "1");
  Set("postfx_preset", "Photoreal");
  // A quality outside 0 to 3 falls back to 1, Medium; it is not clamped to the nearest level,
  // which would make 7 Ultra.
  Set("postfx_quality", "7");
  // The key is a percentage: 200 becomes 2.0 and is then limited to 1.5, which the ready line
  // prints as 150%.
  Set("postfx_preset_intensity", "200");
  // The strengths are held between 0 and 1: 3 becomes 1, -1 becomes 0, and 0.4 passes unchanged.
  // The focus distance has no such limit at 1, as 20 is kept.
  Set("postfx_adapt_strength", "3");
  Set("postfx_ssao", "-1");
  Set("postfx_dof", "0.4");
  Set("postfx_dof_focus", "20");
  // Cleared by hand, so the true expected below proves that Init asked for the table to be
  // rebuilt.
  fx.lutDirty = false;
  fx.Init(config);
  EXPECT_TRUE(fx.presetEnabled);
  EXPECT_EQ(fx.presetIndex, 6);
  EXPECT_EQ(fx.quality, 1);
  EXPECT_FLOAT_EQ(fx.intensity, 1.5f);
  EXPECT_TRUE(fx.lutDirty);
  EXPECT_FLOAT_EQ(fx.options.adaptStrength, 1.f);
  EXPECT_FLOAT_EQ(fx.options.ssaoStrength, 0.f);
  EXPECT_FLOAT_EQ(fx.options.dofStrength, 0.4f);
  EXPECT_FLOAT_EQ(fx.options.dofFocus, 20.f);
  EXPECT_FLOAT_EQ(fx.options.ssaoRange, 1.5f);  // default
  EXPECT_FALSE(fx.options.sceneHook);
  EXPECT_EQ(LastLine(),
            "PostFX: ready - base grade server-driven only (no ini keys), preset enabled (enb_photoreal, 150%, quality "
            "Medium)");
  EXPECT_TRUE(fx.PresetsActive());
}

TEST_F(PostFxFixture, InitDefaultsAndTheOffLine) {
  Set("postfx_preset_intensity", "-5");
  Set("postfx_quality", "3");
  fx.Init(config);
  EXPECT_FALSE(fx.presetEnabled);
  EXPECT_EQ(fx.presetIndex, 0);
  EXPECT_FLOAT_EQ(fx.intensity, 0.f);
  EXPECT_EQ(LastLine(),
            "PostFX: ready - base grade server-driven only (no ini keys), preset off (postfx_preset_enable=0) (off, "
            "0%, quality Ultra)");
  EXPECT_FALSE(fx.PresetsActive());
  // With presets inactive the multiplier is the neutral 1, so reflections keep their strength.
  EXPECT_FLOAT_EQ(fx.ReflectionMultiplier(), 1.f);
}

TEST_F(PostFxFixture, IntensityIsStoredOnlyOnAChangeOfAtLeastTheStep) {
  // Init compares the key with the value already held, so the test plants that value directly. A
  // difference of 0.0004 is ignored and one of 0.0006 is stored.
  fx.intensity = 0.9996f;
  Set("postfx_preset_intensity", "100");  // 1.0, 0.0004 away
  fx.Init(config);
  EXPECT_FLOAT_EQ(fx.intensity, 0.9996f);
  fx.intensity = 0.9994f;  // 0.0006 away
  fx.Init(config);
  EXPECT_FLOAT_EQ(fx.intensity, 1.f);
  // The line rounds the percent.
  fx.intensity = 0.994f;
  Set("postfx_preset_intensity", "99");
  fx.Init(config);
  EXPECT_NE(LastLine().find("(off, 99%, quality Medium)"), std::string::npos) << LastLine();
}

TEST_F(PostFxFixture, ABadStoredIndexReadsAsOffInTheLine) {
  EXPECT_STREQ(render::PresetId(11), "off");
  EXPECT_STREQ(render::PresetId(-1), "off");
  EXPECT_STREQ(render::QualityName(4), "Medium");
  // An index past the eleven rows counts as inactive even with presets enabled.
  fx.presetIndex = 42;
  fx.presetEnabled = true;
  EXPECT_FALSE(fx.PresetsActive());
}

TEST_F(PostFxFixture, PresetsNeedEnableAnIndexAnIntensityAndNoDisable) {
  fx.presetEnabled = true;
  fx.presetIndex = 0;
  EXPECT_FALSE(fx.PresetsActive());  // "off" runs nothing even when enabled
  fx.presetIndex = 2;
  EXPECT_TRUE(fx.PresetsActive());
  EXPECT_FLOAT_EQ(fx.ReflectionMultiplier(), 1.25f);
  // An intensity this close to zero counts as none.
  fx.intensity = 0.001f;
  EXPECT_FALSE(fx.PresetsActive());
  // Full intensity is restored so that only the disabling can explain the inactive presets below.
  fx.intensity = 1.f;
  fx.DisablePresets(render::PresetsDisabledText(1), 1);
  // The first reason sticks: the code stays 1 and the second call logs nothing.
  fx.DisablePresets(render::PresetsDisabledText(2), 2);  // only the first acts
  EXPECT_FALSE(fx.PresetsActive());
  EXPECT_EQ(fx.presetsDisabledCode, 1);
  EXPECT_EQ(sink.Count("PostFX: graphics presets disabled - d3dcompiler not found (install the DirectX End-User "
                       "Runtime) (the basic tint/brightness/vignette grade still works)"),
            1);
  EXPECT_EQ(sink.Count("graphics presets disabled"), 1);
}

TEST_F(PostFxFixture, ServerPushStoresTheBaseGrade) {
  const struct {
    uint8_t brightness;
    float want;
  } cases[] = {{0, -0.5f}, {128, 0.f}, {255, 0.49609375f}};
  for (const auto& c : cases) {
    // The six bytes are the enable flag, red, green, blue, brightness and vignette. Tint and
    // vignette are divided by 255, so 51 gives 0.2.
    ASSERT_TRUE(Push({1, 255, 128, 0, c.brightness, 51}));
    EXPECT_FLOAT_EQ(fx.brightness, c.want);
  }
  EXPECT_TRUE(fx.serverEnabled);
  EXPECT_FLOAT_EQ(fx.tint[0], 1.f);
  EXPECT_FLOAT_EQ(fx.tint[1], 128.f / 255.f);
  EXPECT_FLOAT_EQ(fx.tint[2], 0.f);
  EXPECT_FLOAT_EQ(fx.vignette, 0.2f);
  EXPECT_EQ(LastLine(), "PostFX: server push - enabled=1 tint=255,128,0 brightness=255 vignette=51  <- this TINTS the whole scene");
  // Neutral tint, or a tint while disabled: no suffix.
  ASSERT_TRUE(Push({1, 255, 255, 255, 128, 0}));
  EXPECT_EQ(LastLine(), "PostFX: server push - enabled=1 tint=255,255,255 brightness=128 vignette=0");
  ASSERT_TRUE(Push({0, 10, 20, 30, 128, 0}));
  EXPECT_EQ(LastLine(), "PostFX: server push - enabled=0 tint=10,20,30 brightness=128 vignette=0");
  EXPECT_FALSE(fx.serverEnabled);
}

TEST_F(PostFxFixture, AShortPushChangesNothing) {
  ASSERT_TRUE(Push({1, 200, 100, 50, 64, 255}));
  for (size_t n = 0; n < 6; ++n) {
    // The leading 0 would switch the grade off if fields were stored as they are read. All six
    // bytes have to be there before anything is changed.
    std::vector<uint8_t> bytes = {0, 1, 2, 3, 4, 5};
    bytes.resize(n);
    EXPECT_FALSE(Push(bytes)) << n;
  }
  EXPECT_TRUE(fx.serverEnabled);
  EXPECT_FLOAT_EQ(fx.tint[0], 200.f / 255.f);
  EXPECT_FLOAT_EQ(fx.brightness, (64.f - 128.f) / 256.f);
  EXPECT_FLOAT_EQ(fx.vignette, 1.f);
  EXPECT_EQ(sink.Count("server push shorter than six bytes"), 1);  // rate-limited
  // Moving the fake clock on lets the rate-limited line through again; the push itself is still
  // refused.
  os.tick = os.tick.load() + 5000;
  EXPECT_FALSE(Push({1}));
  EXPECT_EQ(sink.Count("server push shorter than six bytes"), 2);
}

}  // namespace
}  // namespace qv::test
