// Entity tests, pool scans, the ground probe and line of sight.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "gamecall_fixture.h"
#include "game/combat_orders.h"
#include "game/entity.h"
#include "game/fault_report.h"
#include "game/game_services.h"
#include "game/world_queries.h"

namespace {

using namespace qv::gta;
using qv::test::FakeOf;
namespace S = qv::test::sim_game;

using Queries = qv::test::GameCallTest;

// Checks the read-only questions asked of the world, plus the guarded model calls and the on-foot
// reset, using simulated memory and faked game routines. A test sets up peds, vehicles or pool
// bytes, asks its question, then damages one value or injects a fault and asks again. What a fault
// turns into depends on the question: the seat test says no, the ground probe returns the given
// height, the nearest-ped search finds none, and the model-in-use scans say yes.
TEST_F(Queries, ValidEntityAndSeatTests) {
  const auto ped = world_.AddPed(0, 0, 0, 0);
  const auto other = world_.AddPed(1, 0, 0, 0);
  const uint32_t car = world_.AddVehicle(0, 0, 0, 0);
  auto& mem = world_.Memory();
  EXPECT_TRUE(IsValidEntity(ped.address));
  EXPECT_FALSE(IsValidEntity(0));
  EXPECT_FALSE(IsValidEntity(0x0DEAD000)) << "unmapped";
  // The entity's first word must lie inside the game image. 0xD00000 is the first value past the
  // end and 0x3FFFFF lies just below the start, while 0xCFFFFF is the last one accepted.
  mem.PokeValue<uint32_t>(other.address, 0xD00000);
  EXPECT_FALSE(IsValidEntity(other.address));
  mem.PokeValue<uint32_t>(other.address, 0x3FFFFF);
  EXPECT_FALSE(IsValidEntity(other.address));
  mem.PokeValue<uint32_t>(other.address, 0xCFFFFF);
  EXPECT_TRUE(IsValidEntity(other.address));

  EXPECT_FALSE(IsPedInVehicleSeat(ped.address));
  for (int seat : {0, 1, 8}) {
    world_.Seat(car, ped.address, seat);
    EXPECT_TRUE(IsPedInVehicleSeat(ped.address)) << seat;
    // Only the car's side of the link is cleared and the ped still points at the car, so a false
    // here proves that both sides are compared. Passenger seats start at 1, so seat 8 is the
    // pointer at offset 28.
    mem.PokeValue<uint32_t>(seat == 0 ? car + S::kDriver : car + S::kPassengers + 4 * (seat - 1), 0);
    EXPECT_FALSE(IsPedInVehicleSeat(ped.address)) << "pointing at a car that does not hold it";
  }
  mem.InjectFault(car + S::kDriver, 4);
  EXPECT_FALSE(IsPedInVehicleSeat(ped.address));
}

TEST_F(Queries, GroundZKeepsTheGivenHeightOutsideTheTrustedBandAndOnAFault) {
  FakeOf<routines::kFindGroundZ> ground{routines::kFindGroundZ};
  float answer = 0.f;
  bool found = true;
  bool fault = false;
  ground.Does([&](float, float, float, uint8_t* f, uint32_t*) {
    if (fault) throw std::runtime_error("fault");
    *f = found ? 1 : 0;
    return answer;
  });
  struct Case {
    float answer;
    bool found;
    float expected;
  };
  // Both limits are exclusive: 2000 and -200 are replaced by the given 7, while 1999.9 and -199
  // are kept. The last row has a plausible height but no ground found, and also gives 7.
  for (Case c : {Case{12.5f, true, 12.5f}, {1999.9f, true, 1999.9f}, {2000.f, true, 7.f}, {-200.f, true, 7.f},
                 {-199.f, true, -199.f}, {12.5f, false, 7.f}}) {
    answer = c.answer;
    found = c.found;
    EXPECT_EQ(FindGroundZ(1.f, 2.f, 7.f), c.expected) << c.answer;
  }
  EXPECT_EQ(std::get<2>(ground.Calls()[0]), 10.f) << "probed from 3 m above";
  // An exception thrown by the fake plays the part of a fault inside the game routine.
  fault = true;
  EXPECT_EQ(FindGroundZ(1.f, 2.f, 7.f), 7.f);
  EXPECT_EQ(log_.Count("GTA: SEH fault in FindGroundZ (#"), 1u);
}

TEST_F(Queries, PedModelInUse) {
  world_.AddPed(3, 0, 0, 0, 0, 105);
  EXPECT_TRUE(IsPedModelInUse(105));
  EXPECT_FALSE(IsPedModelInUse(106));
  world_.FreePedSlot(3);
  EXPECT_FALSE(IsPedModelInUse(105));
  world_.AddPed(4, 0, 0, 0, 0, 106);
  // The slot stays in use and still holds model 106, but its first word lies outside the image, so
  // the scan passes over it.
  world_.Memory().PokeValue<uint32_t>(qv::test::SimWorld::kPedObjects + 4 * S::kPedStride, 0x100);  // dead vtable
  EXPECT_FALSE(IsPedModelInUse(106));

  // A size that cannot be right leads to true, because a wrong "not in use" is the riskier answer
  // for a model that a ped may still need.
  for (int32_t size : {0, 4097}) {
    world_.SetPedPoolSize(size);
    EXPECT_TRUE(IsPedModelInUse(106)) << "implausible pool size " << size;
  }
  // The size is made plausible again so that the next true can only come from the unreadable
  // flags.
  world_.SetPedPoolSize(qv::test::SimWorld::kPedPoolSize);
  world_.Memory().InjectFault(qv::test::SimWorld::kPedFlags, 1);
  EXPECT_TRUE(IsPedModelInUse(106)) << "unreadable pool";
  world_.Memory().ClearFaults();

  // Above 0xFFFF: true without reading the pool.
  world_.Memory().InjectFault(S::kPedPoolVar, 4);
  // The pool pointer now faults when read, so an unchanged fault count proves that it was never
  // touched.
  const uint64_t faults = world_.Memory().FaultCount();
  EXPECT_TRUE(IsPedModelInUse(0x10000));
  EXPECT_EQ(world_.Memory().FaultCount(), faults);
}

TEST_F(Queries, ObjectModelInUseWalksTheObjectPool) {
  constexpr uint32_t kRecord = 0x08000000, kFlags = 0x08001000, kObjects = 0x08010000, kSize = 0x19C;
  auto& mem = world_.Memory();
  mem.Map(kFlags, 0x1000);
  mem.Map(kObjects, 4 * kSize);
  // The record holds the object array, the flag bytes and the slot count, in that order.
  mem.Object(kRecord, 12).U32(0, kObjects).U32(4, kFlags).I32(8, 4);
  // The top bit of a flag byte marks the slot as free.
  for (uint32_t i = 0; i < 4; ++i) mem.PokeValue<uint8_t>(kFlags + i, 0x80);  // all free
  EXPECT_TRUE(IsObjectModelInUse(15000)) << "no pool record";
  mem.PokeValue<uint32_t>(0xB7449C, kRecord);
  mem.PokeValue<uint16_t>(kObjects + 3 * kSize + 0x22, 15000);
  EXPECT_FALSE(IsObjectModelInUse(15000)) << "only in a free slot";
  // Slot 3 is the last of four, so a scan that stopped one slot early would miss it.
  mem.PokeValue<uint8_t>(kFlags + 3, 0x01);
  EXPECT_TRUE(IsObjectModelInUse(15000)) << "the pool's last slot";
  EXPECT_FALSE(IsObjectModelInUse(15001));
  for (int32_t size : {0, 65537}) {
    mem.PokeValue<int32_t>(kRecord + 8, size);
    EXPECT_TRUE(IsObjectModelInUse(15001)) << "implausible pool size " << size;
  }
  mem.PokeValue<int32_t>(kRecord + 8, 4);
  mem.InjectFault(kObjects + 2 * kSize + 0x22, 2);
  // The slot must be in use, since a free slot's model is not looked at. Slot 3 holds 15000, so
  // the true for 15001 comes from the fault alone.
  mem.PokeValue<uint8_t>(kFlags + 2, 0x01);
  EXPECT_TRUE(IsObjectModelInUse(15001)) << "unreadable slot";
  mem.ClearFaults();
  EXPECT_TRUE(IsObjectModelInUse(0x10000));
}

TEST_F(Queries, NearestPedKeepsTheLowerSlotOnATieAndSkipsExcluded) {
  const auto a = world_.AddPed(2, 3, 0, 0);
  const auto b = world_.AddPed(5, -3, 0, 0);
  const auto c = world_.AddPed(7, 0, 0, 1);
  // Peds a and b are both 3 away and c is 1 away, so c wins until it is excluded.
  EXPECT_EQ(FindNearestPed(nullptr, 0, 0, 0, 0, 10.f), c.address);
  const uint32_t noC[] = {c.address};
  EXPECT_EQ(FindNearestPed(noC, 1, 0, 0, 0, 10.f), a.address) << "tie: the lower slot";
  const uint32_t noAC[] = {c.address, a.address};
  EXPECT_EQ(FindNearestPed(noAC, 2, 0, 0, 0, 10.f), b.address);
  EXPECT_EQ(FindNearestPed(noC, 1, 0, 0, 0, 3.f), 0u) << "strictly inside the radius";
  // Peds a and b are still readable, yet the result is 0: a fault ends the search instead of
  // skipping one ped.
  world_.Memory().InjectFault(c.address + S::kMatrix, 4);
  EXPECT_EQ(FindNearestPed(nullptr, 0, 0, 0, 0, 10.f), 0u) << "a fault gives none";
}

TEST_F(Queries, LineOfSightAndLookedAtModel) {
  FakeOf<routines::kProcessLineOfSight> los{routines::kProcessLineOfSight};
  FakeOf<routines::kFindPlayerPed> player{routines::kFindPlayerPed};
  const auto ped = world_.AddPed(0, 1.f, 2.f, 3.f, 1.5707964f);
  const uint32_t car = world_.AddVehicle(0, 1.f, 50.f, 3.f, 0.f, 411);
  los.Does([&](const GameVector&, const GameVector&, GameHitRecord& hit, uint32_t* entity, uint8_t, uint8_t, uint8_t,
               uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) -> uint8_t {
    // Checked inside the fake because both outputs belong to the caller and have to be empty
    // before the game fills them in.
    EXPECT_EQ(hit, GameHitRecord{});
    EXPECT_EQ(*entity, 0u);
    *entity = car;
    return 1;
  });
  // The fake reports a hit, which means the line is blocked.
  EXPECT_FALSE(IsLineOfSightClear(ped.address, 10.f, 20.f, 30.f));
  const auto call = los.Calls()[0];
  // The line starts 0.6 above the ped's position and ends 0.5 above the target point.
  EXPECT_NEAR(std::get<0>(call).z, 3.6f, 1e-5);
  EXPECT_EQ(std::get<1>(call), (GameVector{10.f, 20.f, 30.5f}));
  EXPECT_EQ((std::make_tuple(std::get<4>(call), std::get<5>(call), std::get<6>(call), std::get<7>(call),
                             std::get<8>(call), std::get<9>(call), std::get<10>(call), std::get<11>(call))),
            std::make_tuple(1, 0, 0, 1, 0, 0, 0, 0));

  player.Returns(ped.address);
  EXPECT_EQ(GetLookedAtModelId(), 411);
  const auto look = los.Calls()[1];
  // A heading of a quarter turn faces +y, so the end point is 2 + 80 = 82.
  EXPECT_NEAR(std::get<1>(look).y, 82.f, 1e-3) << "80 m along the heading";
  EXPECT_NEAR(std::get<1>(look).z, 3.7f, 1e-5);
  EXPECT_EQ(std::get<0>(player.Calls()[0]), -1);
  player.Returns(0);
  EXPECT_EQ(GetLookedAtModelId(), -1);
}

TEST_F(Queries, ModelServicesCallTheGameAndCountFaults) {
  FakeOf<routines::kRequestModel> request{routines::kRequestModel};
  FakeOf<routines::kLoadAllRequestedModels> load{routines::kLoadAllRequestedModels};
  FakeOf<routines::kGetWeaponInfo> info{routines::kGetWeaponInfo};
  RequestModelGuarded(411);
  LoadRequestedModelsGuarded();
  EXPECT_EQ(request.Calls()[0], std::make_tuple(411, 26));
  EXPECT_EQ(load.Calls()[0], std::make_tuple(0));
  request.Does([](int32_t, int32_t) { throw std::runtime_error("fault"); });
  RequestModelGuarded(412);
  EXPECT_EQ(log_.Count("GTA: SEH fault in RequestModelGuarded (#1)"), 1u);

  world_.Memory().Object(0x01000000, 0x40).I32(0xC, 348);
  info.Does([](int32_t type, int32_t) { return type == 24 ? 0x01000000u : 0u; });
  // The model id is read at offset 0xC of the weapon record. Type 99 has no record, and the result
  // is then -1.
  EXPECT_EQ(GetWeaponModelId(24), 348);
  EXPECT_EQ(GetWeaponModelId(99), -1);
  EXPECT_EQ(std::get<1>(info.Calls()[0]), 0);
}

TEST_F(Queries, RestoreOnFootStateSetsCollisionAndStopsThePed) {
  FakeOf<routines::kPedRestoreOnFoot> restore{routines::kPedRestoreOnFoot};
  const auto ped = world_.AddPed(0, 0, 0, 0);
  auto& mem = world_.Memory();
  mem.PokeValue<float>(ped.address + S::kMoveSpeed, 3.f);
  mem.PokeValue<uint32_t>(ped.address + S::kPedStateWord, 50);
  PedRestoreOnFootState(ped.address);
  EXPECT_EQ(mem.PeekValue<uint32_t>(ped.address + S::kFlags) & 1u, 1u);
  // The fake does nothing by itself, so the state going from 50 to 1 and the cleared speed are the
  // function's own writes.
  EXPECT_EQ(mem.PeekValue<uint32_t>(ped.address + S::kPedStateWord), 1u);
  EXPECT_EQ(mem.PeekValue<float>(ped.address + S::kMoveSpeed), 0.f);
  EXPECT_EQ(std::get<0>(restore.Calls()[0]), ped.address);
  restore.Does([](uint32_t) { throw std::runtime_error("fault"); });
  PedRestoreOnFootState(ped.address);
  EXPECT_EQ(log_.Messages().back(), "[WRN]GTA: PedRestoreOnFootState faulted");
}

}  // namespace
