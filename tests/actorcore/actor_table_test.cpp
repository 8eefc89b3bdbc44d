// The actor table, the plug-in's ped list and the route slots.
#include "world/actors/actor_table.h"

#include <gtest/gtest.h>

#include "world/actors/drive_path_slot.h"
#include "world/actors/plugin_ped_list.h"

namespace {

using namespace qv::gta;

// Many defaults are not 0, so a table that was merely zero-filled would fail here; the field
// initialisers must have run.
void ExpectDefaults(const ActorState& r) {
  EXPECT_EQ(r.inUse, 0);
  EXPECT_EQ(r.id, 0xFFFF);
  EXPECT_EQ(r.health, 100.0f);
  EXPECT_EQ(r.blip, -1);
  EXPECT_EQ(r.authority, ActorAuthority::kSelf);
  EXPECT_EQ(r.routeSlot, -1);
  EXPECT_EQ(r.lastClip, -1);
  EXPECT_EQ(r.patrolSpeed, 1.5f);
  EXPECT_EQ(r.patrolStep, 1);
  EXPECT_EQ(r.syncForward[0], 1.f);
  EXPECT_EQ(r.syncForward[1], 0.f);
  EXPECT_EQ(r.syncUp[2], 1.f);
  EXPECT_EQ(r.vehicleId, 0xFFFF);
  EXPECT_EQ(r.exitVehicleId, 0xFFFF);
  EXPECT_EQ(r.targetPlayerId, 0xFFFF);
  EXPECT_EQ(r.targetKind, TargetKind::kUnspecified);
  EXPECT_EQ(r.lastOrderTarget, 0xFFFF);
  EXPECT_EQ(r.markerColour, 0xFF0000FFu);
  EXPECT_EQ(r.markerDisplay, 3u);
  EXPECT_EQ(r.lastArmedWeapon, -1);
  EXPECT_EQ(r.lastArmedModel, -1);
  EXPECT_EQ(r.lastOrderWeapon, -1);
  EXPECT_EQ(r.ped, 0u);
  EXPECT_EQ(r.type, ActorType::kOnFoot);
}

// The manager and its table are shared by the whole process, so this has to run before the next
// test, which takes records 7 and 1000 and does not give them back.
TEST(ActorTable, FirstUseAllocatesEveryRecordWithItsDefaults) {
  ActorManager& m = ActorManager::Instance();
  ActorState* table = GetActorTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(m.table, table);
  EXPECT_EQ(GetActorTable(), table) << "allocated once";
  // A sample of the table: records 0, 250, 500 and so on.
  for (uint32_t i = 0; i < kActorTableSize; i += 250) ExpectDefaults(table[i]);
  ExpectDefaults(table[1000]);
}

TEST(ActorTable, GetOrCreateTakesAFreeRecordOnceAndResetsIt) {
  ActorManager& m = ActorManager::Instance();
  // Counts are compared with this starting value because the manager is shared and may already
  // hold actors.
  const uint32_t before = m.activeCount;
  ActorState* table = GetActorTable();
  table[7].health = 3.f;  // a stale value from an earlier life
  ActorState& a = GetOrCreateActor(7);
  EXPECT_EQ(&a, &table[7]);
  EXPECT_EQ(a.inUse, 1);
  EXPECT_EQ(a.id, 7);
  EXPECT_EQ(a.health, 100.f);
  EXPECT_EQ(m.activeCount, before + 1);
  // 40 differs from the default of 100, so a second reset of the record would show.
  a.health = 40.f;
  ActorState& again = GetOrCreateActor(7);
  EXPECT_EQ(&again, &a);
  EXPECT_EQ(again.health, 40.f) << "a record in use is returned unchanged";
  EXPECT_EQ(m.activeCount, before + 1);
  GetOrCreateActor(1000);
  EXPECT_EQ(m.activeCount, before + 2);
}

TEST(ActorState, ShootDecisionTexts) {
  EXPECT_STREQ(ShootDecisionText(ShootDecision::kNoValidTarget), "NO_VALID_TARGET(event-fallback)");
  EXPECT_STREQ(ShootDecisionText(ShootDecision::kTargetInVehicle), "TARGET_IN_VEHICLE(shoot-at-pos)");
  EXPECT_STREQ(ShootDecisionText(ShootDecision::kApplyArmedTask), "APPLY_ARMED_TASK");
}

TEST(PluginPedListTest, AddsOnceHoldsAtMost256AndRemovesBySwappingTheLastIn) {
  PluginPedList list;
  EXPECT_TRUE(list.Add(0x100));
  EXPECT_FALSE(list.Add(0x100));
  EXPECT_TRUE(list.Add(0x200));
  EXPECT_TRUE(list.Add(0x300));
  EXPECT_TRUE(list.Add(0x400));
  // Removing index 1 of four tells a swap from a shift: the swap gives 0x100, 0x400, 0x300, while
  // a shift would put 0x300 at index 1.
  EXPECT_TRUE(list.Remove(0x200));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.At(0), 0x100u);
  EXPECT_EQ(list.At(1), 0x400u) << "the last entry moved into the gap";
  EXPECT_EQ(list.At(2), 0x300u);
  EXPECT_FALSE(list.Remove(0x200));
  // 0x300 is now the last entry, so this removal has no other entry to move into its place.
  EXPECT_TRUE(list.Remove(0x300));
  EXPECT_EQ(list.Count(), 2);

  PluginPedList full;
  // The entries run from 4 to 1024 and are all different. 0x9999 is not among them, so its refusal
  // below comes from the full list and not from the duplicate check.
  for (uint32_t i = 1; i <= 256; ++i) ASSERT_TRUE(full.Add(i * 4));
  EXPECT_FALSE(full.Add(0x9999)) << "a 257th ped is not listed";
  EXPECT_FALSE(full.Contains(0x9999));
  EXPECT_EQ(full.Count(), 256);
}

TEST(DrivePathSlots, EightSlotsWithTheirDefaults) {
  DrivePathSlot* slots = DrivePathSlots();
  for (int i = 0; i < kDrivePathSlotCount; ++i) {
    EXPECT_EQ(slots[i].inUse, 0);
    // Both ids start at 0xFFFF rather than 0, as in the actor records, so a free slot does not
    // look bound to id 0.
    EXPECT_EQ(slots[i].actorId, 0xFFFF);
    EXPECT_EQ(slots[i].vehicleId, 0xFFFF);
    EXPECT_EQ(slots[i].curve.pointCount, 0);
    EXPECT_EQ(slots[i].savedVehicle, 0u);
  }
}

}  // namespace
