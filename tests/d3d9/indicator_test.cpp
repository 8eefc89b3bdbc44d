// The recording indicator: its fade, where it is drawn, and the states it restores.
#include <gtest/gtest.h>

#include <cmath>

#include "d3d_fixture.h"
#include "render/d3d9/rec_indicator.h"

namespace qv::test {
namespace {

using namespace render;

TEST(RecIndicator, FadesInToFullIn350MsAndOutToNothing) {
  RecIndicatorState s;
  uint32_t now = 5000;
  StepRecIndicator(s, true, now);  // first frame: no time has passed
  EXPECT_EQ(s.alpha, 0.f);
  // Each step adds 0.02 / 0.35 to alpha: 15 of them reach about 0.857, and three more would pass 1
  // and are clamped to exactly 1.
  for (int i = 0; i < 15; ++i) StepRecIndicator(s, true, now += 20);  // 0.30 s
  EXPECT_LT(s.alpha, 1.f);
  for (int i = 0; i < 3; ++i) StepRecIndicator(s, true, now += 20);  // 0.36 s
  EXPECT_EQ(s.alpha, 1.f);
  // A long gap moves at most 0.1 s.
  RecIndicatorState gap;
  StepRecIndicator(gap, true, 1000);
  StepRecIndicator(gap, true, 9000);
  EXPECT_NEAR(gap.alpha, 0.1f / 0.35f, 1e-5f);
  // Off: down to nothing, then nothing is drawn and the pulse restarts.
  float pulse = 1.f;
  // The 40 steps, 0.8 s, bound the loop, so an indicator that never reaches 0 fails the check
  // below instead of hanging the test.
  for (int i = 0; i < 40 && pulse > 0.f; ++i) pulse = StepRecIndicator(s, false, now += 20);
  EXPECT_EQ(pulse, 0.f);
  EXPECT_LE(s.alpha, 0.001f);
  EXPECT_EQ(s.phase, 0.f);
}

TEST(RecIndicator, PulseStaysBetweenItsBoundsAtFullAlpha) {
  RecIndicatorState s{1.f, 0.f, 1000};
  float lo = 2.f, hi = -1.f;
  uint32_t now = 1000;
  // 200 steps of 16 ms are 3.2 s, which has to cover a full pulse for both bounds to be met; the
  // tolerance of 0.01 allows for peaks falling between steps.
  for (int i = 0; i < 200; ++i) {
    const float p = StepRecIndicator(s, true, now += 16);
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  EXPECT_NEAR(lo, 0.45f, 0.01f);
  EXPECT_NEAR(hi, 1.0f, 0.01f);
}

struct Placement {
  uint32_t width, height;
  float x, y, r;
};

TEST(RecIndicator, DiscsSitInTheTopRightCornerScaledAbove1080p) {
  // The centre sits 33 px from the right and top edges with radius 7. At 2160 lines the scale is
  // 2, giving 3840 - 66 = 3774 and radius 14; at 720 lines it stays 1, giving 1280 - 33 = 1247.
  const Placement cases[] = {{1920, 1080, 1887.f, 33.f, 7.f}, {3840, 2160, 3774.f, 66.f, 14.f},
                             {1280, 720, 1247.f, 33.f, 7.f}};
  for (const Placement& c : cases) {
    IndicatorDisc d[kIndicatorDiscs];
    ASSERT_TRUE(IndicatorDiscs(1.f, c.width, c.height, d));
    EXPECT_FLOAT_EQ(d[1].x, c.x);
    EXPECT_FLOAT_EQ(d[1].y, c.y);
    EXPECT_FLOAT_EQ(d[1].radius, c.r);
    // For radius 7 the dark backing disc is 12.25 and the highlight 3.15, moved 1.54 to the left.
    EXPECT_FLOAT_EQ(d[0].radius, 1.75f * c.r);
    EXPECT_FLOAT_EQ(d[2].x, c.x - 0.22f * c.r);
    EXPECT_FLOAT_EQ(d[2].radius, 0.45f * c.r);
    EXPECT_EQ(d[0].colour, 0x5A000000u);  // 90
    EXPECT_EQ(d[1].colour, 0xFFE23030u);
    EXPECT_EQ(d[2].colour, 0x96FFA8A8u);  // 150
  }
  IndicatorDisc d[kIndicatorDiscs];
  EXPECT_FALSE(IndicatorDiscs(1.f, 0, 1080, d));
  ASSERT_TRUE(IndicatorDiscs(0.5f, 1920, 1080, d));
  EXPECT_EQ(d[1].colour >> 24, 127u);  // truncated, not rounded
}

TEST(RecIndicator, AFanIsTheCentreAndTwentyFiveRimPointsClosingTheCircle) {
  RhwVertex v[kFanVertices];
  FillDiscFan({0xFFE23030u, 100.f, 50.f, 10.f}, v);
  EXPECT_FLOAT_EQ(v[0].x, 100.f);
  EXPECT_FLOAT_EQ(v[0].y, 50.f);
  EXPECT_FLOAT_EQ(v[1].x, 110.f);
  EXPECT_FLOAT_EQ(v[1].y, 50.f);
  // The rim points are 15 degrees apart from v[1] at angle 0, so v[7] is six steps on. Screen y
  // grows downwards, which puts it at 50 + 10.
  EXPECT_NEAR(v[7].x, 100.f, 1e-4f);  // a quarter round
  EXPECT_NEAR(v[7].y, 60.f, 1e-4f);
  EXPECT_NEAR(v[25].x, v[1].x, 1e-4f);
  EXPECT_NEAR(v[25].y, v[1].y, 1e-4f);
  for (const RhwVertex& x : v) {
    EXPECT_EQ(x.z, 0.f);
    EXPECT_EQ(x.rhw, 1.f);
    EXPECT_EQ(x.colour, 0xFFE23030u);
  }
}

class IndicatorDrawTest : public D3dTest {};

TEST_F(IndicatorDrawTest, DrawsThreeFansAndPutsEveryStateBack) {
  FakeD3dDevice::Device& d = *device.Get(kDevice);
  d.viewportWidth = 3840;
  d.viewportHeight = 2160;
  d.renderStates = {{kRsZEnable, 1}, {kRsCullMode, 3}, {kRsSrcBlend, 2}, {kRsColorWriteEnable, 7}};
  d.stageStates = {{kTssColorOp, 4}, {kTssColorArg1, 2}};
  d.fvf = 0x152;
  const auto states = d.renderStates;
  const auto stages = d.stageStates;
  const BoundObjects bound = d.bound;

  hook.DrawRecIndicator(kDevice, true);  // first call: alpha still 0
  EXPECT_TRUE(device.fans.empty());
  Advance(100);
  hook.DrawRecIndicator(kDevice, true);
  ASSERT_EQ(device.fans.size(), 3u);
  for (const FakeD3dDevice::Fan& f : device.fans) {
    EXPECT_EQ(f.triangles, 24u);
    EXPECT_EQ(f.vertices.size(), 26u);
  }
  // The position follows the 3840 x 2160 viewport, not the 1280 x 720 back buffer that AddDevice()
  // set.
  EXPECT_FLOAT_EQ(device.fans[1].vertices[0].x, 3774.f);
  EXPECT_FLOAT_EQ(device.fans[1].vertices[0].y, 66.f);
  for (const auto& [state, value] : states) EXPECT_EQ(d.renderStates[state], value) << state;
  for (const auto& [state, value] : stages) EXPECT_EQ(d.stageStates[state], value) << state;
  // The test never set this one, so it has to be back at 0 rather than left on by the draw.
  EXPECT_EQ(d.renderStates[kRsAlphaBlendEnable], 0u);
  EXPECT_EQ(d.fvf, 0x152u);
  EXPECT_EQ(d.bound.texture0, bound.texture0);
  EXPECT_EQ(d.bound.pixelShader, bound.pixelShader);
  EXPECT_EQ(device.references, 0);
}

// The game's renderer caches its state: every state the draw sets, whichever
// it is, holds the game's value again afterwards.
TEST_F(IndicatorDrawTest, EveryStateSetAroundTheDrawIsPutBack) {
  FakeD3dDevice::Device& d = *device.Get(kDevice);
  // Every state gets a value of its own, such as 0x1007 for state 7, so a value put back into the
  // wrong state shows up too.
  for (uint32_t s = 0; s < 256; ++s) d.renderStates[s] = 0x1000 + s;
  for (uint32_t stage = 0; stage < 2; ++stage)
    for (uint32_t t = 0; t < 33; ++t) d.stageStates[stage * 256 + t] = 0x2000 + stage * 256 + t;
  d.fvf = 0;  // the game draws through a vertex declaration
  d.bound.vertexDeclaration = 0x7EC;
  hook.DrawRecIndicator(kDevice, true);
  Advance(100);
  // Copied after the first call, which only starts the fade, and with `sets` cleared next, so the
  // loop below compares just what the second, drawing call touched.
  const FakeD3dDevice::Device before = d;
  d.sets.clear();
  hook.DrawRecIndicator(kDevice, true);
  ASSERT_EQ(device.fans.size(), 3u);
  ASSERT_FALSE(d.sets.empty());
  // Driven by the sets that were recorded, so a state added to the draw later is checked without a
  // change here.
  for (const std::string& key : d.sets) {
    uintptr_t now = 0, was = 0;
    ASSERT_TRUE(FakeD3dDevice::StateValue(d, key, &now)) << key;
    FakeD3dDevice::StateValue(before, key, &was);
    EXPECT_EQ(now, was) << key;
  }
  // Stage 1 was switched off for the draw, not left as the game had it.
  EXPECT_EQ(device.fans[0].stageStates.at(256 + kTssColorOp), kTopDisable);
  EXPECT_EQ(device.fans[0].stageStates.at(256 + kTssAlphaOp), kTopDisable);
  EXPECT_EQ(device.references, 0);
}

TEST_F(IndicatorDrawTest, NotRecordingDrawsNothing) {
  hook.DrawRecIndicator(kDevice, false);
  Advance(100);
  hook.DrawRecIndicator(kDevice, false);
  EXPECT_TRUE(device.fans.empty());
  EXPECT_EQ(device.references, 0);
}

}  // namespace
}  // namespace qv::test
