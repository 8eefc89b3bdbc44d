// The overlay's start in every order the game and the start-up thread can
// take: the game makes and presents its device long before start-up publishes
// the rows, or after; and it may switch devices on either side of that.
#include <gtest/gtest.h>

#include <vector>

#include "d3d_fixture.h"

namespace qv::test {
namespace {

using namespace render;

// An overlay that is up from its Init until its Shutdown, as the real one is,
// and a chain that notes what it drew on.
struct FakeOverlay {
  static inline std::vector<uintptr_t> inits;
  static inline std::vector<uintptr_t> drawnOn;
  static inline int shutdowns = 0;
  static inline bool up = false;
  static inline int refusals = 0;  // Inits that fail before one succeeds
  static void Reset() {
    inits.clear();
    drawnOn.clear();
    shutdowns = 0;
    up = false;
    refusals = 0;
  }
  static void Init(uintptr_t device) {
    inits.push_back(device);
    if (refusals > 0) {
      --refusals;
      return;
    }
    up = true;
  }
  static bool Initialised() { return up; }
  static void Images() {}
  static void Shutdown() {
    ++shutdowns;
    up = false;
  }
  static void Draw(uintptr_t device) { drawnOn.push_back(device); }
  static void Nothing(uintptr_t) {}
  static void Release() {}
  static bool NotRecording() { return false; }
};

const PresentRows& OverlayRows() {
  static const PresentRows rows{
      {0, "prepare", &FakeOverlay::Nothing},
      {{1, "c1", &FakeOverlay::Nothing},
       {2, "c2", &FakeOverlay::Nothing},
       {3, "c3", &FakeOverlay::Nothing},
       {4, "overlay", &FakeOverlay::Draw},
       {5, "c5", &FakeOverlay::Nothing},
       {6, "c6", &FakeOverlay::Nothing}},
      {{1, "r1", &FakeOverlay::Release},
       {2, "r2", &FakeOverlay::Release},
       {3, "r3", &FakeOverlay::Release},
       {4, "r4", &FakeOverlay::Release},
       {5, "r5", &FakeOverlay::Release},
       {6, "r6", &FakeOverlay::Release},
       {7, "r7", &FakeOverlay::Release}},
      {&FakeOverlay::Init, &FakeOverlay::Initialised, &FakeOverlay::Images, &FakeOverlay::Shutdown},
      &FakeOverlay::NotRecording};
  return rows;
}

enum class Step {
  kCreate,    // the game's CreateDevice: the hooks are built from its device
  kPresentA,  // a Present of the first device
  kSwitch,    // the game moves to a second device of the same class
  kPresentB,  // a Present of the second device
  kRows,      // start-up row 25: the rows are published
};

struct Order {
  const char* name;
  std::vector<Step> steps;
  std::vector<uintptr_t> inits;  // the devices Overlay::Init was called with, in order
  int shutdowns;
};

class StartOrderTest : public D3dTest {
 protected:
  void SetUp() override {
    D3dTest::SetUp();
    FakeOverlay::Reset();
    os.loadable["C:\\windows\\system32\\d3d9.dll"] = kD3d9Base;
    AddDevice(kDevice2);
    mem.PokeValue<uint32_t>(gta::layout::kRwD3d9Device, static_cast<uint32_t>(kDevice));
  }
};

TEST_F(StartOrderTest, TheOverlayStartsOncePerDeviceAndNothingIsDrawnBeforeTheRowsArePublished) {
  const Step P = Step::kPresentA, Q = Step::kPresentB;
  const Order orders[] = {
      {"device before rows", {Step::kCreate, P, P, P, Step::kRows, P, P, P}, {kDevice}, 0},
      {"rows before device", {Step::kRows, P, P, P}, {kDevice}, 0},
      {"rows before the device's creation", {Step::kRows, Step::kCreate, P, P}, {kDevice}, 0},
      {"device switch before rows", {Step::kCreate, P, Step::kSwitch, Q, Q, Step::kRows, Q, Q}, {kDevice2}, 0},
      {"device switch after rows", {Step::kCreate, P, Step::kRows, P, P, Step::kSwitch, Q, Q}, {kDevice, kDevice2}, 1},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    FakeOverlay::Reset();
    FakeKit freshKit;
    FakeKit::current = &freshKit;
    device.calls.clear();
    mem.PokeValue<uint32_t>(gta::layout::kRwD3d9Device, static_cast<uint32_t>(kDevice));
    D3DHook fresh(Deps());
    int presents = 0, gamePresents = 0;
    bool published = false;
    for (Step step : order.steps) {
      switch (step) {
        case Step::kCreate:
          ASSERT_TRUE(fresh.HookFromGameDevice(kDevice));
          break;
        case Step::kRows:
          ASSERT_TRUE(fresh.Install(OverlayRows()));
          published = true;
          break;
        case Step::kSwitch:
          mem.PokeValue<uint32_t>(gta::layout::kRwD3d9Device, static_cast<uint32_t>(kDevice2));
          break;
        case Step::kPresentA:
        case Step::kPresentB: {
          const uintptr_t dev = step == Step::kPresentA ? kDevice : kDevice2;
          fresh.presentTrampoline = reinterpret_cast<void*>(1);
          EXPECT_EQ(fresh.OnPresent(dev, 0, &PresentOk, &gamePresents), kD3dOk);
          ++presents;
          EXPECT_EQ(gamePresents, presents) << "the game's own Present runs every frame";
          if (!published) {
            EXPECT_TRUE(FakeOverlay::inits.empty());
            EXPECT_EQ(device.CountCalls("begin"), 0) << "nothing drawn on the game's frame";
            EXPECT_FALSE(fresh.OverlayReady());
          } else {
            ASSERT_FALSE(FakeOverlay::drawnOn.empty());
            EXPECT_EQ(FakeOverlay::drawnOn.back(), dev) << "drawn on the device that presents";
          }
          break;
        }
      }
    }
    EXPECT_EQ(FakeOverlay::inits, order.inits);
    EXPECT_EQ(FakeOverlay::shutdowns, order.shutdowns);
    EXPECT_TRUE(fresh.OverlayReady());
  }
  FakeKit::current = &kit;
}

// The overlay's own answer decides: while it is not up (its window not
// resolvable yet, a back end refused) it is asked to start again at the next
// Present, and the chain waits for it.
TEST_F(StartOrderTest, AnOverlayThatIsNotUpIsStartedAgainNextPresentAndTheChainWaits) {
  FakeOverlay::refusals = 2;
  HookFromDevice();
  ASSERT_TRUE(hook.Install(OverlayRows()));
  Present();
  Present();
  EXPECT_EQ(FakeOverlay::inits, (std::vector<uintptr_t>{kDevice, kDevice}));
  EXPECT_TRUE(FakeOverlay::drawnOn.empty());
  EXPECT_EQ(device.CountCalls("begin"), 0);
  EXPECT_EQ(realPresents, 2);
  Present();
  Present();
  EXPECT_EQ(FakeOverlay::inits.size(), 3u);
  EXPECT_EQ(FakeOverlay::drawnOn, (std::vector<uintptr_t>{kDevice, kDevice}));
}

// The game may reset its device and start-up may fail before the rows exist:
// the Reset still reaches the game and the hooks still come off.
TEST_F(StartOrderTest, AResetAndAShutdownBeforeTheRowsGoThrough) {
  HookFromDevice();
  Present();
  D3dPresentParameters pp = device.Get(kDevice)->params;
  int gameResets = 0;
  const auto reset = [](void* ctx, D3dPresentParameters*) {
    ++*static_cast<int*>(ctx);
    return kD3dOk;
  };
  EXPECT_EQ(hook.OnReset(kDevice, &pp, reset, &gameResets, true), kD3dOk);
  EXPECT_EQ(gameResets, 1);
  hook.ReleaseDefaultPoolResources("test");
  hook.RemoveHooks();
  EXPECT_FALSE(hook.Installed());
  EXPECT_TRUE(kit.created.empty());
}

}  // namespace
}  // namespace qv::test
