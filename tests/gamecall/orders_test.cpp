// Walking, vehicle and attack orders: which game path each takes and what it hands the game.
#include <gtest/gtest.h>

#include <cmath>

#include "gamecall_fixture.h"
#include "game/combat_orders.h"
#include "game/vehicle_orders.h"
#include "game/walk_orders.h"

namespace {

using namespace qv::gta;
using qv::test::F;
using qv::test::FakeOf;
using qv::test::HandleOf;
using qv::test::ScriptArg;
namespace S = qv::test::sim_game;

// Runs the walking, vehicle and attack orders against a simulated world and compares what reached
// the faked game routines: script commands in scripts_, task allocations in taskNew_, task
// assignments in setTask_ and lines in log_. A test steers an order by making one of those fakes
// refuse, through failingOps_, a zero allocation or a zero handle, and then checks which path was
// taken next. The records build up during a test, so later checks index into them, count them, or
// cut off the earlier entries.
class Orders : public qv::test::GameCallTest {
 protected:
  std::vector<uint16_t> Opcodes() const {
    std::vector<uint16_t> ops;
    for (const auto& s : scripts_) ops.push_back(s.opcode);
    return ops;
  }
  // The first argument of each allocation call is the byte size asked for. The result covers the
  // whole test so far, so a caller that repeats orders has to skip the older entries itself.
  std::vector<uint32_t> AllocSizes() const {
    std::vector<uint32_t> sizes;
    for (const auto& c : taskNew_.Calls()) sizes.push_back(std::get<0>(c));
    return sizes;
  }
  // Fixture members because two of the walking tests end up in these constructors, one by falling
  // back and one by calling the task orders directly.
  FakeOf<routines::kGoToPointCtor> goTo_{routines::kGoToPointCtor};
  FakeOf<routines::kFollowNodeRouteCtor> nodeRoute_{routines::kFollowNodeRouteCtor};
};

TEST_F(Orders, WalkToChoosesByDistanceAndFallsThroughEachRefusal) {
  struct Case {
    const char* what;
    float distance;
    // Opcodes listed here are refused, and a refused opcode does not show up in ran.
    std::set<uint16_t> failing;
    bool allocOk;
    bool result;
    std::vector<uint16_t> ran;             // opcodes that reached the interpreter
    std::vector<uint32_t> allocs;          // task sizes asked for
  };
  // The fourth row shows the whole chain. 05D3 is refused, the 40-byte go-to task gets no memory,
  // 05F5 is refused, the 96-byte node route gets none, and a last 40-byte go-to attempt fails too,
  // so the order returns false. The 11.9 and 12.0 rows fix the limit: exactly 12 already counts as
  // far.
  const Case cases[] = {
      {"near: straight opcode", 11.9f, {}, true, true, {0x05D3}, {}},
      {"near, opcode refused: go-to task", 11.9f, {0x05D3}, true, true, {}, {40}},
      {"near, both refused: path opcode", 11.9f, {0x05D3}, false, true, {0x05F5}, {40}},
      {"near, all refused: node route then go-to", 11.9f, {0x05D3, 0x05F5}, false, false, {}, {40, 96, 40}},
      {"12 m: path opcode", 12.0f, {}, true, true, {0x05F5}, {}},
      {"12 m, refused: node route task", 12.0f, {0x05F5}, true, true, {}, {96}},
  };
  const auto ped = world_.AddPed(0, 100.f, 50.f, 10.f);
  for (const Case& c : cases) {
    const bool allocOk = c.allocOk;
    // An allocation of 0 makes the hand-built task fail. The lambda is installed again for each
    // case because it holds this iteration's allocOk by reference.
    taskNew_.Does([&](uint32_t) { return allocOk ? world_.PoolTask(nextTask_++) : 0u; });
    failingOps_ = c.failing;
    scripts_.clear();
    // scripts_ is emptied for each case but the allocation record is not, so its length is noted
    // here and used below to cut off what earlier cases asked for.
    const size_t allocsBefore = taskNew_.CallCount();
    // The target differs from the ped only in x, so the distance is exactly the case's value: 100
    // + 12 gives x = 112 and a distance of 12.
    EXPECT_EQ(ApplyActorWalkTo(ped.address, 6, 100.f + c.distance, 50.f, 10.f, 1.5f), c.result) << c.what;
    EXPECT_EQ(Opcodes(), c.ran) << c.what;
    const std::vector<uint32_t> sizes = AllocSizes();
    EXPECT_EQ(std::vector<uint32_t>(sizes.begin() + static_cast<long>(allocsBefore), sizes.end()), c.allocs) << c.what;
  }
}

TEST_F(Orders, WalkOpcodesAndTasksCarryTheirArguments) {
  const auto ped = world_.AddPed(2, 0, 0, 0);
  ASSERT_TRUE(ApplyStraightToPoint(ped.address, 7, 1.f, 2.f, 3.f));
  // Each argument is a type code and a raw 32-bit value: 1 goes with integers, 6 with floats
  // passed as their bits. The ped travels as its script handle, not its address.
  EXPECT_EQ(scripts_[0].args, (std::vector<ScriptArg>{{1, HandleOf(ped.address)}, {6, F(1.f)}, {6, F(2.f)},
                                                       {6, F(3.f)}, {1, 7}, {1, -1}}));
  ASSERT_TRUE(ApplyGoToPoint(ped.address, 7, 4.f, 5.f, 6.f, 1.5f));
  // The straight opcode before this allocated nothing, so the go-to task holds the first pool
  // slot.
  const uint32_t task = world_.PoolSlot(0);
  // The task receives move 4 for the requested 7, while the opcode above was given 7 unchanged.
  // Only the hand-built tasks go through MapTaskMove.
  EXPECT_EQ(goTo_.Calls()[0], std::make_tuple(task, 4, GameVector{4.f, 5.f, 6.f}, 1.5f, 2.0f, 0, 0));
  EXPECT_EQ(setTask_.Calls()[0], std::make_tuple(ped.taskManager, task, 3, 1));
  ASSERT_TRUE(ApplyFollowNodeRoute(ped.address, 5, 7.f, 8.f, 9.f, 2.5f));
  EXPECT_EQ(nodeRoute_.Calls()[0],
            std::make_tuple(world_.PoolSlot(1), 3, GameVector{7.f, 8.f, 9.f}, 2.5f, 2.0f, 2.0f, 0, -1, 1));
  char line[160];
  std::snprintf(line, sizeof line, "[INF]GTA: FollowNodeRoute ped=%p (7.0, 8.0, 9.0) move=5->3", AsPtr(ped.address));
  EXPECT_EQ(log_.Messages().back(), line);

  struct Move {
    int32_t in, out;
  };
  // Values outside 1 to 7 fall back to 2, as 0, 8 and -1 show. Inside the range several inputs
  // share an output, so the mapping cannot be reversed.
  for (Move m : {Move{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 4}, {0, 2}, {8, 2}, {-1, 2}})
    EXPECT_EQ(MapTaskMove(m.in), m.out) << m.in;
}

TEST_F(Orders, WalkRefusalsLogTheirLines) {
  const auto ped = world_.AddPed(0, 0, 0, 0);
  EXPECT_FALSE(ApplyStraightToPoint(0, 4, 0, 0, 0));
  // A zero handle must stop the order before any opcode is tried. The normal lookup is put back
  // afterwards so that the next two refusals come from the opcodes alone.
  pedRef_.Does([](uint32_t) { return 0; });
  EXPECT_FALSE(ApplyFollowPathToPoint(ped.address, 4, 0, 0, 0));
  pedRef_.Does([](uint32_t p) { return HandleOf(p); });
  failingOps_ = {0x05D3, 0x05F5};
  EXPECT_FALSE(ApplyStraightToPoint(ped.address, 4, 0, 0, 0));
  EXPECT_FALSE(ApplyFollowPathToPoint(ped.address, 4, 0, 0, 0));
  std::vector<std::string> warnings;
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test that keeps warnings and drops other levels.
  for (const auto& l : log_.Messages())
    if (l.rfind("[WRN]", 0) == 0) warnings.push_back(l);
  char refusedStraight[200], refusedPath[200];
  std::snprintf(refusedStraight, sizeof refusedStraight,
                "[WRN]GTA: ApplyStraightToPoint - opcode 05D3 REFUSED for ped=%p (ref %d) move=4 -> falling back to "
                "the hand-built task",
                AsPtr(ped.address), HandleOf(ped.address));
  std::snprintf(refusedPath, sizeof refusedPath,
                "[WRN]GTA: ApplyFollowPathToPoint - opcode 05F5 REFUSED for ped=%p (ref %d) -> caller falls back",
                AsPtr(ped.address), HandleOf(ped.address));
  // Comparing whole vectors also fixes the order and proves that each of the four refusals warned
  // exactly once.
  EXPECT_EQ(warnings, (std::vector<std::string>{"[WRN]GTA: ApplyStraightToPoint - null ped",
                                                "[WRN]GTA: ApplyFollowPathToPoint - ped has no script handle",
                                                refusedStraight, refusedPath}));
}

TEST_F(Orders, EnterCarSeatZeroDrivesSeatOneIsPassengerZero) {
  const auto ped = world_.AddPed(0, 0, 0, 0);
  const uint32_t car = world_.AddVehicle(0, 5, 0, 0);
  const int32_t p = HandleOf(ped.address), v = HandleOf(car);
  ASSERT_TRUE(ApplyEnterCarTask(ped.address, car, 0));
  ASSERT_TRUE(ApplyEnterCarTask(ped.address, car, 1));
  // A negative seat is treated like seat 0 and takes the driver opcode.
  ASSERT_TRUE(ApplyEnterCarTask(ped.address, car, -3));
  ASSERT_EQ(scripts_.size(), 3u);
  EXPECT_EQ(scripts_[0].opcode, 0x05CB);
  EXPECT_EQ(scripts_[0].args, (std::vector<ScriptArg>{{1, p}, {1, v}, {1, 8000}}));
  EXPECT_EQ(scripts_[1].opcode, 0x05CA);
  // The passenger opcode counts from zero without the driver, so seat 1 is sent as 0.
  EXPECT_EQ(scripts_[1].args, (std::vector<ScriptArg>{{1, p}, {1, v}, {1, 8000}, {1, 0}}));
  EXPECT_EQ(scripts_[2].opcode, 0x05CB);
  char line[200];
  std::snprintf(line, sizeof line, "[INF]GTA: EnterCar via opcode 05CA ped=%p(ref %d) veh=%p(ref %d) seat=1",
                AsPtr(ped.address), p, AsPtr(car), v);
  EXPECT_EQ(log_.Messages()[1], line);
  // Without a vehicle handle the order fails before a script runs, so the count stays at 3.
  vehRef_.Does([](uint32_t) { return 0; });
  EXPECT_FALSE(ApplyEnterCarTask(ped.address, car, 0));
  EXPECT_EQ(scripts_.size(), 3u);
}

TEST_F(Orders, DriveToPointClampsSpeedAndTurnsACarFacingAway) {
  FakeOf<routines::kDriveToCoors> drive{routines::kDriveToCoors};
  const auto ped = world_.AddPed(0, 0, 0, 0);
  const uint32_t car = world_.AddVehicle(0, 0, 0, 0, /*heading=*/3.14159265f);  // facing -x
  world_.Seat(car, ped.address, 0);
  auto& mem = world_.Memory();
  const uint32_t matrix = mem.PeekValue<uint32_t>(car + S::kMatrix);

  // The cruise speed is stored in one byte, so 300 has to be limited to 255 before the write; a
  // plain conversion would wrap to 44.
  ASSERT_TRUE(ApplyDriveToPoint(ped.address, 2, 50.f, 0.f, 0.f, 300.f));
  EXPECT_EQ(mem.PeekValue<uint8_t>(car + S::kCruise), 255);
  EXPECT_NEAR(mem.PeekValue<float>(matrix + S::kMatrixForward), 1.f, 1e-5) << "turned to face the target";
  // Facing +x puts the right vector at (0, -1, 0), so its y component is checked to show that the
  // axes turned together.
  EXPECT_NEAR(mem.PeekValue<float>(matrix + S::kMatrixRight + 4), -1.f, 1e-5);
  EXPECT_EQ(mem.PeekValue<float>(matrix + S::kMatrixPos), 0.f) << "position kept";
  EXPECT_EQ(drive.Calls()[0], std::make_tuple(car, GameVector{50.f, 0.f, 0.f}, 2, 0));
  EXPECT_EQ(log_.Count("natocen k nemu"), 1u);

  ASSERT_TRUE(ApplyDriveToPoint(ped.address, 2, 50.f, 0.f, 0.f, -5.f));
  EXPECT_EQ(mem.PeekValue<uint8_t>(car + S::kCruise), 0);
  // The fraction is dropped rather than rounded: 40.9 is stored as 40.
  ASSERT_TRUE(ApplyDriveToPoint(ped.address, 2, 50.f, 0.f, 0.f, 40.9f));
  EXPECT_EQ(mem.PeekValue<uint8_t>(car + S::kCruise), 40);
  EXPECT_EQ(log_.Count("natocen k nemu"), 1u) << "already facing it";

  // A moving car is left as it is.
  const uint32_t moving = world_.AddVehicle(1, 0, 0, 0, 3.14159265f);
  const auto driver = world_.AddPed(1, 0, 0, 0);
  world_.Seat(moving, driver.address, 0);
  // Speed on one axis is enough to count as moving, and the car then keeps facing -x although the
  // target lies at +x.
  mem.PokeValue<float>(moving + S::kMoveSpeed, 1.1f);
  ASSERT_TRUE(ApplyDriveToPoint(driver.address, 2, 50.f, 0.f, 0.f, 10.f));
  EXPECT_NEAR(mem.PeekValue<float>(mem.PeekValue<uint32_t>(moving + S::kMatrix) + S::kMatrixForward), -1.f, 1e-5);
  char line[200];
  std::snprintf(line, sizeof line, "[INF]GTA: DriveToPoint ped=%p veh=%p (50.0, 0.0, 0.0) spd=10", AsPtr(driver.address),
                AsPtr(moving));
  EXPECT_EQ(log_.Messages().back(), line);

  const auto walker = world_.AddPed(2, 0, 0, 0);
  EXPECT_FALSE(ApplyDriveToPoint(walker.address, 2, 1, 1, 1, 10));
  EXPECT_EQ(log_.Messages().back(), "[WRN]GTA: ApplyDriveToPoint - ped not in vehicle");
}

TEST_F(Orders, CarDriveTaskGoesInSlotTwoAndLogsOncePerPair) {
  FakeOf<routines::kCarDriveCtor> ctor{routines::kCarDriveCtor};
  const auto ped = world_.AddPed(0, 0, 0, 0);
  const uint32_t car = world_.AddVehicle(0, 0, 0, 0);
  ASSERT_TRUE(ApplyCarDriveTask(ped.address, car));
  // The repeated order still allocates and assigns a second task; only its log line is held back.
  ASSERT_TRUE(ApplyCarDriveTask(ped.address, car));
  EXPECT_EQ(ctor.Calls()[0], std::make_tuple(world_.PoolSlot(0), car, 0, 0));
  // Slot 2 here, whereas the go-to and attack tasks in this file are assigned to slot 3.
  EXPECT_EQ(std::get<2>(setTask_.Calls()[1]), 2);
  EXPECT_EQ(AllocSizes(), (std::vector<uint32_t>{96, 96}));
  EXPECT_EQ(log_.Count("CarDriveTask ped="), 1u);
  EXPECT_FALSE(ApplyCarDriveTask(ped.address, 0));
  EXPECT_EQ(log_.Messages().size(), 1u) << "refusals are silent";
}

TEST_F(Orders, ArmedAttackUsesTheOpcodeAndFallsBackToTheHandBuiltTask) {
  FakeOf<routines::kKillPedOnFootCtor> ctor{routines::kKillPedOnFootCtor};
  const auto ped = world_.AddPed(0, 0, 0, 0);
  const auto target = world_.AddPed(1, 5, 0, 0);
  ASSERT_TRUE(ApplyArmedAttackTask(ped.address, target.address));
  EXPECT_EQ(scripts_[0].opcode, 0x05E2);
  EXPECT_EQ(scripts_[0].args, (std::vector<ScriptArg>{{1, HandleOf(ped.address)}, {1, HandleOf(target.address)}}));
  EXPECT_EQ(ctor.CallCount(), 0u);

  failingOps_ = {0x05E2};
  ASSERT_TRUE(ApplyArmedAttackTask(ped.address, target.address));
  // The constructor takes the target's address, while the opcode above took its script handle.
  EXPECT_EQ(ctor.Calls()[0], std::make_tuple(world_.PoolSlot(0), target.address, -1, 0, 0, 0));
  EXPECT_EQ(AllocSizes(), (std::vector<uint32_t>{92}));
  EXPECT_EQ(std::get<2>(setTask_.Calls()[0]), 3);
  EXPECT_EQ(log_.Count("[WRN]GTA: opcode 0x05E2 neprosel - zpet na rucni SetTask"), 1u);
}

TEST_F(Orders, FireRefillsTheClipAndAimsFromTheMuzzle) {
  FakeOf<routines::kFireWeapon> fire{routines::kFireWeapon};
  GameVector muzzle, target;
  bool noneIsNull = false;
  // The vectors are copied during the call because the recorded arguments are only pointers, and
  // what they point to may be gone once the order returns.
  fire.Does([&](uint32_t, uint32_t, const GameVector* m, const GameVector* m2, uint32_t entity, const GameVector* t,
                const GameVector* none) -> uint8_t {
    muzzle = *m;
    target = *t;
    noneIsNull = none == nullptr && entity == 0 && m2 == m;
    return 1;
  });
  const auto ped = world_.AddPed(0, 10.f, 10.f, 5.f);
  world_.Memory().PokeValue<uint8_t>(ped.address + S::kWeaponSlot, 3);
  ASSERT_TRUE(FireWeaponAtPoint(ped.address, 10.f, 20.f, 6.f));
  const uint32_t record = ped.address + S::kWeapons + 3 * S::kWeaponStride;
  EXPECT_EQ(std::get<0>(fire.Calls()[0]), record);
  EXPECT_EQ(world_.Memory().PeekValue<uint32_t>(record + 8), 1000u);
  // The muzzle lies a full 0.6 toward the target in y although the target is 1 higher. A direction
  // that included the climb would give about 10.597, so the offset is purely horizontal.
  EXPECT_NEAR(muzzle.y, 10.6f, 1e-5);
  EXPECT_NEAR(muzzle.z, 5.55f, 1e-5);
  EXPECT_EQ(target, (GameVector{10.f, 20.f, 6.f}));
  EXPECT_TRUE(noneIsNull);
  // Slot 13 is refused before the game is called, so the call count stays at 1.
  world_.Memory().PokeValue<uint8_t>(ped.address + S::kWeaponSlot, 13);
  EXPECT_FALSE(FireWeaponAtPoint(ped.address, 0, 0, 0));
  EXPECT_EQ(fire.CallCount(), 1u);

  FakeOf<routines::kAddBulletTrace> trace{routines::kAddBulletTrace};
  AddShotTracer(ped.address, 31, 10.f, 20.f, 6.f);
  AddShotTracer(0, 31, 10.f, 20.f, 6.f);
  ASSERT_EQ(trace.CallCount(), 1u);
  // The tracer has its own heights: it starts 0.6 above the ped's position and ends 0.5 above the
  // target, with no forward offset. The call with a null ped adds nothing.
  EXPECT_EQ(trace.Calls()[0], std::make_tuple(GameVector{10.f, 10.f, 5.6f}, GameVector{10.f, 20.f, 6.5f}, 31, ped.address));
}

}  // namespace
