// The base grade drawn at Present on the recording fake device.
#include <gtest/gtest.h>

#include "render/postfx/postfx.h"
#include "support/fake_os.h"
#include "support/fake_postfx_device.h"
#include "support/recording_sink.h"

namespace qv::test {
namespace {

using namespace render;

constexpr uintptr_t kApplyDevice = 0xD3D0;
// No shader compiler is found, so whatever these cases see drawn has to come from plain blended
// quads.
uintptr_t NoCompiler() { return 0; }

struct Apply : ::testing::Test {
  FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  RecordingSink sink;
  FakePostFxDevice device;
  PostFX fx{PostFxDeps{&sink, &device, &NoCompiler, nullptr}};

  void Grade(float r, float g, float b, float brightness, float vignette) {
    fx.serverEnabled = true;
    fx.tint[0] = r;
    fx.tint[1] = g;
    fx.tint[2] = b;
    fx.brightness = brightness;
    fx.vignette = vignette;
  }
};

// The device is remembered even when nothing is drawn, because the scene-end draw takes it from
// lastDevice.
TEST_F(Apply, NothingIsDrawnWithoutAGradeOrANeutralOne) {
  fx.RenderAtPresent(kApplyDevice);
  Grade(1, 1, 1, 0, 0);  // a neutral push
  fx.RenderAtPresent(kApplyDevice);
  EXPECT_TRUE(device.quads.empty());
  EXPECT_EQ(device.saves, 0);
  EXPECT_EQ(fx.lastDevice, kApplyDevice);
}

// Tint multiplies the frame (zero, source colour): 0.5 x 255 = 127.5 gives 0x80, and 0.2 x 255 =
// 51 gives 0x33. Positive brightness adds a grey, 0.25 x 255 = 63.75 giving 0x40; a negative one
// blends black with that value as alpha. When both are set, the tint comes first, so the added
// grey is not tinted.
TEST_F(Apply, TintBrightnessAndVignetteQuads) {
  const struct {
    float tint[3], brightness, vignette;
    std::vector<FakePostFxDevice::Quad> want;
  } cases[] = {
      {{1, 0.5f, 0.5f}, 0, 0, {{1280, 720, 0xFFFF8080u, kBlendZero, kBlendSrcColour, 0}}},
      {{1, 1, 1}, 0.25f, 0, {{1280, 720, 0xFF404040u, kBlendOne, kBlendOne, 0}}},
      {{1, 1, 1}, -0.25f, 0, {{1280, 720, 0x40000000u, kBlendSrcAlpha, kBlendInvSrcAlpha, 0}}},
      {{1, 1, 1}, 0.0005f, 0, {}},  // inside the dead zone
      {{0.2f, 1, 1}, 0.5f, 0,
       {{1280, 720, 0xFF33FFFFu, kBlendZero, kBlendSrcColour, 0}, {1280, 720, 0xFF808080u, kBlendOne, kBlendOne, 0}}},
  };
  for (const auto& c : cases) {
    device.quads.clear();
    Grade(c.tint[0], c.tint[1], c.tint[2], c.brightness, c.vignette);
    fx.Apply(kApplyDevice);
    ASSERT_EQ(device.quads.size(), c.want.size()) << c.brightness;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(device.quads[i].argb, c.want[i].argb) << std::hex << c.want[i].argb;
      EXPECT_EQ(device.quads[i].srcBlend, c.want[i].srcBlend);
      EXPECT_EQ(device.quads[i].destBlend, c.want[i].destBlend);
      EXPECT_EQ(device.quads[i].mask, 0u);
    }
    // Back at 0 means that every saved device state was restored, also in the row that draws
    // nothing.
    EXPECT_EQ(device.saveDepth, 0);
  }
}

// The larger strength is taken, not the sum: with 0.6 from the server and 0.42 from the preset, a
// single quad of 0.6 is drawn. The strength goes into the alpha of a black quad, and the mask
// texture shapes it.
TEST_F(Apply, OneVignetteOfTheStrongerOfServerAndPreset) {
  fx.presetEnabled = true;
  fx.presetIndex = 2;  // cinematic: 0.42
  Grade(1, 1, 1, 0, 0.6f);
  fx.Apply(kApplyDevice);
  ASSERT_EQ(device.quads.size(), 1u);
  EXPECT_EQ(device.quads[0].argb, 0x99000000u);  // 0.6 x 255 = 153
  EXPECT_EQ(device.quads[0].mask, fx.vignetteTexture);
  EXPECT_NE(fx.vignetteTexture, 0u);
  EXPECT_EQ(device.quads[0].srcBlend, kBlendSrcAlpha);
  // The preset's own when the server's is weaker, or off.
  device.quads.clear();
  fx.serverEnabled = false;
  fx.Apply(kApplyDevice);
  ASSERT_EQ(device.quads.size(), 1u);
  EXPECT_EQ(device.quads[0].argb, 0x6B000000u);  // 0.42 x 255 = 107.1
  EXPECT_EQ(device.LiveTextures(), 1);           // made once
}

TEST_F(Apply, AVignetteTextureThatCannotBeMadeDrawsNoVignette) {
  // Refuses the very first texture, which here is the vignette's mask. Without the mask the quad
  // would darken the whole frame evenly, so it is left out while the tint stays.
  device.refuseAfter = 0;
  Grade(0.5f, 1, 1, 0, 0.5f);
  fx.Apply(kApplyDevice);
  ASSERT_EQ(device.quads.size(), 1u);  // the tint only
  EXPECT_EQ(device.quads[0].srcBlend, kBlendZero);
  EXPECT_EQ(device.saveDepth, 0);
}

TEST_F(Apply, AnEmptyViewportDrawsNothingAndTheSceneEndFlagSkipsOneFrame) {
  Grade(0.5f, 0.5f, 0.5f, 0, 0);
  device.viewportWidth = 0;
  fx.Apply(kApplyDevice);
  EXPECT_TRUE(device.quads.empty());
  device.viewportWidth = 1280;
  fx.drawnAtSceneEnd = true;
  // The flag says that this frame was graded at the scene's end. Present clears it and draws
  // nothing, since a second tint would multiply the frame again; the next Present, with the flag
  // clear, draws as usual.
  fx.RenderAtPresent(kApplyDevice);
  EXPECT_TRUE(device.quads.empty());
  EXPECT_FALSE(fx.drawnAtSceneEnd);
  fx.RenderAtPresent(kApplyDevice);
  EXPECT_EQ(device.quads.size(), 1u);
}

}  // namespace
}  // namespace qv::test
