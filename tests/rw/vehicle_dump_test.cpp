// The bike dump after a rebuild: its node verdict and one line per atomic of
// the vehicle's clump, on a simulated clump whose frames carry names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "assets/rw/clone_models.h"
#include "assets/rw/vehicle_refresh.h"
#include "core/settings/config.h"
#include "rw/rw_fixture.h"

namespace {

using namespace qv::assets::rw;
using namespace qv::test::rwsim;
using qv::test::FakeGameRoutine;
namespace R = qv::assets::rw::routines;

// RenderWare offsets, typed again: object flags and parent, the clump's
// atomic ring, the atomic's link in it, the frame's position.
constexpr uint32_t kFlags = 0x02, kParent = 0x04, kRing = 0x08, kAtomicLink = 0x40, kPos = 0x40;
// The dump is not handed this offset. It depends on finding the chassis frame, as the last test
// shows by making that lookup fail.
constexpr uint32_t kNameAt = 200;  // where these frames keep their names
constexpr uint32_t kBikeNodes = 0x5A0, kEntityClump = 0x18;

// The setup is a bike with one empty node slot and a clump whose frames run root, chassis, front
// wheel. Each test builds its own atomics and ring on top of it.
class VehicleDumpTest : public RwFixture {
 protected:
  VehicleDumpTest() {
    qv::core::Config::Instance().Set("log_vehicle_asset_debug", "1");
    AddModel(522, 6);
    // The lambda captures this and reads chassis_ when it is called, which matters because the
    // frame is created further down in this constructor.
    findFrame_.Does([this](uint32_t, const char* name) -> uint32_t {
      return std::string(name) == "chassis" ? chassis_ : 0;
    });
    atomics_.Does([](uint32_t) { return 2; });
    bike_ = world_.AddVehicle(0, 0, 0, 0, 0, 522);
    // Slots 1 to 9 get a non-zero value except slot 4, which stays 0 and so is the one node the
    // dump reports as missing, under the name wheel_front.
    for (uint32_t n = 1; n <= 9; ++n) mem_.PokeValue<uint32_t>(bike_ + kBikeNodes + 4 * n, n == 4 ? 0 : 0x09000100);
    clump_ = NewObject(0x40);
    mem_.PokeValue<uint32_t>(bike_ + kEntityClump, clump_);
    root_ = Frame("root", 0, 0, 0, 0);
    chassis_ = Frame("chassis", root_, 1.f, 2.f, 3.f);
    wheel_ = Frame("wheel_front", chassis_, 0.f, 0.5f, -0.25f);
  }
  // The configuration is a singleton that outlives the fixture, so the setting is turned off again
  // for the tests that follow.
  ~VehicleDumpTest() override { qv::core::Config::Instance().Set("log_vehicle_asset_debug", "0"); }

  uint32_t Frame(const char* name, uint32_t parent, float x, float y, float z) {
    const uint32_t f = NewObject(0x200);
    mem_.PokeValue<uint32_t>(f + kParent, parent);
    const float at[3] = {x, y, z};
    mem_.Poke(f + kPos, at, sizeof at);
    // The extra byte writes the terminator, so the name ends where it should when read back from
    // simulated memory.
    mem_.Poke(f + kNameAt, name, std::strlen(name) + 1);
    return f;
  }
  uint32_t Atomic(uint32_t frame, uint8_t flags) {
    const uint32_t a = NewObject(0x70);
    mem_.PokeValue<uint32_t>(a + kParent, frame);
    mem_.PokeValue<uint8_t>(a + kFlags, flags);
    return a;
  }
  // Links the atomics into the clump's ring in order.
  void Ring(std::initializer_list<uint32_t> atomics) {
    // Links point at the link field inside the next atomic, not at its start, so a reader has to
    // subtract 0x40 to get the atomic. The last link leads back to the ring head in the clump,
    // which is how a walk knows it is done; with no atomics the head points at itself.
    uint32_t prev = clump_ + kRing;
    for (uint32_t a : atomics) {
      mem_.PokeValue<uint32_t>(prev, a + kAtomicLink);
      prev = a + kAtomicLink;
    }
    mem_.PokeValue<uint32_t>(prev, clump_ + kRing);
  }
  std::vector<std::string> AtomicLines() const {
    std::vector<std::string> out;
    for (const auto& m : log_.Messages())
      if (m.find("RenderWare:   atomic") != std::string::npos) out.push_back(m);
    return out;
  }

  // Declaration order matters: clones_ is built from lines_, and refresh_ from both, so they must
  // come after what they use.
  SuspensionLines lines_;
  CloneModels clones_{rw_, lines_};
  VehicleRefresh refresh_{rw_, clones_, lines_};
  FakeGameRoutine<decltype(R::kFindClumpFrame)> findFrame_{R::kFindClumpFrame};
  FakeGameRoutine<decltype(R::kRpClumpGetNumAtomics)> atomics_{R::kRpClumpGetNumAtomics};
  uint32_t bike_ = 0, clump_ = 0, root_ = 0, chassis_ = 0, wheel_ = 0;
};

TEST_F(VehicleDumpTest, OneLinePerAtomicWithFrameParentPlaceAndDrawFlag) {
  Ring({Atomic(chassis_, 0x04), Atomic(wheel_, 0x00)});
  refresh_.VehicleDebugDump(bike_, 522);
  // The place is the frame's own position relative to its parent. The wheel prints 0.50 for y
  // although the chassis above it is at 2.00, so nothing is added up along the chain.
  EXPECT_EQ(AtomicLines(), (std::vector<std::string>{
                               "[INF]RenderWare:   atomic  0  frame='chassis'  under='root'  at (1.00 2.00 3.00)  "
                               "flags=0x04 drawn",
                               "[INF]RenderWare:   atomic  1  frame='wheel_front'  under='chassis'  at (0.00 0.50 "
                               "-0.25)  flags=0x00 HIDDEN (rpATOMICRENDER clear)",
                           }));
  EXPECT_EQ(log_.Count("bike is MISSING 1 node(s) after reskin: wheel_front "), 1u);
}

TEST_F(VehicleDumpTest, ARingThatNeverClosesIsCutShort) {
  const uint32_t a = Atomic(chassis_, 0x04);
  mem_.PokeValue<uint32_t>(clump_ + kRing, a + kAtomicLink);
  // The walk enters at this atomic and never returns to the ring head. The clump still reports 2
  // atomics, so the 64 lines come from a limit on the walk and not from that count.
  mem_.PokeValue<uint32_t>(a + kAtomicLink, a + kAtomicLink);  // points at itself
  refresh_.VehicleDebugDump(bike_, 522);
  EXPECT_EQ(AtomicLines().size(), 64u);
}

TEST_F(VehicleDumpTest, NoNameOffsetSkipsTheAtomicsAndAllOffPrintsNothing) {
  // With no chassis frame found, the dump has no name offset. The ring below is well formed, so
  // the missing atomic lines are due to the names alone.
  findFrame_.Does([](uint32_t, const char*) -> uint32_t { return 0; });
  Ring({Atomic(chassis_, 0x04)});
  refresh_.VehicleDebugDump(bike_, 522);
  EXPECT_TRUE(AtomicLines().empty());
  EXPECT_EQ(log_.Count("skipping the per-atomic dump"), 1u);

  qv::core::Config::Instance().Set("log_vehicle_asset_debug", "0");
  // A new object made after the setting changed, in place of refresh_, which has already dumped
  // with the setting on.
  VehicleRefresh quiet{rw_, clones_, lines_};
  const size_t before = log_.Messages().size();
  quiet.VehicleDebugDump(bike_, 522);
  // Comparing the total number of messages covers the node verdict and the warnings as well, not
  // just the atomic lines.
  EXPECT_EQ(log_.Messages().size(), before);
}

}  // namespace
