// The sun for the shafts: the time cycle's table probed once with each
// refusal's code and line, then the projection from the player's position.
#include <cmath>
#include <functional>
#include <limits>

#include "game/game_routines.h"
#include "postfx/postfx_hooks_fixture.h"
#include "support/fake_game_calls.h"

namespace qv::test {
namespace {

using gta::GameVector;
// Builds a small piece of game memory, with sixteen sun vectors, the current index and a player
// with a matrix, and puts fakes in place of the game's player lookup and projection.
// GetSunScreenPosition validates the table on its first call and keeps the verdict in sunState, 1
// or -1, so a test that needs another probe makes another PostFX. After a good probe each call
// takes the current vector, goes 600 units along it from the player, projects that point and
// derives a visibility from screen position and height.
constexpr uint32_t kTable = 0xB7CA50, kIndex = 0xB79FD0;
constexpr uint32_t kPed = 0x01000000, kMatrix = 0x01001000;

struct Sun : PostFxHooksFixture {
  Sun() {
    // One mapping covers both the index at 0xB79FD0 and the table, whose sixteen 12-byte entries
    // end at 0xB7CB10.
    sim.Map(0xB79000, 0x4000);
    // Each entry has unit length (0.36 + 0.64 = 1), because the probe checks the whole table and
    // not just the current entry.
    for (uint32_t i = 0; i < 16; ++i) SetEntry(i, {0.f, 0.6f, 0.8f});
    sim.PokeValue(kIndex, uint32_t{3});
    // The placement (1, 2, 3) differs from the matrix position (10, 20, 30), so a test can tell
    // which one was used.
    sim.Object(kPed, 0x100).Ptr(0x14, kMatrix).F32(0x04, 1.f).F32(0x08, 2.f).F32(0x0C, 3.f);
    sim.Object(kMatrix, 0x40).F32(0x30, 10.f).F32(0x34, 20.f).F32(0x38, 30.f);
    ped.Returns(kPed);
    // The fake reads screen when it is called, so a test can change the projected point between
    // calls.
    project.Does([this](const GameVector*, GameVector* s, float*, float*, uint8_t, uint8_t) {
      *s = screen;
      return uint8_t{1};
    });
  }
  void SetEntry(uint32_t i, GameVector v) { sim.PokeValue(kTable + 12 * i, v); }
  bool Ask() { return fx.GetSunScreenPosition(1280, 720, &u, &v, &visibility); }

  FakeGameRoutine<decltype(gta::routines::kFindPlayerPed)> ped{gta::routines::kFindPlayerPed};
  FakeGameRoutine<decltype(gta::routines::kCalcScreenCoors)> project{gta::routines::kCalcScreenCoors};
  GameVector screen{640.f, 360.f, 50.f};
  float u = -1.f, v = -1.f, visibility = -1.f;
};

TEST_F(Sun, TheSunProjectedFromThePlayerGivesItsPlaceAndVisibility) {
  ASSERT_TRUE(Ask());
  EXPECT_EQ(fx.sunState, 1);
  EXPECT_TRUE(sink.Has(core::kLogInf, "PostFX: CTimeCycle sun vector validated - god rays available"));
  EXPECT_FLOAT_EQ(u, 0.5f);
  EXPECT_FLOAT_EQ(v, 0.5f);
  EXPECT_FLOAT_EQ(visibility, 1.f);
  ASSERT_EQ(ped.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(ped.Calls()[0]), -1);
  ASSERT_EQ(project.CallCount(), 1u);
  const auto call = project.Calls()[0];
  EXPECT_EQ(std::get<4>(call), 0);
  EXPECT_EQ(std::get<5>(call), 0);

  GameVector seen{};
  project.Does([&](const GameVector* p, GameVector* s, float*, float*, uint8_t, uint8_t) {
    seen = *p;
    *s = screen;
    return uint8_t{1};
  });
  // Still unit length. At height 0.05 the visibility is 0.05 / 0.18, about 0.28, while the 0.8
  // used before gave the full 1. The projected point is at z = 30 + 0.05 * 600 = 60.
  SetEntry(3, {0.f, 0.9987492f, 0.05f});  // low: the height factor fades the shafts
  ASSERT_TRUE(Ask());
  EXPECT_FLOAT_EQ(seen.x, 10.f);
  EXPECT_NEAR(seen.y, 20.f + 0.9987492f * 600.f, 1e-3);
  EXPECT_FLOAT_EQ(seen.z, 30.f + 0.05f * 600.f);
  EXPECT_NEAR(visibility, 0.05f / 0.18f, 1e-6);
  EXPECT_EQ(sink.Count("CTimeCycle sun vector validated"), 1) << "probed once";

  sim.PokeValue(kPed + 0x14, uint32_t{0});  // no matrix: the placement
  ASSERT_TRUE(Ask());
  EXPECT_FLOAT_EQ(seen.x, 1.f);
  EXPECT_FLOAT_EQ(seen.z, 3.f + 0.05f * 600.f);
}

TEST_F(Sun, EachProbeRefusalHasItsCodeAndLineAndStaysForTheProcess) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    uint8_t code;
    const char* line;
  };
  const Row rows[] = {
      {"unreadable", [this] { sim.Unmap(0xB7C000, 0x1000); }, 4,
       "PostFX: CTimeCycle sun table not readable - god rays disabled (unsupported gta_sa.exe build?)"},
      {"index 16", [this] { sim.PokeValue(kIndex, uint32_t{16}); }, 5,
       "PostFX: CTimeCycle sun index out of range - god rays disabled"},
      {"not finite", [this] { SetEntry(9, {std::numeric_limits<float>::quiet_NaN(), 0.f, 1.f}); }, 6,
       "PostFX: CTimeCycle sun vectors failed validation - god rays off"},
      {"length 0.8", [this] { SetEntry(15, {0.f, 0.f, 0.8f}); }, 7,
       "PostFX: CTimeCycle sun vectors failed validation - god rays off"},
      {"length 1.2", [this] { SetEntry(4, {0.f, 0.72f, 0.96f}); }, 7,
       "PostFX: CTimeCycle sun vectors failed validation - god rays off"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each round restores the memory, since the first row unmaps a page, and empties the sink so
    // that the line is counted per row.
    sim.Map(0xB79000, 0x4000);
    for (uint32_t i = 0; i < 16; ++i) SetEntry(i, {0.f, 0.6f, 0.8f});
    sim.PokeValue(kIndex, uint32_t{3});
    sink.lines.clear();
    const size_t asked = ped.CallCount();
    render::PostFX probe{render::PostFxDeps{&sink, &device, nullptr, nullptr, &render::GamePostFxHooks()}};
    r.arrange();
    EXPECT_FALSE(probe.GetSunScreenPosition(1280, 720, &u, &v, &visibility));
    // The second call returns the kept refusal: still one line, and the player is never looked up.
    EXPECT_FALSE(probe.GetSunScreenPosition(1280, 720, &u, &v, &visibility));
    EXPECT_EQ(probe.sunState, -1);
    EXPECT_EQ(probe.sunStatusCode, r.code);
    EXPECT_STREQ(probe.sunStatusReason, render::SunStatusText(r.code));
    EXPECT_EQ(sink.Count(r.line), 1);
    EXPECT_EQ(ped.CallCount(), asked);
  }
}

TEST_F(Sun, NoShaftsBelowTheHorizonBehindTheCameraOrWithoutAPlayer) {
  // A unit vector, so the probe passes, but its height of 0.005 is too low. The call ends before
  // the player lookup.
  SetEntry(3, {0.f, 0.9999875f, 0.005f});
  EXPECT_FALSE(Ask());
  EXPECT_EQ(ped.CallCount(), 0u);
  SetEntry(3, {0.f, 0.6f, 0.8f});
  screen.z = 0.05f;  // behind the camera
  EXPECT_FALSE(Ask());
  screen = {std::numeric_limits<float>::infinity(), 10.f, 40.f};
  EXPECT_FALSE(Ask());
  screen = {640.f, 360.f, 50.f};
  ped.Returns(0);
  EXPECT_FALSE(Ask());
  ped.Returns(kPed);
  sim.PokeValue(kMatrix + 0x34, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(Ask());
  sim.PokeValue(kMatrix + 0x34, 20.f);
  // A zero width is refused, as it could not serve as the divisor for u.
  EXPECT_FALSE(fx.GetSunScreenPosition(0, 720, &u, &v, &visibility));
  sim.PokeValue(kIndex, uint32_t{40});  // after the probe: entry 0 stands in
  // A vector this short would fail the probe, but the table is not validated again. Its low height
  // makes the call fail, which shows entry 0 was read.
  SetEntry(0, {0.f, 0.f, 0.004f});
  EXPECT_FALSE(Ask());
}

TEST_F(Sun, AnIndexJustPastTheTableAfterAGoodProbeUsesEntryZero) {
  ASSERT_TRUE(Ask());
  GameVector seen{};
  project.Does([&](const GameVector* p, GameVector* s, float*, float*, uint8_t, uint8_t) {
    seen = *p;
    *s = screen;
    return uint8_t{1};
  });
  SetEntry(0, {0.f, 0.8f, 0.6f});
  // Reading one entry too far would give a height of 0 and a refusal. Success, with y = 20 + 480
  // and z = 30 + 360, proves that entry 0 was used.
  sim.PokeValue(kIndex, uint32_t{16});  // the word past the table is zero: below the horizon
  ASSERT_TRUE(Ask());
  EXPECT_FLOAT_EQ(seen.y, 20.f + 0.8f * 600.f);
  EXPECT_FLOAT_EQ(seen.z, 30.f + 0.6f * 600.f);
}

TEST_F(Sun, HalfAScreenOutsideTheFrameTheShaftsFadeToNothing) {
  screen = {1280.f * 1.5f, 360.f, 50.f};
  EXPECT_FALSE(Ask());
  // The visibility is written even when the call returns false; it started at -1.
  EXPECT_FLOAT_EQ(visibility, 0.f);
  screen = {1280.f * 1.25f, 360.f, 50.f};
  EXPECT_TRUE(Ask());
  EXPECT_FLOAT_EQ(visibility, 0.5f);
  const struct {
    // The fade is twice the distance outside the frame, so 0.25 leaves 0.5. Both axes count
    // together: 0.3 and 0.4 alone would leave 0.4 and 0.2, yet together they leave nothing. The
    // height factor multiplies the result.
    float u, v, height, out;
  } rows[] = {{0.5f, 0.5f, 1.f, 1.f}, {-0.25f, 0.5f, 1.f, 0.5f}, {1.3f, 1.4f, 1.f, 0.f}, {0.2f, 0.9f, 0.5f, 0.5f}};
  for (const auto& r : rows) EXPECT_NEAR(render::SunVisibility(r.u, r.v, r.height), r.out, 1e-6) << r.u << "," << r.v;
}

}  // namespace
}  // namespace qv::test
