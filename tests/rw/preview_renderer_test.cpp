// The preview renderer against a simulated game: its matrix, bounds, damage
// parts, the order of its drawing calls and its one-way fault latch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/rw/preview_matrix.h"
#include "assets/rw/preview_renderer.h"
#include "assets/rw/rw_routines.h"
#include "game/game_access.h"
#include "platform/game_call.h"
#include "support/fake_game_calls.h"
#include "support/log_capture.h"
#include "support/sim_world.h"

namespace qv::test {
namespace {

namespace R = assets::rw::routines;
using assets::rw::BuildPreviewMatrix;
using assets::rw::PreviewMatrix;
using assets::rw::PreviewRenderer;
using assets::rw::PreviewViewport;
using platform::CallConv;
using platform::GameRoutine;

// The game's data, typed again here on purpose.
constexpr uint32_t kMainCameraVar = 0xC1703C;
// Holds the address of the fake device, whose first word leads to the fake method table.
constexpr uint32_t kDeviceVar = 0xC97C28;
constexpr uint32_t kCamera = 0x09000000, kCameraFrame = 0x09000100, kCameraLtm = 0x09000200;
// Atomics are 0x80 bytes apart and their frames 0x40, so 32 atomics fit before they would run into
// the frames.
constexpr uint32_t kClump = 0x09000300, kClumpFrame = 0x09000400, kAtomics = 0x09001000, kAtomicFrames = 0x09002000;
// An atomic's matrix and its frame name sit at the same offset in these areas as its frame does in
// kAtomicFrames, so the fakes can turn a frame address into either by arithmetic.
constexpr uint32_t kLtms = 0x09003000, kNames = 0x09004000;
constexpr uint32_t kDevice = 0x09005000, kVtable = 0x09005100;
// The renderer finds these through the method table, and the fakes answer at the same addresses.
constexpr uint32_t kClearFn = 0x00910000, kSetViewportFn = 0x00910010, kGetViewportFn = 0x00910020;

using GetViewport = GameRoutine<CallConv::kStdcall, int32_t(uint32_t, PreviewViewport*)>;
using SetViewport = GameRoutine<CallConv::kStdcall, int32_t(uint32_t, const PreviewViewport*)>;
using Clear = GameRoutine<CallConv::kStdcall, int32_t(uint32_t, uint32_t, const void*, uint32_t, uint32_t, float, uint32_t)>;

// Turned about z, with axes of unit length (0.64 + 0.36 = 1), and moved off the origin, so swapped
// axes or a forgotten camera position change the result.
const PreviewMatrix kCameraMatrix{{0.8f, 0.6f, 0}, {-0.6f, 0.8f, 0}, {0, 0, 1}, {10, -20, 5}};

// Rows lie 16 bytes apart with three floats each; the fourth word of a row is left alone.
void PutMatrix(SimMemory& mem, uint32_t at, const PreviewMatrix& m) {
  const float* rows[4] = {m.right, m.up, m.at, m.pos};
  for (int r = 0; r < 4; ++r)
    for (int j = 0; j < 3; ++j) mem.PokeValue<float>(at + 16 * r + 4 * j, rows[r][j]);
}

// No rotation, only a position.
PreviewMatrix Identity(float x, float y, float z) { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, y, z}}; }

class PreviewRendererTest : public ::testing::Test {
 protected:
  PreviewRendererTest() {
    mem_.Map(0xC17000, 0x1000);
    mem_.Map(0xC97000, 0x1000);
    mem_.Map(0x09000000, 0x10000);
    mem_.PokeValue<uint32_t>(kMainCameraVar, kCamera);
    mem_.PokeValue<uint32_t>(kDeviceVar, kDevice);
    mem_.PokeValue<uint32_t>(kCamera + 0x04, kCameraFrame);
    // The view window, 0.5 by 0.4, is deliberately not square, which gives an aspect of 1.25.
    mem_.PokeValue<float>(kCamera + 0x68, 0.5f);
    mem_.PokeValue<float>(kCamera + 0x6C, 0.4f);
    PutMatrix(mem_, kCameraLtm, kCameraMatrix);
    mem_.PokeValue<uint32_t>(kClump + 0x04, kClumpFrame);
    // The list is circular: a head that points to itself means empty.
    mem_.PokeValue<uint32_t>(kClump + 0x08, kClump + 0x08);  // an empty atomic list
    mem_.PokeValue<uint32_t>(kDevice, kVtable);
    // Entries are 4-byte addresses, so slot 43 lies at byte 172.
    mem_.PokeValue<uint32_t>(kVtable + 4 * 43, kClearFn);
    mem_.PokeValue<uint32_t>(kVtable + 4 * 47, kSetViewportFn);
    mem_.PokeValue<uint32_t>(kVtable + 4 * 48, kGetViewportFn);

    // Answers for the camera's frame and the atomics' frames; another frame gets 0, meaning no
    // matrix.
    ltm_.Does([this](uint32_t frame) -> uint32_t {
      if (frame == kCameraFrame) return kCameraLtm;
      if (frame >= kAtomicFrames && frame < kLtms) return kLtms + (frame - kAtomicFrames);
      return 0;
    });
    getViewport_.Does([this](uint32_t, PreviewViewport* v) {
      order_.push_back("get");
      *v = kGameViewport;
      return 0;
    });
    setViewport_.Does([this](uint32_t, const PreviewViewport* v) {
      order_.push_back("set " + std::to_string(v->x) + "," + std::to_string(v->y) + " " + std::to_string(v->width) +
                       "x" + std::to_string(v->height));
      return 0;
    });
    clear_.Does([this](uint32_t, uint32_t, const void*, uint32_t flags, uint32_t, float z, uint32_t) {
      order_.push_back("clear " + std::to_string(flags) + " " + std::to_string(z));
      return 0;
    });
    lightsOn_.Does([this] { order_.push_back("lights on"); });
    lightLevel_.Does([this](float level) { order_.push_back("level " + std::to_string(level)); });
    // A clump other than the expected one shows up as "render ?" and fails the order check.
    render_.Does([this](uint32_t clump) {
      order_.push_back(clump == kClump ? "render" : "render ?");
      return clump;
    });
    lightsOff_.Does([this] { order_.push_back("lights off"); });
    names_.Does([](uint32_t frame) { return kNames + (frame - kAtomicFrames); });
  }

  // An atomic whose frame sits at `at` (no rotation) with a bounding sphere.
  uint32_t AddAtomic(float cx, float cy, float cz, float r, const PreviewMatrix& frameLtm, const char* frameName) {
    const uint32_t atomic = kAtomics + 0x80 * atomics_;
    const uint32_t frame = kAtomicFrames + 0x40 * atomics_;
    ++atomics_;
    // Bit 0x04 is the one that HideDamageAtomics clears; 0x01 is there to show that other bits
    // survive.
    mem_.PokeValue<uint8_t>(atomic + 0x02, 0x04 | 0x01);
    mem_.PokeValue<uint32_t>(atomic + 0x04, frame);
    const float sphere[4] = {cx, cy, cz, r};
    mem_.Poke(atomic + 0x1C, sphere, sizeof sphere);
    PutMatrix(mem_, kLtms + (frame - kAtomicFrames), frameLtm);
    mem_.Poke(kNames + (frame - kAtomicFrames), frameName, std::strlen(frameName) + 1);
    // Append to the clump's circular list through the link at +0x40.
    const uint32_t head = kClump + 0x08;
    uint32_t last = head;
    // Follows the links until the next one is the head again, which leaves `last` at the tail, or
    // at the head itself when the list is empty.
    for (uint32_t link = mem_.PeekValue<uint32_t>(head); link != head; link = mem_.PeekValue<uint32_t>(link)) last = link;
    mem_.PokeValue<uint32_t>(last, atomic + 0x40);
    // Closes the circle; without it a walk over the list would not find its way back to the head.
    mem_.PokeValue<uint32_t>(atomic + 0x40, head);
    return atomic;
  }

  // Radius 2, yaw 0.3, pitch 0.2 and the 300x300 area at 100,50 are fixed here; tests that work
  // out the expected matrix or viewport repeat these numbers.
  bool Render(bool clear = true, bool model = true, float zoom = 1.0f, const float* centre = nullptr) {
    static const float kOrigin[3] = {0, 0, 0};
    return renderer_.RenderInFrame(kClump, centre ? centre : kOrigin, 2.0f, 0.3f, 0.2f, zoom, 100, 50, 300, 300, clear,
                                   model);
  }

  // Reads the clump frame's matrix at +0x10, in the layout that PutMatrix writes.
  PreviewMatrix WrittenMatrix() const {
    PreviewMatrix m{};
    float* rows[4] = {m.right, m.up, m.at, m.pos};
    for (int r = 0; r < 4; ++r)
      for (int j = 0; j < 3; ++j) rows[r][j] = mem_.PeekValue<float>(kClumpFrame + 0x10 + 16 * r + 4 * j);
    return m;
  }

  // Differs from the preview's own area in position and size, so a missing restore is visible.
  static constexpr PreviewViewport kGameViewport{0, 0, 1280, 720, 0.0f, 1.0f};
  // Declared ahead of mem_, which is a reference into it, and ahead of the fakes.
  SimWorld world_;
  SimMemory& mem_ = world_.Memory();
  LogCapture log_;
  PreviewRenderer renderer_;
  std::vector<std::string> order_;
  int atomics_ = 0;
  FakeGameRoutine<decltype(R::kRwFrameGetLTM)> ltm_{R::kRwFrameGetLTM};
  FakeGameRoutine<decltype(R::kRwFrameUpdateObjects)> update_{R::kRwFrameUpdateObjects};
  FakeGameRoutine<decltype(R::kPreviewLightsOn)> lightsOn_{R::kPreviewLightsOn};
  FakeGameRoutine<decltype(R::kPreviewLightLevel)> lightLevel_{R::kPreviewLightLevel};
  FakeGameRoutine<decltype(R::kRpClumpRender)> render_{R::kRpClumpRender};
  FakeGameRoutine<decltype(R::kPreviewLightsOff)> lightsOff_{R::kPreviewLightsOff};
  FakeGameRoutine<decltype(R::kGetFrameNodeName)> names_{R::kGetFrameNodeName};
  FakeGameRoutine<GetViewport> getViewport_{GetViewport{kGetViewportFn, "GetViewport"}};
  FakeGameRoutine<SetViewport> setViewport_{SetViewport{kSetViewportFn, "SetViewport"}};
  FakeGameRoutine<Clear> clear_{Clear{kClearFn, "Clear"}};
};

// The placement computed point by point, one step after another.
void PlacePoint(const float in[3], const float c[3], float yaw, float pitch, float aspect, float dist,
                const PreviewMatrix& cam, float out[3]) {
  // Moving the centre to the origin first makes the model turn about its own middle. The centre
  // itself ends up at dist along the camera's `at` axis from the camera position.
  float p[3] = {in[0] - c[0], in[1] - c[1], in[2] - c[2]};
  const float yx = p[0] * std::cos(yaw) - p[1] * std::sin(yaw), yy = p[0] * std::sin(yaw) + p[1] * std::cos(yaw);
  const float sx = yx, sy = p[2], sz = -yy;  // z-up becomes y-up
  const float px = sx, py = sy * std::cos(pitch) - sz * std::sin(pitch), pz = sy * std::sin(pitch) + sz * std::cos(pitch);
  // The aspect stretches x only, and the distance is added after the turns so that they do not
  // swing the model round the camera.
  const float v[3] = {px * aspect, py, pz + dist};
  for (int j = 0; j < 3; ++j) out[j] = v[0] * cam.right[j] + v[1] * cam.up[j] + v[2] * cam.at[j] + cam.pos[j];
}

TEST(PreviewMatrixMaths, MatchesAStepByStepPlacement) {
  const float centre[3] = {1.0f, -2.0f, 0.5f};
  const float points[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2.5f, -1, 3}};
  // The cases reach both sides of the distance formula. Radius 1 at zoom 1 gives max(1.55, 2.94),
  // so the view window decides; radius 0.4 at zoom 3 gives max(0.92, 0.39), so the radius-based
  // minimum does.
  const struct { float yaw, pitch, zoom, radius; } cases[] = {{0, 0, 1, 1}, {0.6f, 0.25f, 1, 2.5f}, {-2.0f, 1.2f, 3, 0.4f}};
  for (const auto& c : cases) {
    const auto placed = BuildPreviewMatrix(centre, c.radius, c.yaw, c.pitch, c.zoom, 0.5f, 0.4f, kCameraMatrix);
    ASSERT_TRUE(placed.finite);
    // The first term keeps the camera outside the bounding sphere with some room to spare; the
    // second is the distance at which the sphere fits the window's height at this zoom.
    const float dist = std::max(c.radius * 1.05f + 0.5f, c.radius / (0.4f * c.zoom * 0.85f));
    EXPECT_FLOAT_EQ(placed.dist, dist);
    for (const auto& pt : points) {
      float want[3];
      PlacePoint(pt, centre, c.yaw, c.pitch, 0.5f / 0.4f, dist, kCameraMatrix, want);
      const PreviewMatrix& m = placed.matrix;
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(pt[0] * m.right[j] + pt[1] * m.up[j] + pt[2] * m.at[j] + m.pos[j], want[j], 1e-4f);
    }
  }
}

TEST(PreviewMatrixMaths, ZoomIsClampedToItsRange) {
  const float centre[3] = {0, 0, 0};
  const auto at = [&](float zoom) { return BuildPreviewMatrix(centre, 4.0f, 0.6f, 0.25f, zoom, 0.5f, 0.4f, kCameraMatrix); };
  const auto same = [&](float a, float b) {
    const auto x = at(a), y = at(b);
    return std::memcmp(&x.matrix, &y.matrix, sizeof(PreviewMatrix)) == 0;
  };
  EXPECT_TRUE(same(10, 5));
  // At zoom 0.3 the distance is 4 / (0.4 * 0.3 * 0.85), about 39.2; an unclamped 0.1 would give
  // about 117.6.
  EXPECT_TRUE(same(0.1f, 0.3f));
  // About 11.8 against 4.7, so zoom does have an effect within the range.
  EXPECT_NE(at(1).dist, at(5).dist);
}

TEST_F(PreviewRendererTest, BoundsOfAtomicsInTheirFrames) {
  AddAtomic(0, 0, 0, 1.0f, Identity(4, 0, 0), "a");
  // The sphere's centre is moved by its frame: 1,0,0 in a frame at -3,2,0 lands at -2,2,0.
  AddAtomic(1, 0, 0, 0.5f, Identity(-3, 2, 0), "b");
  float centre[3], radius = 0;
  ASSERT_TRUE(renderer_.ComputeBounds(kClump, centre, &radius));
  // x from -2.5 to 5, y from 1.5 to 2.5... and 1 below 0 for the first: y -1..2.5, z -1..1.
  EXPECT_FLOAT_EQ(centre[0], 1.25f);
  EXPECT_FLOAT_EQ(centre[1], 0.75f);
  EXPECT_FLOAT_EQ(centre[2], 0.0f);
  // Half the diagonal of the box round both spheres, from its half sizes 3.75, 1.75 and 1.
  EXPECT_FLOAT_EQ(radius, std::sqrt(3.75f * 3.75f + 1.75f * 1.75f + 1.0f));
}

TEST_F(PreviewRendererTest, PointBoundsGetTheSmallestRadiusAndNoAtomicFails) {
  float centre[3], radius = 0;
  // With no atomics there is nothing to measure, so the call fails instead of returning an empty
  // box.
  EXPECT_FALSE(renderer_.ComputeBounds(kClump, centre, &radius));
  AddAtomic(0, 0, 0, 0.0f, Identity(1, 2, 3), "a");
  ASSERT_TRUE(renderer_.ComputeBounds(kClump, centre, &radius));
  // A sphere of radius 0 is raised to 0.25, which keeps the camera distance from being worked out
  // for a model without size.
  EXPECT_FLOAT_EQ(radius, 0.25f);
  EXPECT_FLOAT_EQ(centre[2], 3.0f);
}

TEST_F(PreviewRendererTest, HidesOnlyDamageParts) {
  const uint32_t door = AddAtomic(0, 0, 0, 1, Identity(0, 0, 0), "door_lf_dam");
  const uint32_t body = AddAtomic(0, 0, 0, 1, Identity(0, 0, 0), "chassis");
  renderer_.HideDamageAtomics(kClump);
  // 0x05 became 0x01: only the draw bit goes, and the atomic stays in the clump.
  EXPECT_EQ(mem_.PeekValue<uint8_t>(door + 0x02), 0x01);
  EXPECT_EQ(mem_.PeekValue<uint8_t>(body + 0x02), 0x05);
}

TEST_F(PreviewRendererTest, DrawsInItsOrderAndRestoresTheViewport) {
  struct Case {
    bool clear, model;
    std::vector<std::string> order;
  };
  // Whatever is switched off, the viewport is read first and put back last. Without a model the
  // lights are left alone too.
  const Case cases[] = {
      {true, true,
       {"get", "set 100,50 300x300", "clear 2 1.000000", "lights on", "level 1.000000", "render", "lights off",
        "set 0,0 1280x720"}},
      {false, true, {"get", "set 100,50 300x300", "lights on", "level 1.000000", "render", "lights off", "set 0,0 1280x720"}},
      {true, false, {"get", "set 100,50 300x300", "clear 2 1.000000", "set 0,0 1280x720"}},
  };
  for (const Case& c : cases) {
    order_.clear();
    EXPECT_TRUE(Render(c.clear, c.model));
    EXPECT_EQ(order_, c.order);
  }
  // One update per call, including the one that draws no model: the frame is placed regardless.
  ASSERT_EQ(update_.CallCount(), 3u);
  EXPECT_EQ(std::get<0>(update_.Calls()[0]), kClumpFrame);
  const float centre[3] = {0, 0, 0};
  const auto placed = BuildPreviewMatrix(centre, 2.0f, 0.3f, 0.2f, 1.0f, 0.5f, 0.4f, kCameraMatrix);
  const PreviewMatrix written = WrittenMatrix();
  // Compared bit for bit, which works because the same function gets the same inputs that Render
  // uses.
  EXPECT_EQ(0, std::memcmp(&written, &placed.matrix, sizeof written));
  // Logged once over all three calls, with 0 atomics since the clump's list is empty.
  EXPECT_EQ(log_.Count("RW preview: first render - 0 atomic(s), 0 flagged to draw"), 1u);
}

TEST_F(PreviewRendererTest, NonFiniteOrMissingInputsDrawNothing) {
  const float bad[3] = {NAN, 0, 0};
  EXPECT_FALSE(Render(true, true, 1.0f, bad));
  // The distance formula divides by this height.
  mem_.PokeValue<float>(kCamera + 0x6C, 0.0f);  // no usable view window
  EXPECT_FALSE(Render());
  // Put back so that the missing device is the sole reason for the next refusal.
  mem_.PokeValue<float>(kCamera + 0x6C, 0.4f);
  mem_.PokeValue<uint32_t>(kDeviceVar, 0);
  EXPECT_FALSE(Render());
  // The inputs are checked before the first device call, so there is no viewport to restore.
  EXPECT_TRUE(order_.empty());
  EXPECT_EQ(render_.CallCount(), 0u);
  // Unusable input skips a frame; it does not count as a fault and does not switch the preview
  // off.
  EXPECT_FALSE(renderer_.Disabled());
}

TEST_F(PreviewRendererTest, FirstFaultLatchesThePreviewOff) {
  AddAtomic(0, 0, 0, 1, Identity(0, 0, 0), "door_dam");
  // The fault comes in the middle of drawing, when the preview's viewport is already set.
  render_.Does([this](uint32_t) -> uint32_t {
    order_.push_back("render");
    throw gta::GameAccessFault{};
  });
  EXPECT_FALSE(Render());
  EXPECT_TRUE(renderer_.Disabled());
  EXPECT_EQ(order_.back(), "set 0,0 1280x720");  // the game's viewport is back even so
  order_.clear();
  // From here on the entry points tried below return at once, and the empty call order shows that
  // the device is left alone.
  EXPECT_FALSE(Render());
  renderer_.HideDamageAtomics(kClump);
  float centre[3], radius;
  EXPECT_FALSE(renderer_.ComputeBounds(kClump, centre, &radius));
  EXPECT_FALSE(renderer_.EnsureScene());
  EXPECT_TRUE(order_.empty());
  // The name marks a damage part that would otherwise be hidden, so the untouched flags show that
  // the latched call did nothing.
  EXPECT_EQ(mem_.PeekValue<uint8_t>(kAtomics + 0x02), 0x05);
  EXPECT_EQ(log_.Count("RW preview: FAULT in RenderInFrame - 3D preview disabled for this session"), 1u);
}

TEST_F(PreviewRendererTest, SceneIsBuiltOnceAndTornDown) {
  FakeGameRoutine cameraCreate{R::kRwCameraCreate};
  FakeGameRoutine frameCreate{R::kRwFrameCreate};
  FakeGameRoutine cameraDestroy{R::kRwCameraDestroy};
  FakeGameRoutine frameDestroy{R::kRwFrameDestroy};
  FakeGameRoutine viewWindow{R::kRwCameraSetViewWindow};
  FakeGameRoutine nearClip{R::kRwCameraSetNearClipPlane};
  FakeGameRoutine farClip{R::kRwCameraSetFarClipPlane};
  cameraCreate.Returns(0x09008000u);
  frameCreate.Returns(0u);
  // A failure here does not latch the preview off: the next attempt below succeeds.
  EXPECT_FALSE(renderer_.EnsureScene());  // no frame: the camera goes again
  EXPECT_EQ(cameraDestroy.CallCount(), 1u);
  EXPECT_EQ(log_.Count("RW preview: could not create the camera/frame"), 1u);

  // Building the scene writes the frame's address into the camera at +0x04, so the camera's memory
  // has to be there.
  mem_.Map(0x09008000, 0x100);
  frameCreate.Returns(0x09008800u);
  viewWindow.Does([](uint32_t, const float* w) {
    EXPECT_FLOAT_EQ(w[0], 0.4f);
    EXPECT_FLOAT_EQ(w[1], 0.4f);
    return 0u;
  });
  EXPECT_TRUE(renderer_.EnsureScene());
  EXPECT_TRUE(renderer_.EnsureScene());
  // One failed and one successful build; the second successful EnsureScene reused the scene.
  EXPECT_EQ(cameraCreate.CallCount(), 2u);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(0x09008000 + 0x04), 0x09008800u);
  EXPECT_FLOAT_EQ(std::get<1>(nearClip.Calls()[0]), 0.1f);
  EXPECT_FLOAT_EQ(std::get<1>(farClip.Calls()[0]), 300.0f);
  renderer_.TeardownScene();
  // One destroy for the failed build and one for the teardown. The frame was created only once, so
  // it goes only once.
  EXPECT_EQ(cameraDestroy.CallCount(), 2u);
  EXPECT_EQ(frameDestroy.CallCount(), 1u);
  // The address is cleared, so the destroyed camera can't be mistaken for a live one.
  EXPECT_EQ(renderer_.Camera(), 0u);
}

}  // namespace
}  // namespace qv::test
