// In-place vehicle rebuilds on a simulated game with every per-class routine
// recorded, the model-id brackets around a routine, the plane special type,
// and the reclaim pass's try limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_manager.h"
#include "assets/rw/model_id_brackets.h"
#include "assets/rw/vehicle_refresh.h"
#include "rw/rw_fixture.h"

namespace {

using namespace qv::assets::rw;
using namespace qv::test::rwsim;
using qv::test::FakeGameRoutine;
using qv::test::SimWorld;
namespace R = qv::assets::rw::routines;

// Slot 8 of this table, at 0x871120 + 4 * 8 = 0x871140, is filled with kDeleteRw by the fixture. A
// routine reached through the vehicle's own vtable therefore lands on the address deleteRw_ is
// bound to.
constexpr uint32_t kVehVtable = 0x871120, kDeleteRw = 0x00871800;
constexpr uint32_t kDriverOff = 0x460, kPedVehicleOff = 0x58C;

// Creates its ped in the world during construction, so a test can hold one const object whose
// address it seats in a vehicle and compares afterwards.
struct SimPedHolder {
  explicit SimPedHolder(SimWorld& w) : ped(w.AddPed(0, 0, 0, 0)) {}
  qv::test::SimPed ped;
};

// Recorded and scripted per-class steps: each appends its name.
class RefreshTest : public RwFixture {
 protected:
  // Models 0 and 400 get types 7 and 6, the ped and vehicle pair that type calibration expects, so
  // the layer trusts model types in these tests. The fakes are members and are already constructed
  // when this body scripts them.
  RefreshTest() {
    mem_.Map(0x871000, 0x1000, qv::test::SimMemory::kRead);
    mem_.PokeValue<uint32_t>(kVehVtable + 4 * 8, kDeleteRw);
    AddModel(0, 7);
    AddModel(400, 6);
    qv::assets::SetReskinOccupied(false);
    // Two recorder shapes are needed because some routines take just the vehicle address and
    // others also take a model id. Both capture the fixture, so all names end up in the one steps_
    // list in call order.
    auto rec = [this](const char* name) { return [this, name](uint32_t) { Step(name); }; };
    auto recModel = [this](const char* name) { return [this, name](uint32_t, int32_t) { Step(name); }; };
    autoFix_.Does(rec("Fix"));
    bikeFix_.Does(rec("BikeFix"));
    autoSusp_.Does(rec("Suspension"));
    bikeSusp_.Does(rec("BikeSuspension"));
    boatSet_.Does(recModel("BoatSetModel"));
    bikeSet_.Does(recModel("BikeSetModel"));
    setModel_.Does(recModel("SetModel"));
    nodes_.Does(rec("SetupNodes"));
    deleteRw_.Does(rec("DeleteRw"));
  }
  // The switch lives outside the fixture and outlasts it, so a test that changed it would
  // otherwise affect the next one.
  ~RefreshTest() override { qv::assets::SetReskinOccupied(true); }
  // The name is recorded before the fault is raised, so a failing step still shows up in steps_.
  // The thrown int plays a fault inside the game routine.
  void Step(const char* name) {
    steps_.push_back(name);
    if (faultAt_ == name) throw 1;
  }
  // A loaded vehicle model with a structure and, optionally, suspension lines.
  void LoadedVehicleModel(uint32_t id, uint8_t lines = 0) {
    // AddModel's default RenderWare object is non-zero, which is what makes the model count as
    // loaded.
    const uint32_t info = AddModel(id, 6);
    mem_.PokeValue<uint32_t>(info + kStructure, 0x09F10000);
    if (lines == 0) return;
    // The lines hang off a chain of pointers: info to collision model, collision model to its
    // data, data to the line array. Each line takes 32 bytes, so two lines need a 64-byte array.
    const uint32_t col = NewObject(48), data = NewObject(48), array = NewObject(32u * lines);
    mem_.PokeValue<uint32_t>(info + kCol, col);
    mem_.PokeValue<uint32_t>(col + kColData, data);
    mem_.PokeValue<uint8_t>(data + kLineCount, lines);
    mem_.PokeValue<uint32_t>(data + kLines, array);
  }
  // The class number at +0x590 selects the rebuild path. In the tests below 0 takes the automobile
  // steps, 5 the boat steps, 9 and 10 the bike steps, and 6 is refused.
  uint32_t Vehicle(uint32_t cls, uint16_t model = 400) {
    const uint32_t v = world_.AddVehicle(0, 0, 0, 0, 0, model);
    mem_.PokeValue<uint32_t>(v, kVehVtable);
    mem_.PokeValue<uint32_t>(v + 0x590, cls);
    return v;
  }

  std::vector<std::string> steps_;
  std::string faultAt_;
  // Members are constructed in declaration order. lines_ must come before clones_, and both before
  // refresh_, because the later ones are built from the earlier ones.
  SuspensionLines lines_;
  CloneModels clones_{rw_, lines_};
  VehicleRefresh refresh_{rw_, clones_, lines_};
  FakeGameRoutine<decltype(R::kAutomobileFix)> autoFix_{R::kAutomobileFix};
  FakeGameRoutine<decltype(R::kBikeFix)> bikeFix_{R::kBikeFix};
  FakeGameRoutine<decltype(R::kAutomobileSuspension)> autoSusp_{R::kAutomobileSuspension};
  FakeGameRoutine<decltype(R::kBikeSuspension)> bikeSusp_{R::kBikeSuspension};
  FakeGameRoutine<decltype(R::kBoatSetModel)> boatSet_{R::kBoatSetModel};
  FakeGameRoutine<decltype(R::kBikeSetModel)> bikeSet_{R::kBikeSetModel};
  FakeGameRoutine<decltype(R::kVehicleSetModel)> setModel_{R::kVehicleSetModel};
  FakeGameRoutine<decltype(R::kSetupModelNodes)> nodes_{R::kSetupModelNodes};
  // This routine is found through the vtable, so the fake is bound to the address stored in slot 8
  // instead of a named routine constant.
  FakeGameRoutine<R::VehicleStep> deleteRw_{R::VehicleStep(kDeleteRw, "DeleteRwObject")};
  FakeGameRoutine<decltype(R::kRequestModel)> request_{R::kRequestModel};
  FakeGameRoutine<decltype(R::kLoadAllRequestedModels)> loadAll_{R::kLoadAllRequestedModels};
};

// One row holds the state to set up and the result to expect. The row's vtable replaces the one
// Vehicle() wrote, so a row can present an entity that is not a valid vehicle.
struct Gate {
  const char* name;
  bool driver, reskinOccupied, gettingIn;
  uint32_t cls;
  bool loaded;
  uint32_t vtable;
  RefreshResult expected;
};
class RefreshGate : public RefreshTest, public ::testing::WithParamInterface<Gate> {};

// A refusal has to come before the first routine runs, which the empty steps_ shows. One row,
// DriverSwitchOn, is a success and proves that the same setup does get through once the switch
// allows it.
TEST_P(RefreshGate, RefusalsTouchNothing) {
  const Gate& g = GetParam();
  if (g.loaded) {
    LoadedVehicleModel(411);
  } else {
    // The model info exists but its RenderWare object is zero, so the refusal is about loading and
    // not about an unknown id.
    AddModel(411, 6, 0);
  }
  const uint32_t v = Vehicle(g.cls);
  mem_.PokeValue<uint32_t>(v, g.vtable);
  const SimPedHolder ped{world_};
  if (g.driver) world_.Seat(v, ped.ped.address, 0);
  // A non-zero byte here means someone is entering. The GettingIn row has the switch on and still
  // expects kOccupied, so the switch does not lift this refusal.
  if (g.gettingIn) mem_.PokeValue<uint8_t>(v + 0x486, 1);
  qv::assets::SetReskinOccupied(g.reskinOccupied);
  EXPECT_EQ(refresh_.RefreshVehicleInPlace(v, 411), g.expected);
  if (g.expected == RefreshResult::kRefreshed) {
    // A seat is held from two sides, the vehicle's driver pointer and the ped's vehicle pointer,
    // and a rebuild must leave both as they were.
    EXPECT_EQ(mem_.PeekValue<uint32_t>(v + kDriverOff), g.driver ? ped.ped.address : 0u);
    if (g.driver) {
      EXPECT_EQ(mem_.PeekValue<uint32_t>(ped.ped.address + kPedVehicleOff), v);
    }
    EXPECT_FALSE(steps_.empty());
  } else {
    EXPECT_TRUE(steps_.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefreshGate,
    ::testing::Values(Gate{"DriverSwitchOff", true, false, false, 0, true, kVehVtable, RefreshResult::kOccupied},
                      Gate{"DriverSwitchOn", true, true, false, 0, true, kVehVtable, RefreshResult::kRefreshed},
                      Gate{"GettingIn", false, true, true, 0, true, kVehVtable, RefreshResult::kOccupied},
                      Gate{"Train", false, true, false, 6, true, kVehVtable, RefreshResult::kUnsupportedClass},
                      Gate{"NotLoaded", false, true, false, 0, false, kVehVtable, RefreshResult::kModelNotLoaded},
                      Gate{"BadVtable", false, true, false, 0, true, 0x00100000, RefreshResult::kInvalidEntity}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole vectors are compared, so a missing, extra or swapped step fails. An automobile takes five
// steps, a boat two and a bike four, and steps_ is cleared between runs to keep them apart.
TEST_F(RefreshTest, EachClassRunsItsOwnStepsInOrder) {
  LoadedVehicleModel(411);
  LoadedVehicleModel(19999, 2);
  EXPECT_EQ(refresh_.RefreshVehicleInPlace(Vehicle(0), 411), RefreshResult::kRefreshed);
  EXPECT_EQ(steps_, (std::vector<std::string>{"Fix", "DeleteRw", "SetModel", "SetupNodes", "Suspension"}));
  steps_.clear();
  EXPECT_EQ(refresh_.RefreshVehicleInPlace(Vehicle(5), 411), RefreshResult::kRefreshed);
  EXPECT_EQ(steps_, (std::vector<std::string>{"DeleteRw", "BoatSetModel"}));
  // A bike onto a stock id marks nothing; onto a clone its lines get a 3000 ms watch.
  steps_.clear();
  EXPECT_EQ(refresh_.RefreshVehicleInPlace(Vehicle(9), 411), RefreshResult::kRefreshed);
  EXPECT_EQ(steps_, (std::vector<std::string>{"BikeFix", "DeleteRw", "BikeSetModel", "BikeSuspension"}));
  EXPECT_TRUE(lines_.Watches().empty());
  EXPECT_EQ(refresh_.RefreshVehicleInPlace(Vehicle(10), 19999), RefreshResult::kRefreshed);
  ASSERT_EQ(lines_.Watches().size(), 1u);
  EXPECT_EQ(lines_.Watches()[0].modelId, 19999);
  EXPECT_EQ(lines_.Watches()[0].windowMs, 3000u);
}

// Fix is the first routine an automobile runs, so the fault hits before the old art is deleted.
// The result must be kCrashed with the driver linked again on both sides.
TEST_F(RefreshTest, FaultPutsTheOccupantsBackAndNamesTheStep) {
  LoadedVehicleModel(411);
  const uint32_t v = Vehicle(0);
  const SimPedHolder ped{world_};
  world_.Seat(v, ped.ped.address, 0);
  qv::assets::SetReskinOccupied(true);
  faultAt_ = "Fix";
  EXPECT_EQ(refresh_.RefreshVehicleInPlace(v, 411), RefreshResult::kCrashed);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(v + kDriverOff), ped.ped.address);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(ped.ped.address + kPedVehicleOff), v);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: RefreshVehicleInPlace crashed (SEH) at step 'Fix' - giving up (occupants "
                       "re-linked)"),
            1u);
}

// A setting of 0 or 25000 falls back to 5000 while 1200 passes through, so a value is taken as
// given only inside a range that ends below 25000.
TEST_F(RefreshTest, PlaneSpecialOfTheHydraTakesTheSettingOrFiveThousand) {
  EXPECT_EQ(PlaneSpecialOf(520, 0).value, 5000);
  EXPECT_EQ(PlaneSpecialOf(520, 25000).value, 5000);
  EXPECT_EQ(PlaneSpecialOf(520, 1200).value, 1200);
  EXPECT_EQ(PlaneSpecialOf(520, 0).type, 3);
  EXPECT_EQ(PlaneSpecialOf(511, 0).type, 2);
  EXPECT_EQ(PlaneSpecialOf(476, 0).type, 1);
  EXPECT_EQ(PlaneSpecialOf(411, 0).type, 0);
  mem_.Map(0x8D3000, 0x1000);
  const uint32_t v = Vehicle(4, 520);
  refresh_.ApplyPlaneSpecial(v, 520);
  EXPECT_EQ(mem_.PeekValue<uint8_t>(v + 0x513), 3);
  EXPECT_EQ(mem_.PeekValue<uint16_t>(v + 0x86C), 5000);
  // The value 1 acts as a marker: a second write would turn it back into 5000.
  mem_.PokeValue<uint16_t>(v + 0x86C, 1);
  refresh_.ApplyPlaneSpecial(v, 520);  // written once per vehicle
  EXPECT_EQ(mem_.PeekValue<uint16_t>(v + 0x86C), 1);
}

// Brackets: a fake hook kit whose trampolines are recorded game routines.
qv::core::HookResult FakeInstall(const qv::core::HookSite& site) {
  *site.trampoline = reinterpret_cast<void*>(static_cast<uintptr_t>(site.target + 0x100000));
  // A default result counts as success, as the 8 of 8 line below confirms. The trampoline lies
  // 0x100000 past the target, where a test can bind a fake as the original routine.
  return {};
}
bool Ready() { return true; }
const BracketHooks kFakeHooks{&Ready, &FakeInstall};

TEST_F(RefreshTest, BracketsSwapTheParentInAndRestoreOnEveryPath) {
  // Installed brackets outlive a test, so they are cleared here and again at the end.
  ResetBracketsForTest();
  InstallModelIdBrackets(19999, 525, kFakeHooks);
  for (int i = 0; i < kBracketCount; ++i) EXPECT_TRUE(BracketInstalled(i)) << i;
  EXPECT_EQ(log_.Count("[INF]RenderWare: 8 of 8 model-id brackets installed"), 1u);
  const uint32_t v = Vehicle(0, 19999);
  // The offset must match the one FakeInstall adds, or the detour would call an address with no
  // fake behind it.
  FakeGameRoutine<R::BracketTwoArgs> towLink{R::BracketTwoArgs(R::kSetTowLink.Address() + 0x100000, "tramp")};
  towLink.Does([&](uint32_t veh, uint32_t a, uint32_t b) -> uint32_t {
    EXPECT_EQ(mem_.PeekValue<uint16_t>(veh + 0x22), 525);
    return a + b;
  });
  using TwoArgs = uint32_t (*)(uint32_t, uint32_t, uint32_t);
  // 3 + 4 = 7 coming back shows that the detour passes both arguments and the return value
  // through. Inside the call the id reads 525, and afterwards it is 19999 again.
  EXPECT_EQ(reinterpret_cast<TwoArgs>(BracketDetour(1))(v, 3, 4), 7u);
  EXPECT_EQ(mem_.PeekValue<uint16_t>(v + 0x22), 19999);
  // The exception has to reach the caller, and the id must be restored on the way out; otherwise
  // the vehicle would keep its parent's id.
  towLink.Does([&](uint32_t, uint32_t, uint32_t) -> uint32_t { throw 1; });
  EXPECT_ANY_THROW(reinterpret_cast<TwoArgs>(BracketDetour(1))(v, 3, 4));
  EXPECT_EQ(mem_.PeekValue<uint16_t>(v + 0x22), 19999);
  // A vehicle on a model the map does not know is left alone.
  const uint32_t stock = Vehicle(0, 411);
  towLink.Does([&](uint32_t veh, uint32_t, uint32_t) -> uint32_t { return mem_.PeekValue<uint16_t>(veh + 0x22); });
  EXPECT_EQ(reinterpret_cast<TwoArgs>(BracketDetour(1))(stock, 0, 0), 411u);
  ResetBracketsForTest();
}

// The first pass leaves all three entries and returns false. The second drops 411 at its limit of
// 2 and returns true. The third finds nothing in use and destroys the other two, so two destroy
// calls prove that 411's clump was left alone. A throwing probe counts as in use.
TEST_F(RefreshTest, ReclaimKeepsArtInUseUntilItsTryLimitAndSurvivesAThrowingProbe) {
  FakeGameRoutine<decltype(R::kRpClumpDestroy)> destroy{R::kRpClumpDestroy};
  EXPECT_EQ(ReclaimTryLimit(411), 2);
  EXPECT_EQ(ReclaimTryLimit(7), 600);
  EXPECT_EQ(ReclaimTryLimit(19999), 6);
  EXPECT_EQ(ReclaimTryLimit(1337), 6);
  rw_.ReclaimList() = {{411, 0x09E00000, 0, 0}, {19999, 0x09E10000, 0, 0}, {1337, 0x09E20000, 0, 0}};
  auto probe = [](int32_t m) -> bool {
    if (m == 1337) throw 1;
    return true;
  };
  EXPECT_FALSE(refresh_.ReclaimPass(probe));
  EXPECT_TRUE(refresh_.ReclaimPass(probe));  // 411 gives up on its second try
  EXPECT_EQ(log_.Count("[WRN]RenderWare: reclaim of model 411 gave up after 2 tries - leaking old clump"), 1u);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: live-instance probe threw"), 2u);
  EXPECT_EQ(rw_.ReclaimList().size(), 2u);
  EXPECT_TRUE(refresh_.ReclaimPass([](int32_t) { return false; }));
  EXPECT_EQ(destroy.CallCount(), 2u);
  EXPECT_TRUE(rw_.ReclaimList().empty());
}

}  // namespace
