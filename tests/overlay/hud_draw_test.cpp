// Server HUD elements on screen: colours, anchors, per-kind geometry, the
// dial and its speedometer over simulated game memory, and headless drawing.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <string>

#include "game/game_layout.h"
#include "game/game_routines.h"
#include "imgui.h"
#include "overlay/hud/hud_geometry.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/hud_speedometer.h"
#include "support/fake_game_calls.h"
#include "hud_element_maker.h"
#include "support/imgui_harness.h"
#include "support/sim_memory.h"

namespace qv::overlay {
namespace {

using testing::ShownElement;

// Checks the HUD's drawing from the bottom up: first the pure functions that turn an element's
// fractions into pixels, then the speed reading, then whole frames. The geometry tests need no
// ImGui context, since sizes are passed in as numbers. The Speedometer fixture builds a ped and a
// vehicle in simulated memory and reads the speed through them. The HudDraw fixture writes
// elements straight into the manager's store, runs a headless frame and inspects the count
// returned, the needles and the vertices. Needles and spectrum live in the manager, so they carry
// over from one Draw to the next within a test.
constexpr float kW = 1920.0f;
constexpr float kH = 1080.0f;

// The stored colour has red in the top byte and alpha in the lowest; ImGui's packed form is the
// reverse, so 0x11223344 becomes 0x44332211. An alpha byte of 0 is turned into FF, so a colour
// sent without alpha still shows.
TEST(HudColour, AlphaByteZeroIsOpaque) {
  EXPECT_EQ(HudColour(0xFF000000), 0xFF0000FFu);  // opaque red
  EXPECT_EQ(HudColour(0xFF000080), 0x800000FFu);  // half red
  EXPECT_EQ(HudColour(0x11223344), 0x44332211u);
  // Only the top byte is replaced: 80 becomes 16 and the red below it stays.
  EXPECT_EQ(HudWithAlpha(0x800000FF, 0x16), 0x160000FFu);
}

// Fractions count inwards from the anchored corner: 0.25 of 1920 is 480, so a right anchor gives
// 1920 - 480 = 1440, and 0.1 of 1080 is 108, so a bottom anchor gives 972. The centre anchor
// measures from the top left like kHudTopLeft and differs only in its pivot, which puts the middle
// of the box on the point.
TEST(HudAnchor, PointsAndPivotsPerAnchor) {
  struct Case {
    uint8_t anchor;
    float px, py;      // anchor point of (0.25, 0.1)
    float pivX, pivY;
  } cases[] = {
      {kHudTopLeft, 480, 108, 0, 0},      {kHudTopRight, 1440, 108, 1, 0}, {kHudBottomLeft, 480, 972, 0, 1},
      {kHudBottomRight, 1440, 972, 1, 1}, {kHudCentre, 480, 108, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    const HudVec p = HudAnchorPoint(c.anchor, 0.25f, 0.1f, kW, kH);
    const HudVec pivot = HudPivot(c.anchor);
    EXPECT_FLOAT_EQ(p.x, c.px) << int(c.anchor);
    EXPECT_FLOAT_EQ(p.y, c.py) << int(c.anchor);
    EXPECT_FLOAT_EQ(pivot.x, c.pivX) << int(c.anchor);
    EXPECT_FLOAT_EQ(pivot.y, c.pivY) << int(c.anchor);
  }
}

// The box starts at the anchor point less pivot times size, then is pushed back inside the
// display. A 200 x 30 box at the bottom-right corner starts at 1920 - 200 = 1720 and 1080 - 30 =
// 1050.
TEST(HudAnchor, BoxesEndAtTheCornerAndStayOnScreen) {
  const HudVec size{200, 30};
  const HudVec corner =
      HudPlaceBox(HudAnchorPoint(kHudBottomRight, 0, 0, kW, kH), HudPivot(kHudBottomRight), size, kW, kH);
  EXPECT_FLOAT_EQ(corner.x + size.x, kW);
  EXPECT_FLOAT_EQ(corner.y + size.y, kH);
  // Past the right and bottom edges: pulled back; past the left and top: to 0.
  const HudVec pulled = HudPlaceBox(HudAnchorPoint(kHudTopLeft, 0.99f, 0.99f, kW, kH), {0, 0}, size, kW, kH);
  EXPECT_FLOAT_EQ(pulled.x, kW - size.x);
  EXPECT_FLOAT_EQ(pulled.y, kH - size.y);
  const HudVec pushed = HudPlaceBox(HudAnchorPoint(kHudTopLeft, -0.5f, -0.5f, kW, kH), {0, 0}, size, kW, kH);
  EXPECT_FLOAT_EQ(pushed.x, 0.0f);
  EXPECT_FLOAT_EQ(pushed.y, 0.0f);
  // Half the screen less half the box: 960 - 100 = 860 and 540 - 15 = 525.
  const HudVec centred = HudPlaceBox(HudAnchorPoint(kHudCentre, 0.5f, 0.5f, kW, kH), HudPivot(kHudCentre), size, kW, kH);
  EXPECT_FLOAT_EQ(centred.x, 860.0f);
  EXPECT_FLOAT_EQ(centred.y, 525.0f);
}

// With no size set the bar takes its minimum of 190 x 18, and a value of 0.5 fills 95 of those
// pixels. The second argument is the measured label.
TEST(HudBar, SizeAndFill) {
  HudElement bar = ShownElement(kHudBar, kHudTopLeft, 0.1f, 0.1f, 0, 0, 0.5f);
  HudBarShape s = HudBarGeometry(bar, {0, 0}, kW, kH);
  EXPECT_FLOAT_EQ(s.box.max.x - s.box.min.x, 190.0f);  // the minimum at 1080p
  EXPECT_FLOAT_EQ(s.box.max.y - s.box.min.y, 18.0f);
  EXPECT_FLOAT_EQ(s.fillRight, s.box.min.x + 95.0f);
  // The label wins over the minimum once it needs more room: 300 + 20 wide and 20 + 6 high.
  s = HudBarGeometry(bar, {300, 20}, kW, kH);  // a long label widens it
  EXPECT_FLOAT_EQ(s.box.max.x - s.box.min.x, 320.0f);
  EXPECT_FLOAT_EQ(s.box.max.y - s.box.min.y, 26.0f);
  // FLT_MAX passes the decoder unclamped, so the geometry itself must treat it as full; multiplied
  // into the width it would run far off the screen.
  for (float full : {1.0f, FLT_MAX}) {
    bar.value = full;
    s = HudBarGeometry(bar, {0, 0}, kW, kH);
    EXPECT_FLOAT_EQ(s.fillRight, s.box.max.x) << full;
  }
}

// For lines and rectangles w and h are not a size but the second point, measured from the same
// anchor as x and y.
TEST(HudShapes, LinesRectanglesCircles) {
  HudElement line = ShownElement(kHudLine, kHudBottomRight, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f);
  const HudLineShape l = HudLineGeometry(line, kW, kH);
  // Both ends are shifted by half a pixel, onto pixel centres. The second end is 0.5 of 1080 up
  // from the bottom, row 540, hence 540.5.
  EXPECT_FLOAT_EQ(l.from.x, kW + 0.5f);
  EXPECT_FLOAT_EQ(l.to.y, kH / 2 + 0.5f);
  EXPECT_FLOAT_EQ(l.thickness, 1.5f);  // not positive
  line.value = 3.0f;
  EXPECT_FLOAT_EQ(HudLineGeometry(line, kW, kH).thickness, 3.0f);

  // A rectangle running off the right edge is moved back whole.
  HudElement rect = ShownElement(kHudRect, kHudTopLeft, 0.9f, 0.1f, 1.1f, 0.2f);
  // The corners are at 0.9 and 1.1 of 1920, so the width is 0.2 x 1920 = 384. Moving the box back
  // must keep that width; clamping the right corner alone would shrink it to 192.
  rect.flags |= kHudFilled;
  HudRectShape r = HudRectGeometry(rect, kW, kH);
  EXPECT_TRUE(r.filled);
  EXPECT_FLOAT_EQ(r.box.max.x, kW);
  EXPECT_FLOAT_EQ(r.box.max.x - r.box.min.x, 384.0f);
  EXPECT_FLOAT_EQ(r.thickness, 1.5f);

  // A radius of 0 means unset and becomes 8, whereas a small positive one such as 0.3 is taken as
  // given and is too small to draw. The two cases must not be merged.
  HudElement circle = ShownElement(kHudCircle, kHudBottomRight, 0.0f, 0.0f, 0, 0, 0.0f);
  HudCircleShape c = HudCircleGeometry(circle, kW, kH);
  EXPECT_FLOAT_EQ(c.radius, 8.0f);
  EXPECT_FLOAT_EQ(c.centre.x, kW - 8.0f);  // the disc ends at the corner
  EXPECT_FLOAT_EQ(c.centre.y, kH - 8.0f);
  EXPECT_TRUE(c.drawn);
  circle.value = 0.3f;
  EXPECT_FALSE(HudCircleGeometry(circle, kW, kH).drawn);
}

// The texture is 400 x 100, so a missing side follows from the 4:1 ratio: 0.1 of 1920 is 192 wide
// and 48 high, 0.1 of 1080 is 108 high and 432 wide. With both sides set the ratio is ignored.
TEST(HudShapes, ImageSizeFollowsTheTexture) {
  struct Case {
    float w, h;
    float outW, outH;
  } cases[] = {
      {0, 0, 160, 40},        // both unset: 40 high
      {0.1f, 0, 192, 48},     // width only
      {0, 0.1f, 432, 108},    // height only
      {0.05f, 0.05f, 96, 54}, // both
  };
  for (const Case& c : cases) {
    const HudImageShape img = HudImageGeometry(ShownElement(kHudImage, kHudTopLeft, 0, 0, c.w, c.h), 400, 100, kW, kH);
    ASSERT_TRUE(img.drawn);
    EXPECT_FLOAT_EQ(img.box.max.x - img.box.min.x, c.outW) << c.w << "," << c.h;
    EXPECT_FLOAT_EQ(img.box.max.y - img.box.min.y, c.outH) << c.w << "," << c.h;
  }
  // A texture without a size gives no ratio to work from, so nothing is drawn.
  EXPECT_FALSE(HudImageGeometry(ShownElement(kHudImage, 0, 0, 0), 0, 0, kW, kH).drawn);
}

// With w unset the radius depends on the display: 82 at 1080 rows, 34 at 200. A label sets a lower
// bound so that it fits inside the dial, and an explicit w is held between 28 and 160.
TEST(HudDial, RadiusAndCentreStayOnScreen) {
  HudElement dial = ShownElement(kHudDial, kHudTopLeft, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(HudDialRadius(dial, kW, kH), 82.0f);
  EXPECT_FLOAT_EQ(HudDialRadius(dial, kW, 200.0f), 34.0f);
  // A dial with a label holds it at the HUD text's size (18 px up to 1080 rows).
  dial.text = "CLIENT_KMH";
  EXPECT_FLOAT_EQ(HudDialRadius(dial, 640.0f, 480.0f), kHudDialRadiusPerLabelPx * 18.0f);
  // At 1080 rows the unlabelled radius already has room for the label, so adding one changes
  // nothing.
  EXPECT_FLOAT_EQ(HudDialRadius(dial, kW, kH), 82.0f);
  dial.text.clear();
  dial.w = 0.01f;
  EXPECT_FLOAT_EQ(HudDialRadius(dial, kW, kH), 28.0f);
  dial.w = 1.0f;
  EXPECT_FLOAT_EQ(HudDialRadius(dial, kW, kH), 160.0f);
  // The centre keeps the radius plus 14 pixels away from the edges, so a radius of 100 gives 114.
  // The same margin holds at the far edges for a position four screens out.
  const HudVec c = HudDialCentre(dial, 100.0f, kW, kH);
  EXPECT_FLOAT_EQ(c.x, 114.0f);
  EXPECT_FLOAT_EQ(c.y, 114.0f);
  const HudVec far = HudDialCentre(ShownElement(kHudDial, kHudTopLeft, 4.0f, 4.0f), 100.0f, kW, kH);
  EXPECT_FLOAT_EQ(far.x, kW - 114.0f);
  EXPECT_FLOAT_EQ(far.y, kH - 114.0f);
}

// A step of more than 0.9 of the scale is taken at once in either direction; exactly 0.9 still
// eases. Easing covers 1 - exp(-8 dt) of the distance, so 0.1 s moves the needle about 55% of the
// way, from 0 to about 0.496.
TEST(HudDial, NeedleJumpsAboveNineTenthsAndEasesBelow) {
  EXPECT_FLOAT_EQ(HudStepNeedle(0.0f, 0.95f, 0.016f), 0.95f);
  EXPECT_FLOAT_EQ(HudStepNeedle(1.0f, 0.05f, 0.016f), 0.05f);
  const float eased = HudStepNeedle(0.0f, 0.9f, 0.1f);
  EXPECT_NEAR(eased, 0.9f * (1.0f - std::exp(-0.8f)), 1e-6f);
  EXPECT_FLOAT_EQ(HudStepNeedle(0.3f, 0.3f, 0.1f), 0.3f);
  // Angles are in degrees and the full scale sweeps 240 of them, from 150 to 390. The end stays
  // above 360 so that the angle grows steadily with the value.
  EXPECT_FLOAT_EQ(HudNeedleAngle(0.0f), 150.0f);
  EXPECT_FLOAT_EQ(HudNeedleAngle(1.0f), 390.0f);
}

// Both colours are in ImGui's byte order with alpha 1A on top: segment 0 has green C8 over red 3C,
// segment 23 has red F0 over green 1E.
TEST(HudDial, ScaleRunsGreenToRed) {
  EXPECT_EQ(HudScaleSegmentColour(0), 0x1A37C83Cu);
  EXPECT_EQ(HudScaleSegmentColour(23), 0x1A371EF0u);
}

// Over the same 0.01 s a rising band covers 0.4 of the scale and a falling one 0.1. The result
// stays within 0 to 1 even for a level of 5, and a NaN level ends at 0 instead of sticking in the
// stored band.
TEST(HudDial, SpectrumRisesQuickerThanItFalls) {
  const float up = HudSmoothBand(0.0f, 1.0f, 0.01f);
  const float down = 1.0f - HudSmoothBand(1.0f, 0.0f, 0.01f);
  EXPECT_FLOAT_EQ(up, 0.4f);
  EXPECT_FLOAT_EQ(down, 0.1f);
  EXPECT_FLOAT_EQ(HudSmoothBand(0.2f, 5.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(HudSmoothBand(0.2f, NAN, 1.0f), 0.0f);
}

// A dial is a speedometer only when its value is FLT_MAX and its text matches exactly, case
// included; otherwise the text is the label and FLT_MAX reads as full. A move speed of 0.5 is
// 89.64 km/h, shown as 90 on a scale of 200, or 55.7 mph, shown as 56 on a scale of 125. Speeds
// past the scale keep their number while the needle stops at 1, and NaN reads as 0.
TEST(HudDial, PlainDialOrSpeedometer) {
  struct Case {
    const char* text;
    float value;
    float moveSpeed;
    float target;
    const char* label;
  } cases[] = {
      {"CLIENT_KMH", 0.5f, 0.5f, 0.5f, "CLIENT_KMH"},  // needs FLT_MAX to be a speedometer
      {"Fuel", FLT_MAX, 0.5f, 1.0f, "Fuel"},
      {"CLIENT_KMH", FLT_MAX, 0.5f, 89.643125f / 200.0f, "90 km/h"},
      {"CLIENT_MPH", FLT_MAX, 0.5f, 89.643125f * 0.621371f / 125.0f, "56 mph"},
      {"CLIENT_KMH", FLT_MAX, 5.0f, 1.0f, "896 km/h"},
      {"CLIENT_MPH", FLT_MAX, NAN, 0.0f, "0 mph"},
      {"client_kmh", FLT_MAX, 0.5f, 1.0f, "client_kmh"},
  };
  for (const Case& c : cases) {
    HudElement dial = ShownElement(kHudDial, 0, 0, 0, 0, 0, c.value);
    dial.text = c.text;
    const HudDialReading r = HudReadDial(dial, c.moveSpeed);
    EXPECT_NEAR(r.target, c.target, 1e-5f) << c.text << " " << c.value;
    EXPECT_EQ(r.label, c.label) << c.text << " " << c.value;
  }
}

// The local player as the game holds it: a ped and a vehicle in simulated
// memory, the find-player routine faked.
class Speedometer : public ::testing::Test {
 protected:
  static constexpr uint32_t kPed = 0x10000000;
  static constexpr uint32_t kVehicle = 0x10100000;
  static constexpr uint32_t kVtable = 0x858000;  // inside the game image

  // Both objects start with a first word inside the game image, which is what makes the reader
  // accept them. Their speeds differ, 0.1 for the ped and 0.5 for the vehicle (the length of 0.3,
  // 0.4, 0), so a result shows which one was read.
  void SetUp() override {
    mem.Map(kPed, 0x1000);
    mem.Map(kVehicle, 0x1000);
    mem.PokeValue<uint32_t>(kPed, kVtable);
    mem.PokeValue<uint32_t>(kVehicle, kVtable);
    SetSpeed(kPed, 0.1f, 0.0f, 0.0f);
    SetSpeed(kVehicle, 0.3f, 0.4f, 0.0f);
    findPed.Returns(kPed);
  }
  void SetSpeed(uint32_t body, float x, float y, float z) {
    mem.PokeValue<float>(body + gta::layout::kPhysicalMoveSpeed, x);
    mem.PokeValue<float>(body + gta::layout::kPhysicalMoveSpeed + 4, y);
    mem.PokeValue<float>(body + gta::layout::kPhysicalMoveSpeed + 8, z);
  }

  // Declaration order matters: the binding refers to mem, so mem must be built before it and
  // destroyed after it.
  test::SimMemory mem;
  test::ScopedMemBinding bind{mem};
  test::FakeGameRoutine<decltype(gta::routines::kFindPlayerPed)> findPed{gta::routines::kFindPlayerPed};
};

TEST_F(Speedometer, InAVehicleReadsTheVehicle) {
  mem.PokeValue<uint32_t>(kPed + gta::layout::kPedVehicle, kVehicle);
  EXPECT_FLOAT_EQ(ReadLocalMoveSpeed(), 0.5f);
  ASSERT_EQ(findPed.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(findPed.Calls()[0]), -1);
  HudElement dial = ShownElement(kHudDial, 0, 0, 0, 0, 0, FLT_MAX);
  dial.text = "CLIENT_KMH";
  EXPECT_EQ(HudReadDial(dial, ReadLocalMoveSpeed()).label, "90 km/h");
  dial.text = "CLIENT_MPH";
  EXPECT_EQ(HudReadDial(dial, ReadLocalMoveSpeed()).label, "56 mph");
}

TEST_F(Speedometer, OnFootReadsThePed) { EXPECT_FLOAT_EQ(ReadLocalMoveSpeed(), 0.1f); }

// The steps build on each other: the vehicle is spoilt first while the ped stays valid, then the
// ped itself. A bad vehicle falls back to the ped's 0.1; a bad ped leaves nothing to read and
// gives 0.
TEST_F(Speedometer, InvalidObjectsAreNotRead) {
  // A vehicle field pointing at something that is not an entity: the ped's own speed.
  mem.PokeValue<uint32_t>(kPed + gta::layout::kPedVehicle, kVehicle);
  mem.PokeValue<uint32_t>(kVehicle, 0x1234);
  EXPECT_FLOAT_EQ(ReadLocalMoveSpeed(), 0.1f);
  // A vehicle field pointing at unmapped memory.
  mem.PokeValue<uint32_t>(kPed + gta::layout::kPedVehicle, 0x20000000);
  EXPECT_FLOAT_EQ(ReadLocalMoveSpeed(), 0.1f);
  // No ped, or a ped that is not an entity: standing still.
  findPed.Returns(0u);
  EXPECT_FLOAT_EQ(ReadLocalMoveSpeed(), 0.0f);
  findPed.Returns(0x30000000u);
  EXPECT_FLOAT_EQ(ReadLocalMoveSpeed(), 0.0f);
  mem.PokeValue<uint32_t>(kPed, 0x0000ABCD);
  findPed.Returns(kPed);
  EXPECT_FLOAT_EQ(ReadLocalMoveSpeed(), 0.0f);
  // A corrupt speed vector.
  mem.PokeValue<uint32_t>(kPed, kVtable);
  // The ped counts as an entity again and its vehicle field still points at unmapped memory, so
  // the ped's own vector is read and the 0 comes from the NaN alone.
  SetSpeed(kPed, NAN, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(ReadLocalMoveSpeed(), 0.0f);
}

// Counts how often a frame asks for the speed. It is a global because CountedSpeed is a free
// function, so SetUp must zero it or counts would carry over between tests.
int g_speedReads = 0;
float CountedSpeed() {
  ++g_speedReads;
  return 0.5f;
}

class HudDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    g_speedReads = 0;
    hud.Init();
    frame.width = test::ImGuiHarness::kWidth;
    frame.height = test::ImGuiHarness::kHeight;
    frame.dt = test::ImGuiHarness::kStep;
    frame.moveSpeed = &CountedSpeed;
  }
  // Runs one frame and returns how many elements the manager says it drew. The -1 survives only if
  // the frame callback never ran, which keeps that apart from a frame that drew 0.
  int Draw() {
    int drawn = -1;
    harness.Frame([&] { drawn = hud.DrawInto(ImGui::GetForegroundDrawList(), frame); });
    return drawn;
  }
  // Writes into the store without the decoder, so none of its clamping applies here. The text
  // argument replaces whatever text the element already had.
  void Put(uint16_t id, HudElement e, const char* text = "") {
    e.text = text;
    hud.elements[id] = e;
  }
  test::ImGuiHarness harness;
  HudManager hud;
  HudFrame frame;
};

TEST_F(HudDraw, EveryKindDrawsHeadless) {
  // The percent signs must be drawn as plain characters; taken as a printf format, they would read
  // and write through arguments that were never passed.
  Put(0, ShownElement(kHudText, kHudBottomRight, 0, 0), "%s%n server text");
  Put(1, ShownElement(kHudBar, kHudTopLeft, 0.1f, 0.1f, 0, 0, FLT_MAX), "HP");
  Put(2, ShownElement(kHudDial, kHudCentre, 0.5f, 0.5f, 0.2f, 0, 0.7f), "Fuel");
  Put(3, ShownElement(kHudDial, kHudBottomLeft, 0.1f, 0.1f, 0, 0, FLT_MAX), "CLIENT_MPH");
  Put(4, ShownElement(kHudLine, kHudTopRight, 0.1f, 0.1f, 0.3f, 0.3f, 2.0f));
  Put(5, ShownElement(kHudRect, kHudTopLeft, 0.2f, 0.2f, 0.3f, 0.3f));
  HudElement filled = ShownElement(kHudCircle, kHudCentre, 0.5f, 0.5f, 0, 0, 20.0f);
  filled.flags |= kHudFilled;
  Put(6, filled);
  Put(7, ShownElement(kHudImage, kHudTopLeft, 0.5f, 0.1f, 0.1f, 0));
  frame.wordmark = 0x1234;
  frame.wordmarkWidth = 400;
  frame.wordmarkHeight = 100;
  frame.radioPlaying = true;
  frame.bands.fill(0.6f);
  EXPECT_EQ(Draw(), 8);
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  EXPECT_EQ(g_speedReads, 1);  // only the speedometer asks the game
  // The bands given with the frame reach the manager's smoothed spectrum only through DrawInto, so
  // a rise here shows that the frame stepped it.
  EXPECT_GT(hud.spectrum[0], 0.0f);
}

// Each of the four elements is stored and active, yet each has its own reason not to count: no
// visible flag, empty text, no texture, and a radius of 0.25. Making the first visible raises the
// count by exactly one, and clearing ready stops everything.
TEST_F(HudDraw, HiddenEmptyAndUnloadedElementsDrawNothing) {
  HudElement hidden = ShownElement(kHudRect, kHudTopLeft, 0.1f, 0.1f, 0.2f, 0.2f);
  hidden.flags = 0;
  Put(0, hidden);
  Put(1, ShownElement(kHudText, kHudTopLeft, 0.1f, 0.1f), "");
  Put(2, ShownElement(kHudImage, kHudTopLeft, 0.1f, 0.1f, 0.1f, 0.1f));  // no wordmark loaded
  Put(3, ShownElement(kHudCircle, kHudTopLeft, 0.1f, 0.1f, 0, 0, 0.25f));
  EXPECT_EQ(Draw(), 0);
  hud.elements[0].flags = kHudVisible;  // stays stored, shows once visible
  EXPECT_EQ(Draw(), 1);
  hud.ready = false;
  EXPECT_EQ(Draw(), 0);
}

// Needles are kept per id and start at 0. Dial 10 has a full scale to go and jumps; dial 11 has
// only 0.5 to go and eases, so two frames leave it short of its target.
TEST_F(HudDraw, EachDialKeepsItsOwnNeedle) {
  Put(10, ShownElement(kHudDial, kHudTopLeft, 0.2f, 0.2f, 0, 0, 1.0f));
  Put(11, ShownElement(kHudDial, kHudTopLeft, 0.6f, 0.2f, 0, 0, 0.5f));
  Draw();
  EXPECT_FLOAT_EQ(hud.needles[10], 1.0f);  // a jump
  const float eased = 0.5f * (1.0f - std::exp(-8.0f * test::ImGuiHarness::kStep));
  EXPECT_NEAR(hud.needles[11], eased, 1e-6f);
  Draw();
  EXPECT_GT(hud.needles[11], eased);
  EXPECT_LT(hud.needles[11], 0.5f);
  // The needle outlives the element: a new set eases from where it stood.
  hud.Remove(11);
  Put(11, ShownElement(kHudDial, kHudTopLeft, 0.6f, 0.2f, 0, 0, 0.0f));
  const float before = hud.needles[11];
  Draw();
  EXPECT_LT(hud.needles[11], before);
  EXPECT_GT(hud.needles[11], 0.0f);
}


// The box of every vertex the last frame drew into the foreground list.
struct DrawnBox {
  // Starts inside out, so the first vertex sets all four edges.
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
};
// Reads the draw data of the last finished frame, so Draw must have run before. The foreground
// list is found by its owner name, which leaves out any other list in the frame.
DrawnBox ForegroundBox() {
  DrawnBox b;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    if (std::string(list->_OwnerName) != "##Foreground") continue;
    for (const ImDrawVert& v : list->VtxBuffer) {
      b.x0 = std::min(b.x0, v.pos.x), b.y0 = std::min(b.y0, v.pos.y);
      b.x1 = std::max(b.x1, v.pos.x), b.y1 = std::max(b.y1, v.pos.y);
    }
  }
  return b;
}

// Under the client's banner at the top: one element alone, drawn without
// and with the keep-out box. One that meets the box is drawn whole below it
// (every point of a line or a frame with it, a bottom-anchored dial down the
// screen as well); one wholly beside or below it is drawn where placed.
TEST_F(HudDraw, AnElementUnderTheBannerIsDrawnWholeBelowItAndNoOtherMoves) {
  // At 1920 x 1080 the rows are placed against this band: y 0.1 is row 108, inside it, and y 0.2
  // is row 216, below it.
  const HudBox top{{200.0f, 12.0f}, {1800.0f, 120.0f}};
  struct Row {
    const char* what;
    HudElement e;
    bool meets;
  };
  HudElement text = ShownElement(kHudText, kHudTopLeft, 0.3f, 0.1f);
  text.text = "Zone 3";
  // The w of 0 marks the row whose far corner the loop fills in, and for which it later moves the
  // banner's right edge.
  HudElement beside = ShownElement(kHudRect, kHudTopLeft, 900.0f / kW, 0.05f, 0.0f, 0.1f, 2.0f);
  const Row rows[] = {
      {"text", text, true},
      {"line", ShownElement(kHudLine, kHudTopLeft, 0.3f, 0.05f, 0.6f, 0.3f, 2.0f), true},
      {"rising line", ShownElement(kHudLine, kHudTopLeft, 0.3f, 0.3f, 0.6f, 0.05f, 2.0f), true},
      {"frame", ShownElement(kHudRect, kHudTopLeft, 0.3f, 0.1f, 0.6f, 0.25f, 2.0f), true},
      {"bottom-right dial", ShownElement(kHudDial, kHudBottomRight, 0.15f, 0.8f, 0, 0, 0.5f), true},
      {"bottom-left dial", ShownElement(kHudDial, kHudBottomLeft, 0.3f, 0.8f, 0, 0, 0.5f), true},
      {"frame wholly below", ShownElement(kHudRect, kHudTopLeft, 0.3f, 0.2f, 0.6f, 0.3f, 2.0f), false},
      {"frame touching its right edge", beside, false},
  };
  for (Row row : rows) {
    if (row.e.kind == kHudRect && !row.meets && row.e.w == 0.0f) {
      // Its left edge exactly on the banner's right edge.
      row.e.w = row.e.x + 0.1f;
    }
    SCOPED_TRACE(row.what);
    Put(0, row.e, row.e.text.c_str());
    frame.width = kW;
    frame.height = kH;
    harness.SetDisplaySize(kW, kH);
    // The previous row left its banner in the frame; without clearing it the reference drawing
    // would already be shifted.
    frame.keepOut = {};
    ASSERT_EQ(Draw(), 1);
    const DrawnBox placed = ForegroundBox();
    int n = 0;
    const HudBox at = hud.DrawnBoxes(&n)[0];
    ASSERT_EQ(n, 1);
    HudBox banner = top;
    // The edge is taken from the box the HUD reports, not computed from 900, so both edges are the
    // same float. The comparisons below are strict, so sharing an edge is not meeting.
    if (row.e.w == row.e.x + 0.1f) banner.max.x = at.min.x;
    // Checks the table itself: a row whose undisturbed box does not overlap the banner as claimed
    // would prove nothing in the second drawing.
    ASSERT_EQ(at.min.x < banner.max.x && banner.min.x < at.max.x && at.min.y < banner.max.y &&
                  banner.min.y < at.max.y,
              row.meets);
    frame.keepOut = banner;
    ASSERT_EQ(Draw(), 1);
    const DrawnBox drawn = ForegroundBox();
    const HudBox now = hud.DrawnBoxes(&n)[0];
    EXPECT_NEAR(drawn.x0, placed.x0, 0.01f);
    EXPECT_NEAR(drawn.x1, placed.x1, 0.01f);
    // Whole: the shape keeps its height, every point moved alike.
    EXPECT_NEAR(drawn.y1 - drawn.y0, placed.y1 - placed.y0, 0.05f);
    // The bounds on now use the box the HUD reports, those on drawn the real vertices, which are
    // allowed half a pixel of slack.
    if (row.meets) {
      // Just below the banner, a gap under it.
      EXPECT_GE(now.min.y, banner.max.y + 1.0f);
      EXPECT_LE(now.min.y, banner.max.y + 12.0f);
      EXPECT_GT(drawn.y0, placed.y0 + 10.0f);
      EXPECT_GE(drawn.y0, banner.max.y - 0.5f);
    } else {
      EXPECT_NEAR(drawn.y0, placed.y0, 0.01f);
    }
  }
}

}  // namespace
}  // namespace qv::overlay
