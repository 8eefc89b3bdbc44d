// Guarded ped routines: queries, repairs, blips and the seat detach.
#include "world/actors/ped_routines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "world/actors/ped_blips.h"
#include "game/game_routines.h"
#include "support/fake_game_calls.h"
#include "support/sim_world.h"

namespace {

using namespace qv::gta;
using qv::test::FakeGameRoutine;
namespace R = qv::gta::routines;
namespace S = qv::test::sim_game;

// Takes the fake's signature from the routine constant itself, so the recorded argument tuples
// match that routine. The constant is still passed to the constructor to say which routine is
// replaced.
template <const auto& Routine>
using FakeOf = FakeGameRoutine<std::remove_cvref_t<decltype(Routine)>>;

class PedRoutines : public ::testing::Test {
 protected:
  // Declared first because mem_ and ped_ are initialised from it. The ped's heading of 0.5 is used
  // again in the on-foot rotation check.
  qv::test::SimWorld world_;
  qv::test::SimMemory& mem_ = world_.Memory();
  qv::test::SimPed ped_ = world_.AddPed(0, 1.f, 2.f, 3.f, 0.5f);
};

TEST_F(PedRoutines, TaskAndStateQueriesWithTheirFallbacks) {
  EXPECT_FALSE(HasEarlyPrimaryTask(ped_.address));
  // Task slots are 4 bytes wide, so offset 12 is slot 3 and offset 8, written further down, is
  // slot 2. GetPrimaryTask returns the slot 3 task although it is not an early one.
  mem_.PokeValue<uint32_t>(ped_.taskManager + 12, 0x03000100);
  EXPECT_FALSE(HasEarlyPrimaryTask(ped_.address)) << "slot 3 is not early";
  EXPECT_EQ(GetPrimaryTask(ped_.address), 0x03000100u);
  mem_.PokeValue<uint32_t>(ped_.taskManager + 8, 0x03000200);
  EXPECT_TRUE(HasEarlyPrimaryTask(ped_.address));
  // This address is the task at 0x03000100 plus 8, the word ReadTaskWord8 reads.
  mem_.PokeValue<uint32_t>(0x03000108, 0x77);
  EXPECT_EQ(ReadTaskWord8(0x03000100), 0x77u);
  EXPECT_EQ(ReadTaskWord8(0), 0u);

  // Only 54 to 56 count as dying; 53 and 57 check the edges.
  for (uint32_t state : {53u, 54u, 55u, 56u, 57u}) {
    mem_.PokeValue<uint32_t>(ped_.address + S::kPedStateWord, state);
    EXPECT_EQ(IsPedDying(ped_.address), state >= 54 && state <= 56) << state;
  }
  mem_.PokeValue<uint8_t>(ped_.address + S::kCreatedBy, 3);
  EXPECT_EQ(GetPedCreatedBy(ped_.address), 3);

  FakeOf<R::kSetTask> setTask{R::kSetTask};
  ClearPrimarySlot0(ped_.address);
  EXPECT_EQ(setTask.Calls()[0], std::make_tuple(ped_.taskManager, 0u, 0, 0));
  // With the ped's intelligence pointer unreadable, the queries fall back to false and 0, and the
  // clear gives up before the game call, so the count stays at 1.
  mem_.InjectFault(ped_.address + S::kIntelligence, 4);
  EXPECT_FALSE(HasEarlyPrimaryTask(ped_.address));
  EXPECT_EQ(GetPrimaryTask(ped_.address), 0u);
  ClearPrimarySlot0(ped_.address);
  EXPECT_EQ(setTask.CallCount(), 1u);
  EXPECT_FALSE(IsPedDying(0));
  EXPECT_EQ(GetPedCreatedBy(0), 0);
}

TEST_F(PedRoutines, RestoreOnFootSetsMoveStateAndRotation) {
  FakeOf<R::kPedRestartLocomotion> restart{R::kPedRestartLocomotion};
  FakeOf<R::kPedClearWeaponHold> a{R::kPedClearWeaponHold};
  FakeOf<R::kPedClearVehicleAnim> b{R::kPedClearVehicleAnim};
  FakeOf<R::kPedRestoreOnFoot> c{R::kPedRestoreOnFoot};
  FakeOf<R::kPedRefreshOnFoot> d{R::kPedRefreshOnFoot};
  struct Case {
    int32_t move;
    uint32_t current;
    uint32_t expected;
  };
  // Each case is the requested state, the current one and the result. A requested moving state is
  // written as it is (4, 7). Otherwise a ped that is already moving keeps its state (0 with 5
  // gives 5), and one that is not gets 6 (0 with 2, 3 with 0).
  for (Case k : {Case{4, 1, 4}, {7, 6, 7}, {0, 2, 6}, {0, 5, 5}, {3, 0, 6}}) {
    mem_.PokeValue<uint32_t>(ped_.address + S::kMoveStateWord, k.current);
    ASSERT_TRUE(RestorePedOnFoot(ped_.address, k.move));
    EXPECT_EQ(mem_.PeekValue<uint32_t>(ped_.address + S::kMoveStateWord), k.expected) << k.move << " " << k.current;
  }
  EXPECT_EQ(mem_.PeekValue<int32_t>(ped_.address + S::kRestoreWord), -1);
  // The stored rotation is the heading minus a quarter turn: 0.5 - 1.5708 is about -1.0708.
  EXPECT_NEAR(mem_.PeekValue<float>(ped_.address + S::kRotation), 0.5f - 1.5707963f, 1e-5);
  EXPECT_EQ(d.CallCount(), 5u);
  EXPECT_EQ(restart.CallCount(), 5u);
  // Dying, locked or attached: no locomotion reset.
  mem_.PokeValue<uint32_t>(ped_.address + S::kPedStateWord, 55);
  RestorePedOnFoot(ped_.address, 4);
  mem_.PokeValue<uint32_t>(ped_.address + S::kPedStateWord, 1);
  mem_.PokeValue<uint32_t>(ped_.address + S::kPedFlagsWord, 1u << 26);
  RestorePedOnFoot(ped_.address, 4);
  mem_.PokeValue<uint32_t>(ped_.address + S::kPedFlagsWord, 0);
  mem_.PokeValue<uint32_t>(ped_.address + S::kAttached, 0x06000000);
  RestorePedOnFoot(ped_.address, 4);
  EXPECT_EQ(restart.CallCount(), 5u);
  // The throw plays the part of a failed game access, which the routine has to turn into false.
  // The ped is still attached here, so this game call is made even when the locomotion reset is
  // skipped.
  c.Does([](uint32_t) { throw std::runtime_error("fault"); });
  EXPECT_FALSE(RestorePedOnFoot(ped_.address, 4));
}

TEST_F(PedRoutines, SteepSlopeLockIsClearedOnlyWhenArmedOrSteep) {
  FakeOf<R::kSurfaceIsSteep> steep{R::kSurfaceIsSteep};
  // The surface test answers steep from here on, so the first false below can only come from the
  // zero slope.
  steep.Returns(1);
  EXPECT_FALSE(ClearSteepSlopeLock(ped_.address)) << "(0, 0) stays even on a steep surface";
  mem_.PokeValue<float>(ped_.address + S::kSlope, 0.3f);
  EXPECT_TRUE(ClearSteepSlopeLock(ped_.address));
  EXPECT_EQ(mem_.PeekValue<float>(ped_.address + S::kSlope), 0.f);
  EXPECT_EQ(std::get<0>(steep.Calls()[0]), S::kSurfaceTable);
  // With the surface no longer steep, a slope of -0.2 alone is not enough to clear the lock.
  steep.Returns(0);
  mem_.PokeValue<float>(ped_.address + S::kSlope + 4, -0.2f);
  EXPECT_FALSE(ClearSteepSlopeLock(ped_.address));
  // Written as raw bits so the z speed matches exactly. This value clears the lock although the
  // surface is not steep.
  mem_.PokeValue<uint32_t>(ped_.address + S::kMoveSpeed + 8, 0xBA83126F);
  EXPECT_TRUE(ClearSteepSlopeLock(ped_.address));
  EXPECT_EQ(mem_.PeekValue<float>(ped_.address + S::kSlope + 4), 0.f);
}

TEST_F(PedRoutines, UnfreezeAndRootMotionRepairs) {
  FakeOf<R::kWorldRemove> remove{R::kWorldRemove};
  FakeOf<R::kWorldAdd> add{R::kWorldAdd};
  // Nothing is frozen yet, so no world call may happen; the counts of 1 below belong to the second
  // call alone.
  EXPECT_FALSE(UnfreezePed(ped_.address));
  // Bits 0x2000 and 0x20 have to go while the unrelated bit 0x1 survives. The ped is also taken
  // out of the world and added again, once each.
  mem_.PokeValue<uint32_t>(ped_.address + S::kPhysFlags, 0x2020 | 0x1);
  mem_.PokeValue<uint32_t>(ped_.address + S::kFlags, 1u << 18);
  EXPECT_TRUE(UnfreezePed(ped_.address));
  EXPECT_EQ(mem_.PeekValue<uint32_t>(ped_.address + S::kPhysFlags), 0x1u);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(ped_.address + S::kFlags), 0u);
  EXPECT_EQ(remove.CallCount(), 1u);
  EXPECT_EQ(add.CallCount(), 1u);

  EXPECT_FALSE(RepairRootMotion(ped_.address)) << "no clump";
  // Builds the chain the repair follows: ped to clump, clump to animation data at 0x20, and from
  // there a pointer at 0xC and the flags at 0x10. The repair points 0xC at the ped's own root
  // motion and changes the flags from 0x04 to 0x08.
  const uint32_t clump = 0x01200000, animData = 0x01210000, flagsAt = 0x01220000;
  mem_.Object(clump, 0x40).U8(0, 2).Ptr(0x20, animData);
  mem_.Object(animData, 0x20).Ptr(0xC, 0x01230000).Ptr(0x10, flagsAt);
  mem_.Object(flagsAt, 4).U8(0, 0x04);
  // The clump offset is read from a game variable, so it has to equal the 0x20 at which the
  // pointer was placed above.
  mem_.PokeValue<uint32_t>(S::kClumpAnimOffsetVar, 0x20);
  mem_.PokeValue<uint32_t>(ped_.address + S::kRwObject, clump);
  EXPECT_TRUE(RepairRootMotion(ped_.address));
  EXPECT_EQ(mem_.PeekValue<uint32_t>(animData + 0xC), ped_.address + S::kRootMotion);
  EXPECT_EQ(mem_.PeekValue<uint8_t>(flagsAt), 0x08);
  EXPECT_FALSE(RepairRootMotion(ped_.address)) << "nothing left to repair";
}

TEST_F(PedRoutines, BlipsMapPaletteColoursAndSkipUnsetParts) {
  FakeOf<R::kGetPedRef> ref{R::kGetPedRef};
  FakeOf<R::kBlipForEntity> create{R::kBlipForEntity};
  FakeOf<R::kBlipColour> colour{R::kBlipColour};
  FakeOf<R::kBlipSprite> sprite{R::kBlipSprite};
  FakeOf<R::kBlipDisplay> display{R::kBlipDisplay};
  FakeOf<R::kBlipRemove> remove{R::kBlipRemove};
  ref.Returns(77);
  create.Returns(12);
  // Colour 5 reaches the game as 0x01010105, while 9 further down passes unchanged. A sprite or
  // display of 0 means not set and makes no call.
  EXPECT_EQ(CreateActorBlip(ped_.address, 5, 0, 0), 12);
  EXPECT_EQ(create.Calls()[0], std::make_tuple(2, 77, 0x01010105u, 2));
  EXPECT_EQ(colour.Calls()[0], std::make_tuple(12, 0x01010105u));
  EXPECT_EQ(sprite.CallCount(), 0u);
  EXPECT_EQ(display.CallCount(), 0u);
  EXPECT_EQ(CreateActorBlip(ped_.address, 9, 58, 3), 12);
  EXPECT_EQ(std::get<2>(create.Calls()[1]), 9u);
  EXPECT_EQ(sprite.Calls()[0], std::make_tuple(12, 58));
  EXPECT_EQ(display.Calls()[0], std::make_tuple(12, 3));
  // A refused blip still costs one create call, the third. With a ped handle of 0 create is not
  // reached at all, so its count stays at 3.
  create.Returns(-1);
  EXPECT_EQ(CreateActorBlip(ped_.address, 1, 5, 3), -1);
  EXPECT_EQ(colour.CallCount(), 2u) << "no follow-up calls for a refused blip";
  ref.Returns(0);
  EXPECT_EQ(CreateActorBlip(ped_.address, 1, 5, 3), -1);
  EXPECT_EQ(create.CallCount(), 3u);
  // A blip of -1 is ignored, and so is a display of 0 on a real blip; of these four calls only
  // RemoveBlip(4) reaches the game.
  SetBlipColour(-1, 3);
  SetBlipDisplay(4, 0);
  RemoveBlip(-1);
  RemoveBlip(4);
  EXPECT_EQ(colour.CallCount(), 2u);
  EXPECT_EQ(display.CallCount(), 1u);
  EXPECT_EQ(remove.Calls(), (std::vector<std::tuple<int32_t>>{{4}}));
  SetBlipColour(4, 0xFFFFFFFF);
  EXPECT_EQ(colour.Calls()[2], std::make_tuple(4, 0xFFFFFFFFu));
}

TEST_F(PedRoutines, DetachEmptiesTheSeatAndFlushesTasks) {
  FakeOf<R::kFlushTasks> flush{R::kFlushTasks};
  const uint32_t car = world_.AddVehicle(0, 0, 0, 0);
  // Seat 8 is the eighth passenger entry, index 7, which is why the check below looks 28 bytes
  // into the passenger array.
  world_.Seat(car, ped_.address, 8);
  mem_.PokeValue<uint32_t>(car + S::kDriver, ped_.address);  // a stale driver slot as well
  DetachPedFromVehicle(ped_.address, car);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(car + S::kDriver), 0u);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(car + S::kPassengers + 28), 0u);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(ped_.address + S::kPedVehicle), 0u);
  // Only the lowest bit is tested; the other bits of this byte are left out of the check.
  EXPECT_EQ(mem_.PeekValue<uint8_t>(ped_.address + S::kPedInVeh) & 1, 0);
  EXPECT_EQ(flush.Calls()[0], std::make_tuple(ped_.taskManager));
}

}  // namespace
