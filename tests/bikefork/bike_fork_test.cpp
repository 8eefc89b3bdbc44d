// The bike-fork fix on a simulated bike: the setup runs with the frame matrix
// at identity (fourth words kept) and gets it back; a collision without lines
// gets one marked array, made once; without lines the game is not called;
// the install says how it went. Offsets are typed here again on purpose.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fixes/bike_fork/bike_fork_fix.h"
#include "game/game_routines.h"
#include "rw/rw_fixture.h"

namespace {

using namespace qv::test::rwsim;
using qv::fixes::BikeForkDetour;
using qv::fixes::BikeForkFix;
using qv::test::FakeGameRoutine;

// FakeHook hands out this address as the trampoline and game_ answers at it, so a call that the
// detour passes on ends up in game_'s record.
constexpr uint32_t kTrampoline = 0x00B10000;
constexpr uint32_t kVehicleModel = 0x22, kRwObject = 0x18, kParentFrame = 0x04, kModelling = 0x10;
constexpr uint32_t kForkY = 0x79C, kForkZ = 0x7A0;
// Compared as raw bits. The allocation test expects this word at byte offsets 8 and 40 of a new
// line array and zero in the other words.
constexpr uint32_t kMarkBits = 0x47C34FFF;
constexpr uint32_t kEdx = 0x0ED0ED0;

using Trampoline = qv::gta::routines::Fast<void(uint32_t bike, uint32_t edx)>;
using Matrix = std::array<uint32_t, 16>;

// Kept at namespace scope because FakeHook is passed as a plain function pointer and cannot reach
// the fixture; each test therefore starts by clearing the list and the answer.
std::vector<qv::core::HookSite> g_sites;
qv::core::HookError g_answer = qv::core::HookError::kNone;
// The site is recorded before the answer is looked at, so refused installs can be inspected too.
// The trampoline is written only on success.
qv::core::HookResult FakeHook(const qv::core::HookSite& site) {
  g_sites.push_back(site);
  qv::core::HookResult r;
  r.error = g_answer;
  if (r.ok()) *site.trampoline = reinterpret_cast<void*>(static_cast<uintptr_t>(kTrampoline));
  return r;
}

// Matrices are compared as words, not floats, so the integer markers in the fourth words and the
// restored values must match bit for bit. For example, 1.0f becomes 0x3F800000.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class BikeForkTest : public RwFixture {
 protected:
  BikeForkTest() {
    BikeForkFix::Instance().ResetForTest();
    g_sites.clear();
    g_answer = qv::core::HookError::kNone;
    game_.Does([this](uint32_t bike, uint32_t) { seenMatrix_ = ReadMatrix(bike); });
  }
  ~BikeForkTest() override { BikeForkFix::Instance().ResetForTest(); }

  void Install() { ASSERT_TRUE(BikeForkFix::Instance().Install(&FakeHook)); }

  // Model `id`'s collision data, with a line array or without one.
  uint32_t Collision(uint32_t id, bool withLines) {
    // Builds the chain the fix has to follow: model info, collision, collision data, lines. The
    // data address is returned so that a test can check the count and the array pointer
    // afterwards.
    const uint32_t info = AddModel(id, 6);
    const uint32_t col = NewObject(0x30), data = NewObject(0x20);
    mem_.PokeValue<uint32_t>(info + kCol, col);
    mem_.PokeValue<uint32_t>(col + kColData, data);
    if (withLines) {
      // Four lines share 128 bytes, which makes 32 bytes a line.
      mem_.PokeValue<uint8_t>(data + kLineCount, 4);
      mem_.PokeValue<uint32_t>(data + kLines, NewObject(128));
    }
    return data;
  }

  // A bike of model `id` with a frame whose matrix is `m`; vtable in the image.
  uint32_t Bike(int16_t id, const Matrix& m, uint32_t vtable = 0x00871234) {
    // The matrix is reached from the bike through its object and that object's parent frame. The
    // id is a signed 16-bit value, which lets a test store -1.
    const uint32_t bike = NewObject(0x7B0), object = NewObject(0x20), frame = NewObject(0x60);
    mem_.PokeValue<uint32_t>(bike, vtable);
    mem_.PokeValue<int16_t>(bike + kVehicleModel, id);
    mem_.PokeValue<uint32_t>(bike + kRwObject, object);
    mem_.PokeValue<uint32_t>(object + kParentFrame, frame);
    for (uint32_t i = 0; i < 16; ++i) mem_.PokeValue<uint32_t>(frame + kModelling + 4 * i, m[i]);
    // Both values are exact in binary, so the log prints them as 0.75 and -0.25 with no rounding.
    mem_.PokeValue<float>(bike + kForkY, 0.75f);
    mem_.PokeValue<float>(bike + kForkZ, -0.25f);
    return bike;
  }
  // Follows the pointers anew on each call, so it needs the parent frame to be in place.
  Matrix ReadMatrix(uint32_t bike) {
    const uint32_t frame = mem_.PeekValue<uint32_t>(mem_.PeekValue<uint32_t>(bike + kRwObject) + kParentFrame);
    Matrix m{};
    for (uint32_t i = 0; i < 16; ++i) m[i] = mem_.PeekValue<uint32_t>(frame + kModelling + 4 * i);
    return m;
  }
  // Rotated and placed, with a marker in each row's fourth word.
  static Matrix Placed(float x, float y, float z) {
    // A quarter turn: the first row is (0, 1, 0) and the second (-1, 0, 0). Neither the rotation
    // nor the position matches identity, so a matrix that was left alone or only half restored
    // shows up.
    return {Bits(0.f),  Bits(1.f), Bits(0.f), 0xA1, Bits(-1.f), Bits(0.f), Bits(0.f), 0xA2,
            Bits(0.f),  Bits(0.f), Bits(1.f), 0xA3, Bits(x),    Bits(y),   Bits(z),   0xA4};
  }
  static Matrix IdentityWith(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    return {Bits(1.f), 0, 0, w0, 0, Bits(1.f), 0, w1, 0, 0, Bits(1.f), w2, 0, 0, 0, w3};
  }

  static void Setup(uint32_t bike) {
    // The second argument stands for EDX; passing a recognisable value shows whether the detour
    // forwards it.
    reinterpret_cast<void (*)(uint32_t, uint32_t)>(BikeForkDetour())(bike, kEdx);
  }

  FakeGameRoutine<Trampoline> game_{Trampoline(kTrampoline, "trampoline")};
  FakeGameRoutine<decltype(qv::assets::rw::routines::kGameAlloc)> alloc_{qv::assets::rw::routines::kGameAlloc};
  Matrix seenMatrix_{};
};

TEST_F(BikeForkTest, LinesPresentTheSetupRunsInModelSpaceAndTheMatrixComesBack) {
  Install();
  const uint32_t data = Collision(522, true);
  const uint32_t lines = mem_.PeekValue<uint32_t>(data + kLines);
  const Matrix placed = Placed(100.f, -20.5f, 3.f);
  const uint32_t bike = Bike(522, placed);

  Setup(bike);
  ASSERT_EQ(game_.Calls(), (std::vector<std::tuple<uint32_t, uint32_t>>{{bike, kEdx}}));
  EXPECT_EQ(seenMatrix_, IdentityWith(0xA1, 0xA2, 0xA3, 0xA4)) << "identity, fourth words kept";
  EXPECT_EQ(ReadMatrix(bike), placed) << "restored exactly";
  EXPECT_EQ(mem_.PeekValue<uint32_t>(data + kLines), lines) << "present lines are kept";
  EXPECT_EQ(alloc_.CallCount(), 0u);
  // The logged position must be the bike's real one, although the matrix sits at the origin while
  // the game runs.
  EXPECT_EQ(log_.Count("[INF]BikeForkFix: bike at (100.0 -20.5 3.0) - front fork offset derived in model space, "
                       "m_fFrontForkY/Z = 0.75 / -0.25"),
            1u);

  // A second bike at another place still goes through the setup; only the log line is held back.
  Setup(Bike(522, Placed(5.f, 5.f, 5.f)));
  EXPECT_EQ(game_.CallCount(), 2u);
  EXPECT_EQ(log_.Count("front fork offset derived"), 1u) << "the fork line is logged once per process";
}

TEST_F(BikeForkTest, ABikeAtTheOriginIsSetUpWithoutAForkLine) {
  Install();
  Collision(522, true);
  const Matrix origin = IdentityWith(0, 0, 0, 0);
  const uint32_t bike = Bike(522, origin);
  Setup(bike);
  EXPECT_EQ(game_.CallCount(), 1u);
  EXPECT_EQ(ReadMatrix(bike), origin);
  EXPECT_EQ(log_.Count("front fork offset derived"), 0u);
}

TEST_F(BikeForkTest, NoBracketWithoutAVtableInTheImageOrAFrame) {
  Install();
  Collision(522, true);
  const Matrix placed = Placed(1.f, 2.f, 3.f);
  // Each case breaks one condition and leaves the others valid. The first vtable lies one word
  // below 0x00400000.
  struct Case {
    const char* name;
    uint32_t vtable;
    bool dropFrame;
  } cases[] = {{"vtable below the image", 0x003FFFFC, false},
               {"vtable past the image", 0x00D00000, false},
               {"no parent frame", 0x00871234, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t bike = Bike(522, placed, c.vtable);
    const uint32_t object = mem_.PeekValue<uint32_t>(bike + kRwObject);
    // The frame address is taken before the link is cut, since the matrix could not be found
    // through the bike afterwards.
    const uint32_t frame = mem_.PeekValue<uint32_t>(object + kParentFrame);
    if (c.dropFrame) mem_.PokeValue<uint32_t>(object + kParentFrame, 0);
    const size_t before = game_.CallCount();
    Matrix during{};
    // Replaces the fixture's action, which would follow the parent pointer that the last case sets
    // to zero.
    game_.Does([&](uint32_t, uint32_t) {
      for (uint32_t i = 0; i < 16; ++i) during[i] = mem_.PeekValue<uint32_t>(frame + kModelling + 4 * i);
    });
    Setup(bike);
    EXPECT_EQ(game_.CallCount(), before + 1) << "the setup still runs";
    EXPECT_EQ(during, placed) << "left in world space";
  }
  EXPECT_EQ(log_.Count("front fork offset derived"), 0u);
}

TEST_F(BikeForkTest, ACollisionWithoutLinesGetsOneMarkedArrayOnce) {
  Install();
  const uint32_t data = Collision(523, false);
  const uint32_t block = NewObject(128);
  // Filled with junk so that the zeros expected below must have been written by the fix and cannot
  // come from fresh memory.
  for (uint32_t i = 0; i < 128; i += 4) mem_.PokeValue<uint32_t>(block + i, 0xDDDDDDDD);
  alloc_.Returns(block);
  const uint32_t bike = Bike(523, Placed(1.f, 1.f, 1.f));

  Setup(bike);
  ASSERT_EQ(alloc_.Calls(), (std::vector<std::tuple<uint32_t>>{{128}}));
  EXPECT_EQ(mem_.PeekValue<uint32_t>(data + kLines), block);
  EXPECT_EQ(mem_.PeekValue<uint8_t>(data + kLineCount), 4);
  // With 32 bytes a line, offset 8 is the third word of the first line and 40 = 32 + 8 the same
  // word of the second; the last two lines stay zero.
  for (uint32_t i = 0; i < 128; i += 4)
    EXPECT_EQ(mem_.PeekValue<uint32_t>(block + i), i == 8 || i == 40 ? kMarkBits : 0u) << i;
  EXPECT_EQ(game_.CallCount(), 1u);
  EXPECT_EQ(log_.Count("[INF]BikeForkFix: this bike's collision had no suspension lines (custom DFF with an "
                       "embedded COL chunk) - allocated the four"),
            1u);

  Setup(bike);
  EXPECT_EQ(alloc_.CallCount(), 1u) << "later setups find the lines";
  EXPECT_EQ(game_.CallCount(), 2u);
}

TEST_F(BikeForkTest, AFailedAllocationSkipsTheGameWithThreeWarnings) {
  Install();
  const uint32_t data = Collision(524, false);
  alloc_.Returns(0);
  const Matrix placed = Placed(1.f, 1.f, 1.f);
  const uint32_t bike = Bike(524, placed);
  // Five setups against three expected warnings show that the message is capped while the game is
  // skipped each time.
  for (int i = 0; i < 5; ++i) Setup(bike);
  EXPECT_EQ(game_.CallCount(), 0u) << "calling through would fault in the game";
  EXPECT_EQ(mem_.PeekValue<uint32_t>(data + kLines), 0u);
  EXPECT_EQ(ReadMatrix(bike), placed);
  EXPECT_EQ(log_.Count("[WRN]BikeForkFix: suspension setup skipped - this bike's collision has no suspension lines; "
                       "calling through would fault at 0x6B89D1"),
            3u);
  EXPECT_EQ(log_.Count("allocated the four"), 0u);
}

// Model 526 is never added, and 20000 and -1 must be turned down as ids. None of these, nor 525
// without a collision, may reach the allocator, so the total over all six cases is one request,
// from 523.
TEST_F(BikeForkTest, SuspensionLinesAreAskedOfAValidModelOnly) {
  Collision(522, true);
  Collision(523, false);
  AddModel(525, 6);
  const Matrix m = Placed(1.f, 1.f, 1.f);
  struct Case {
    const char* name;
    int16_t model;
    bool has;
  } cases[] = {{"lines", 522, true},       {"collision without lines", 523, false},
               {"no collision", 525, false}, {"no model info", 526, false},
               {"model 20000", 20000, false}, {"negative id", -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t bike = Bike(c.model, m);
    EXPECT_EQ(BikeForkFix::HasSuspensionLines(bike), c.has);
    // The allocator gives nothing here: only present lines make it true.
    EXPECT_EQ(BikeForkFix::AllocateSuspensionLines(bike), c.has);
  }
  EXPECT_EQ(alloc_.CallCount(), 1u) << "only the collision without lines asks for an array";
  EXPECT_FALSE(BikeForkFix::HasSuspensionLines(0));
}

// No trampoline has been handed out here, so the detour must return without calling on, even for a
// bike whose lines are present.
TEST_F(BikeForkTest, NotInstalledTheDetourDoesNothing) {
  Collision(522, true);
  Setup(Bike(522, Placed(1.f, 1.f, 1.f)));
  EXPECT_EQ(game_.CallCount(), 0u);
}

TEST_F(BikeForkTest, InstallingSaysHowItWentUnderItsOwnName) {
  struct Case {
    qv::core::HookError error;
    const char* line;
  } cases[] = {
      {qv::core::HookError::kNone,
       "[INF]BikeForkFix: CBike::SetupSuspensionLines bracketed - the front fork offset is now derived in model space "
       "on a live bike (missing NRG-500 front wheel after a per-instance reskin)"},
      {qv::core::HookError::kBackendDown,
       "[WRN]BikeForkFix: MinHook unavailable - a reskinned bike will lose its front wheel "
       "(CBike::SetupSuspensionLines derives the front fork offset in world space on a live bike)"},
      {qv::core::HookError::kCreateFailed,
       "[WRN]BikeForkFix: could not hook CBike::SetupSuspensionLines (0x6B89B0) - a reskinned bike keeps its missing "
       "front wheel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    BikeForkFix::Instance().ResetForTest();
    g_sites.clear();
    // A new capture for each case starts the counts from zero, so the check for a single line
    // covers this install alone.
    qv::test::LogCapture log;
    g_answer = c.error;
    EXPECT_EQ(BikeForkFix::Instance().Install(&FakeHook), c.error == qv::core::HookError::kNone);
    ASSERT_EQ(g_sites.size(), 1u);
    EXPECT_STREQ(g_sites[0].name, "BikeForkFix");
    EXPECT_EQ(g_sites[0].target, 0x6B89B0u);
    EXPECT_EQ(g_sites[0].detour, BikeForkDetour());
    EXPECT_EQ(log.Count(c.line), 1u);
    EXPECT_EQ(log.Count("BikeForkFix:"), 1u) << "one line";
  }
  // The last case leaves a failing answer behind, and Install() asserts success. The second
  // Install() must also report success, but without asking for the hook again.
  g_answer = qv::core::HookError::kNone;
  BikeForkFix::Instance().ResetForTest();
  g_sites.clear();
  Install();
  Install();
  EXPECT_EQ(g_sites.size(), 1u) << "installed once";
}

}  // namespace
