// Playing a route: placement along the curve, its end, its give-up rules,
// the ground follow and the slots.
#include <cmath>

#include "actor_fixture.h"
#include "world/actors/drive_path_step.h"

namespace qv::test {
namespace {

using gta::ActorState;
using gta::ActorType;
using gta::GameVector;

class DrivePathStepTest : public ActorTest {
 protected:
  // Actor 5 drives vehicle 9 from (0,0,0) to (100,0,0) in 10 s with `flags`.
  ActorState& Route(uint8_t flags = 0, float z = 0.f) {
    ActorState& a = Actor(5);
    v = Vehicle(9, 0, 0, 0, z);
    world.Memory().PokeValue<uint8_t>(v + sim_game::kStatusByte, 0x22);  // status 4, type 2
    Msg m;
    m.u16(5).u16(9).u32(10000).u8(flags).u8(2).xyz(0, 0, z).xyz(100, 0, z);
    M().OnQvActorDrivePath(m.bs);
    return a;
  }
  uint32_t v = 0;
};

TEST_F(DrivePathStepTest, TheVehicleFollowsTheRouteAndEndsAtRestWithSixRepeats) {
  Tick(1000);
  ActorState& a = Route();
  EXPECT_TRUE(gta::StepDrivePath(a, 6000));
  EXPECT_NEAR(PosOf(v).x, 50.f, 1e-3);
  EXPECT_NEAR(SpeedOf(v).x, 10.f / 49.8f, 1e-4);
  EXPECT_EQ(Peek<uint8_t>(v + sim_game::kStatusByte), 0x0A);  // status bits set to 1
  ASSERT_EQ(sent.size(), 1u);                                 // the route's 500 ms report
  EXPECT_EQ(sent[0].bytes.at(31), 0);

  EXPECT_FALSE(gta::StepDrivePath(a, 11000));
  EXPECT_NEAR(PosOf(v).x, 100.f, 1e-3);
  EXPECT_EQ(SpeedOf(v), (GameVector{}));
  EXPECT_EQ(Peek<float>(v + sim_game::kBrakePedal), 1.f);
  EXPECT_EQ(Peek<uint8_t>(v + sim_game::kStatusByte), 0x22);  // given back
  EXPECT_EQ(a.routeSlot, -1);
  EXPECT_EQ(a.atRestRepeats, 6);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].bytes.at(31), 1);
  EXPECT_EQ(log.Count("ActorManager: DrivePath actor=5 veh=9 finished (100 m over 10.0 s)"), 1);

  // Then the held vehicle repeats at rest every 3 x 50 ms, six times.
  for (uint32_t t = 11001; t < 13000; t += 16) Frame(t);
  EXPECT_EQ(sent.size(), 8u);
  EXPECT_EQ(a.atRestRepeats, 0);
}

TEST_F(DrivePathStepTest, AMissingVehicleIsAwaitedThirtySecondsAndAWreckEndsTheRoute) {
  Tick(1000);
  ActorState& a = Route();
  vehicles.erase(9);
  EXPECT_TRUE(gta::StepDrivePath(a, 2000));
  EXPECT_TRUE(gta::StepDrivePath(a, 32000));
  EXPECT_FALSE(gta::StepDrivePath(a, 32001));
  EXPECT_EQ(log.Count("ActorManager: DrivePath actor=5 gave up - its vehicle has not been there for 30 s"), 1);
  EXPECT_EQ(a.routeSlot, -1);

  ActorState& b = Route();
  world.Memory().PokeValue<float>(v + sim_game::kVehicleHealth, 1.0f);
  EXPECT_FALSE(gta::StepDrivePath(b, 2000));
  EXPECT_EQ(log.Count("ActorManager: DrivePath actor=5 cancelled - its vehicle is wrecked"), 1);
}

TEST_F(DrivePathStepTest, GroundFollowKeepsTheMeasuredOffsetAndRejectsASteepNormal) {
  struct Case {
    float vehicleZ;       // at the route start, over ground at 0 (flat) or the slope
    float slope;          // ground height gain per metre along y
    float expectedZ;      // at 5 s
    GameVector expectedUp;
  };
  const Case cases[] = {
      {1.0f, 0.f, 1.0f, {0, 0, 1}},
      {3.0f, 0.f, 0.55f, {0, 0, 1}},   // offset out of range: 0.55
      {0.02f, 0.f, 0.55f, {0, 0, 1}},
      {1.0f, 0.5f, 1.0f, {0.f, -0.5f / std::sqrt(1.25f), 1.f / std::sqrt(1.25f)}},
      {1.0f, 2.0f, 1.0f, {0, 0, 1}},  // too steep to believe
  };
  for (const Case& c : cases) {
    const float slope = c.slope;
    ground_.Does([slope](float, float y, float, uint8_t* found, uint32_t*) {
      *found = 1;
      return slope * y;
    });
    Tick(1000);
    ActorState& a = Route(0x08 | 0x10, c.vehicleZ);
    gta::StepDrivePath(a, 6000);
    const uint32_t m = Peek<uint32_t>(v + sim_game::kMatrix);
    EXPECT_NEAR(PosOf(v).z, c.expectedZ, 1e-4) << c.vehicleZ << "/" << c.slope;
    const GameVector up = Peek<GameVector>(m + sim_game::kMatrixUp);
    EXPECT_NEAR(up.y, c.expectedUp.y, 1e-4) << c.slope;
    EXPECT_NEAR(up.z, c.expectedUp.z, 1e-4) << c.slope;
    EXPECT_EQ(Peek<uint8_t>(v + sim_game::kStatusByte), 0x22);  // flag 0x10: status left alone
  }
}

TEST_F(DrivePathStepTest, EightSlotsAtMostAndShutdownGivesThemBack) {
  Tick(1000);
  ActorState& a = Route();
  gta::StepDrivePath(a, 2000);
  EXPECT_EQ(Peek<uint8_t>(v + sim_game::kStatusByte), 0x0A);
  for (uint16_t id = 100; id < 107; ++id) EXPECT_GE(gta::AcquireDrivePathSlot(Actor(id)), 0);
  EXPECT_EQ(gta::AcquireDrivePathSlot(Actor(107)), -1);
  EXPECT_EQ(A(107).routeSlot, -1);
  M().Shutdown();
  for (int i = 0; i < gta::kDrivePathSlotCount; ++i) EXPECT_EQ(gta::DrivePathSlots()[i].inUse, 0) << i;
  EXPECT_EQ(Peek<uint8_t>(v + sim_game::kStatusByte), 0x22);
  EXPECT_EQ(M().activeCount, 0u);
  EXPECT_FALSE(A(5).inUse);
}

}  // namespace
}  // namespace qv::test
