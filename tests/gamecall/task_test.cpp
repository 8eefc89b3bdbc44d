// Task allocation against the pool, the guarded SetTask and the gun-aim task.
#include "game/task_pool.h"

#include <gtest/gtest.h>

#include "gamecall_fixture.h"
#include "game/combat_orders.h"

namespace {

using namespace qv::gta;
using qv::test::SimWorld;
namespace S = qv::test::sim_game;

using AllocTask = qv::test::GameCallTest;

// Drops are judged against the half-open range from base up to base + count * 256. A null base or
// an implausible count (0 and 100000 here) switches the check off, and the game's result is passed
// through as it is.
TEST_F(AllocTask, ResultOutsideThePoolIsDroppedCountedAndTheFirstFiveLogged) {
  struct Case {
    const char* what;
    uint32_t result;
    uint32_t base;
    int32_t count;
    uint32_t expected;
  };
  const uint32_t base = SimWorld::kTaskPoolBase;
  // A pool slot is 256 bytes, so this is the first address behind the last slot. It is exclusive:
  // end - 1 is still accepted although it is no slot start, and end itself is dropped.
  const uint32_t end = base + SimWorld::kTaskPoolSlots * 256;
  const Case cases[] = {
      {"first slot", base, base, SimWorld::kTaskPoolSlots, base},
      {"last byte", end - 1, base, SimWorld::kTaskPoolSlots, end - 1},
      {"one past the pool", end, base, SimWorld::kTaskPoolSlots, 0},
      {"below the pool", base - 4, base, SimWorld::kTaskPoolSlots, 0},
      {"null result", 0, base, SimWorld::kTaskPoolSlots, 0},
      {"null base: unchecked", 0x1234, 0, SimWorld::kTaskPoolSlots, 0x1234},
      {"count 100000: unchecked", 0x1234, base, 100000, 0x1234},
      {"count 0: unchecked", 0x1234, base, 0, 0x1234},
  };
  for (const Case& c : cases) {
    world_.SetTaskPoolGlobals(c.base, c.count);
    taskNew_.Does([&](uint32_t) { return c.result; });
    EXPECT_EQ(AllocGameTask(0x28), c.expected) << c.what;
  }
  // Just the "one past" and "below" rows count. A null result also comes back as 0 but is a failed
  // allocation, not a stray pointer, so the counter must not move for it.
  EXPECT_EQ(TaskCounters::Instance().outOfPool.Count(), 2u);

  // The last table row left the count at 0, which disables the check. Without this reset end +
  // 0x100 would be returned unchanged and nothing would be counted.
  world_.SetTaskPoolGlobals(base, SimWorld::kTaskPoolSlots);
  taskNew_.Does([&](uint32_t) { return end + 0x100; });
  for (int i = 0; i < 6; ++i) EXPECT_EQ(AllocGameTask(0x60), 0u);
  // The counter goes on from the table: 2 earlier drops plus these 6 make 8. Counting has no cap,
  // unlike logging.
  EXPECT_EQ(TaskCounters::Instance().outOfPool.Count(), 8u);
  // The two table drops already used two of the five lines, so only the first three rounds of this
  // loop are logged.
  EXPECT_EQ(log_.Count("CTask alokace MIMO POOL"), 5u);
  char want[200];
  std::snprintf(want, sizeof want,
                "[ERR]GTA: !!! CTask alokace MIMO POOL - vraceno %p, pole %p, slotu %d, zadana velikost 0x28 - task "
                "zahozen",
                AsPtr(end), AsPtr(base), SimWorld::kTaskPoolSlots);
  // The oldest line belongs to the "one past the pool" row, hence the address end and the size
  // 0x28 instead of the loop's 0x60.
  EXPECT_EQ(log_.Messages()[0], want);
}

using SetTask = qv::test::GameCallTest;

// Four refusals, one per precondition: a slot past the last one (valid slots are 0 to 4), a null
// ped, a ped without a task manager to reach, and a null task. Each returns false and logs one
// warning.
TEST_F(SetTask, RefusalsLogAndNeverCallTheGame) {
  const auto ped = world_.AddPed(0, 0, 0, 0);
  const auto noBrain = world_.AddPed(1, 0, 0, 0);
  // The ped address stays valid and only its intelligence pointer is zeroed, so this refusal has
  // to come from following the pointer and not from the null-ped check.
  world_.Memory().PokeValue<uint32_t>(noBrain.address + S::kIntelligence, 0);
  const uint32_t task = world_.PoolTask(10);
  EXPECT_FALSE(SetTaskGuarded(ped.address, task, 5, "ApplyGoToPoint"));
  // A null caller name is allowed and must not reach the formatter as a null string; the second
  // log line shows "?" in its place.
  EXPECT_FALSE(SetTaskGuarded(0, task, 3, nullptr));
  EXPECT_FALSE(SetTaskGuarded(noBrain.address, task, 3, "x"));
  EXPECT_FALSE(SetTaskGuarded(ped.address, 0, 3, "x"));
  EXPECT_EQ(setTask_.CallCount(), 0u);
  char want[200];
  std::snprintf(want, sizeof want,
                "[WRN]GTA: ApplyGoToPoint - REFUSED SetTask(mgr=%p task=%p slot=5 ped=%p) - would have faulted the game",
                AsPtr(ped.taskManager), AsPtr(task), AsPtr(ped.address));
  ASSERT_EQ(log_.Messages().size(), 4u);
  EXPECT_EQ(log_.Messages()[0], want);
  EXPECT_NE(log_.Messages()[1].find("GTA: ? - REFUSED SetTask("), std::string::npos);
}

// The guard sweeps all five slots, not just the one being set. An entry stays only if it is
// aligned, lies in the pool and has a vtable below 0x873000; the address 0x873000 - 4 is kept,
// 0x873000 is not.
TEST_F(SetTask, ImplausibleSlotsAreClearedBeforeTheCall) {
  const auto ped = world_.AddPed(0, 0, 0, 0);
  auto& mem = world_.Memory();
  const uint32_t good = world_.PoolTask(1);
  const uint32_t edgeKept = world_.PoolTask(2, 0x873000 - 4);
  const uint32_t vtableOut = world_.PoolTask(3, 0x873000);
  const uint32_t slots[5] = {good, world_.PoolSlot(4) + 2 /* unaligned */, vtableOut,
                             SimWorld::kTaskPoolBase + SimWorld::kTaskPoolSlots * 256 /* outside */, edgeKept};
  for (int i = 0; i < 5; ++i) mem.PokeValue<uint32_t>(ped.taskManager + 4 * i, slots[i]);
  const uint32_t task = world_.PoolTask(20);
  EXPECT_TRUE(SetTaskGuarded(ped.address, task, 3, "ApplyGoToPoint"));
  // Slot 3 reads 0 even though the task was set there: the setter is a fake that records its
  // arguments and stores nothing, so what remains is the state the sweep left behind.
  const uint32_t want[5] = {good, 0, 0, 0, edgeKept};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mem.PeekValue<uint32_t>(ped.taskManager + 4 * i), want[i]) << "slot " << i;
  ASSERT_EQ(setTask_.CallCount(), 1u);
  EXPECT_EQ(setTask_.Calls()[0], std::make_tuple(ped.taskManager, task, 3, 1));
  char line[200];
  std::snprintf(line, sizeof line, "[ERR]GTA: ApplyGoToPoint - slot 1 obsahoval NEPLATNY task %p (ped=%p) - vynulovan pred SetTask",
                AsPtr(slots[1]), AsPtr(ped.address));
  // Slots are swept in ascending order and slot 0 is good, so the first line is about slot 1.
  EXPECT_EQ(log_.Messages()[0], line);
  // An untrusted pool leaves the slots alone.
  mem.PokeValue<uint32_t>(ped.taskManager + 4, 0x0BAD0001);
  // With base and count at 0 there are no bounds to judge a pointer by, so the sweep is skipped
  // while the set itself still goes through.
  world_.SetTaskPoolGlobals(0, 0);
  EXPECT_TRUE(SetTaskGuarded(ped.address, task, 2, "x"));
  EXPECT_EQ(mem.PeekValue<uint32_t>(ped.taskManager + 4), 0x0BAD0001u);
}

TEST_F(SetTask, ASlotWhoseTaskCannotBeReadIsCleared) {
  const auto ped = world_.AddPed(0, 0, 0, 0);
  auto& mem = world_.Memory();
  const uint32_t unreadable = world_.PoolTask(5);
  // The address is aligned and inside the pool, so it passes the checks on the pointer itself.
  // Only the read of its first four bytes, the vtable pointer, fails, and that failure must end in
  // a cleared slot and a normal return.
  mem.InjectFault(unreadable, 4);
  mem.PokeValue<uint32_t>(ped.taskManager, unreadable);
  EXPECT_TRUE(SetTaskGuarded(ped.address, world_.PoolTask(21), 3, "x"));
  EXPECT_EQ(mem.PeekValue<uint32_t>(ped.taskManager), 0u) << "a task whose vtable cannot be read is no task";
}

TEST_F(SetTask, OnlyTheFirstEightClearedSlotsAreLogged) {
  const auto ped = world_.AddPed(0, 0, 0, 0);
  for (int round = 0; round < 4; ++round) {
    // The slots must be refilled each round because the previous call zeroed them. Four rounds of
    // three give 12 clears; the eighth log line falls on the second slot of the third round.
    for (int i = 0; i < 3; ++i) world_.Memory().PokeValue<uint32_t>(ped.taskManager + 4 * i, 0x0BAD0000 + i);
    EXPECT_TRUE(SetTaskGuarded(ped.address, world_.PoolTask(30), 3, "x"));
  }
  EXPECT_EQ(TaskCounters::Instance().invalidSlots.Count(), 12u);
  EXPECT_EQ(log_.Count("NEPLATNY task"), 8u);
}

using GunAim = qv::test::GameCallTest;

TEST_F(GunAim, DeletesThePlausibleTaskItDisplacesAndDropsAnythingElse) {
  const auto ped = world_.AddPed(0, 0, 0, 0);
  auto& mem = world_.Memory();
  routines::TaskDeletingDtor dtor(S::kTaskDeletingDtor, "dtor");
  qv::test::FakeGameRoutine deleted(dtor);
  qv::test::FakeOf<routines::kGunAimCtor> ctor{routines::kGunAimCtor};
  qv::test::FakeOf<routines::kSetTaskSecondary> setSecondary{routines::kSetTaskSecondary};
  // The slot's content is sampled inside the setter, since a look after ApplyGunAimTask returns
  // could not tell whether the slot was emptied before or after the call.
  std::vector<uint32_t> slotAtSet;
  setSecondary.Does([&](uint32_t manager, uint32_t, int32_t) {
    slotAtSet.push_back(mem.PeekValue<uint32_t>(manager + S::kSecondarySlot0));
  });

  const uint32_t old = world_.PoolTask(40);
  mem.PokeValue<uint32_t>(ped.taskManager + S::kSecondarySlot0, old);
  ASSERT_TRUE(ApplyGunAimTask(ped.address, 1.f, 2.f, 3.f));
  ASSERT_EQ(deleted.CallCount(), 1u);
  EXPECT_EQ(deleted.Calls()[0], std::make_tuple(old, 1));
  ASSERT_EQ(ctor.CallCount(), 1u);
  // The new task's address is picked by the allocation, so it is taken from the constructor call
  // and then used to check that the same object is handed to the setter.
  const uint32_t task = std::get<0>(ctor.Calls()[0]);
  EXPECT_EQ(ctor.Calls()[0], std::make_tuple(task, 0u, GameVector{1.f, 2.f, 3.f}, 1, 0xFFFF, 1));
  EXPECT_EQ(setSecondary.Calls()[0], std::make_tuple(ped.taskManager, task, 0));
  EXPECT_EQ(slotAtSet[0], 0u) << "the slot is emptied before the setter runs";

  // A pointer that is not a plausible task is only dropped.
  for (uint32_t junk : {0x0BAD0000u, world_.PoolTask(41, 0x873000), world_.PoolSlot(42) + 1}) {
    // The second value sits in the pool but has a vtable at the excluded limit, the third is off
    // alignment by one. Running a destructor on such a pointer could crash the game, so the slot
    // is overwritten without a delete.
    mem.PokeValue<uint32_t>(ped.taskManager + S::kSecondarySlot0, junk);
    ASSERT_TRUE(ApplyGunAimTask(ped.address, 0, 0, 0));
  }
  // Still the one delete from the first half; the three junk values added none.
  EXPECT_EQ(deleted.CallCount(), 1u);
  EXPECT_FALSE(ApplyGunAimTask(0, 0, 0, 0));
}

}  // namespace
