// Ped and vehicle accessors: headings, positions, orientation and seats.
#include "game/ped_accessors.h"

#include <gtest/gtest.h>

#include <cmath>

#include "game/game_routines.h"
#include "support/fake_game_calls.h"
#include "support/sim_world.h"

namespace {

using namespace qv::gta;
namespace R = qv::gta::routines;
namespace S = qv::test::sim_game;

constexpr float kPi = 3.14159265f;

class Accessors : public ::testing::Test {
 protected:
  // Has to stay the first member: mem_ and ped_ are initialised from it, and members are built in
  // the order they are declared.
  qv::test::SimWorld world_;
  qv::test::SimMemory& mem_ = world_.Memory();
  qv::test::SimPed ped_ = world_.AddPed(0, 0.f, 0.f, 0.f, 0.f);
  float Heading() {
    float h = 0;
    EXPECT_TRUE(GetPedHeading(ped_.address, &h));
    return h;
  }
};

TEST_F(Accessors, HeadingWritesRotationFieldsAndMatrixRows) {
  SetPedHeading(ped_.address, kPi / 2);
  // The rotation fields hold the heading minus a quarter turn, so pi/2 is stored as 0. The heading
  // itself counts from the x axis: forward is (cos, sin), here (0, 1), and right is (1, 0).
  EXPECT_NEAR(mem_.PeekValue<float>(ped_.address + S::kRotation), 0.f, 1e-6);
  EXPECT_NEAR(mem_.PeekValue<float>(ped_.address + S::kTargetRotation), 0.f, 1e-6);
  EXPECT_NEAR(mem_.PeekValue<float>(ped_.matrix + S::kMatrixForward + 4), 1.f, 1e-6);
  EXPECT_NEAR(mem_.PeekValue<float>(ped_.matrix + S::kMatrixRight), 1.f, 1e-6);
  EXPECT_NEAR(GetEntityHeading(ped_.address), kPi / 2, 1e-6);
  EXPECT_NEAR(Heading(), kPi / 2, 1e-6);
  EXPECT_EQ(GetEntityHeading(0), 0.f);
  // Created with heading 1 but without a matrix, so the 0 below is the fallback and not the ped's
  // real heading.
  const auto bare = world_.AddPed(1, 0, 0, 0, 1.f, 7, false);
  EXPECT_EQ(GetEntityHeading(bare.address), 0.f) << "no matrix";
}

TEST_F(Accessors, TurnTowardsIgnoresSmallTurnsAndClampsLargeOnes) {
  TurnPedTowards(ped_.address, 10.f, 0.2f, 0.5f);  // 0.02 rad off: left alone
  EXPECT_NEAR(Heading(), 0.f, 1e-6);
  TurnPedTowards(ped_.address, 0.f, 10.f, 0.5f);  // 90 degrees left, clamped
  EXPECT_NEAR(Heading(), 0.5f, 1e-5);
  // The target angle is about -3.13 and the ped faces 0.5. The plain difference of -3.63 exceeds
  // half a turn, so the turn goes the other way by about 2.65, inside the limit of 10. The check
  // compares modulo a full turn.
  TurnPedTowards(ped_.address, -10.f, -0.1f, 10.f);  // nearly behind: wraps the short way
  EXPECT_NEAR(std::remainder(Heading() - std::atan2(-0.1f, -10.f), 2 * kPi), 0.f, 1e-4);
  const float before = Heading();
  // The direction is too short to give an angle, so the heading must stay exactly as it was.
  TurnPedTowards(ped_.address, 0.0001f, 0.f, 1.f);  // on top of the ped
  EXPECT_EQ(Heading(), before);
}

TEST_F(Accessors, PositionMoveStateAndStop) {
  SetEntityPosition(ped_.address, 1.f, 2.f, 3.f);
  // A speed is planted between the two moves, so the second one has to clear it. The checks also
  // cover both copies of the position, matrix and placement.
  mem_.PokeValue<float>(ped_.address + S::kMoveSpeed, 5.f);
  SetEntityPosition(ped_.address, 4.f, 5.f, 6.f);
  EXPECT_EQ(mem_.PeekValue<float>(ped_.matrix + S::kMatrixPos + 8), 6.f);
  EXPECT_EQ(mem_.PeekValue<float>(ped_.address + S::kPlacement), 4.f);
  EXPECT_EQ(mem_.PeekValue<float>(ped_.address + S::kMoveSpeed), 0.f);
  // Moving means states 4 to 7; 3 and 8 are the neighbours just outside.
  for (int32_t state : {3, 4, 7, 8}) {
    mem_.PokeValue<int32_t>(ped_.address + S::kMoveStateWord, state);
    EXPECT_EQ(IsPedMoving(ped_.address), state >= 4 && state <= 7) << state;
  }
  EXPECT_EQ(GetPedMoveState(0), -1);
  qv::test::FakeGameRoutine restart(R::kPedRestartLocomotion);
  StopPed(ped_.address);
  EXPECT_EQ(GetPedMoveState(ped_.address), 1);
  EXPECT_EQ(restart.CallCount(), 1u);
  // A state word that cannot be read gives -1, the same answer as a null ped.
  mem_.InjectFault(ped_.address + S::kMoveStateWord, 4);
  EXPECT_EQ(GetPedMoveState(ped_.address), -1);
}

TEST_F(Accessors, VehicleOrientationIsOrthonormal) {
  const uint32_t car = world_.AddVehicle(0, 0, 0, 0);
  const uint32_t m = mem_.PeekValue<uint32_t>(car + S::kMatrix);
  // Forward (0, 3, 0) is scaled to (0, 1, 0). Up (0, 1, 1) loses its part along forward and
  // becomes (0, 0, 1), which makes right (1, 0, 0).
  SetVehicleOrientation(car, GameVector{0.f, 3.f, 0.f}, GameVector{0.f, 1.f, 1.f});
  EXPECT_NEAR(mem_.PeekValue<float>(m + S::kMatrixForward + 4), 1.f, 1e-6);
  EXPECT_NEAR(mem_.PeekValue<float>(m + S::kMatrixUp + 4), 0.f, 1e-6) << "up made orthogonal to forward";
  EXPECT_NEAR(mem_.PeekValue<float>(m + S::kMatrixUp + 8), 1.f, 1e-6);
  EXPECT_NEAR(mem_.PeekValue<float>(m + S::kMatrixRight), 1.f, 1e-6) << "right = forward x up";
  // Up is parallel to forward, so nothing is left once that part is removed.
  SetVehicleOrientation(car, GameVector{1.f, 0.f, 0.f}, GameVector{2.f, 0.f, 0.f});
  EXPECT_NEAR(mem_.PeekValue<float>(m + S::kMatrixUp + 8), 1.f, 1e-6) << "degenerate up: straight up";
  SetVehicleOrientation(car, GameVector{0.0001f, 0.f, 0.f}, GameVector{0.f, 0.f, 1.f});
  EXPECT_NEAR(mem_.PeekValue<float>(m + S::kMatrixForward), 1.f, 1e-6) << "a tiny forward changes nothing";
  // At heading pi forward is (-1, 0, 0), and its cross product with straight up gives right (0, 1,
  // 0).
  SetVehicleHeading(car, kPi);
  EXPECT_NEAR(mem_.PeekValue<float>(m + S::kMatrixForward), -1.f, 1e-6);
  EXPECT_NEAR(mem_.PeekValue<float>(m + S::kMatrixRight + 4), 1.f, 1e-6);
}

TEST_F(Accessors, PedInThisVehicleAndScriptHandle) {
  const uint32_t car = world_.AddVehicle(0, 0, 0, 0);
  EXPECT_FALSE(IsPedInThisVehicle(ped_.address, car));
  world_.Seat(car, ped_.address, 2);
  EXPECT_TRUE(IsPedInThisVehicle(ped_.address, car));
  EXPECT_FALSE(IsPedInThisVehicle(ped_.address, 0));
  // Overwrites the vehicle's first word but leaves the seat alone, so only the liveness check can
  // turn the answer to false.
  mem_.PokeValue<uint32_t>(car, 0x100);
  EXPECT_FALSE(IsPedInThisVehicle(ped_.address, car)) << "not a live vehicle";
  qv::test::FakeGameRoutine ref(R::kGetPedRef);
  ref.Returns(55);
  EXPECT_EQ(GetPedScriptHandle(ped_.address), 55);
  EXPECT_EQ(GetPedScriptHandle(0), 0);
  // The null ped is answered without calling the game routine.
  EXPECT_EQ(ref.CallCount(), 1u);
}

}  // namespace
