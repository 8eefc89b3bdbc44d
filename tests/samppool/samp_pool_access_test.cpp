// Actors and vehicles, over every build's layout.
#include <gtest/gtest.h>

#include "samp_pool_fixture.h"

namespace qv::test {
namespace {

using namespace qv::network;

// Checks how SampPool turns actor and vehicle ids into game object addresses, and when it refuses
// to. The parameterised tests run once per version number: Start lays out that build's pools in
// simulated memory, the test plants or moves pointers there, and the answers and the captured log
// are compared with what was planted. Three further tests take no build: one on page protections,
// one with no DLL mapped, one on a pointer split across two pages. The last two bind their own
// memory and must set gPoolSettings themselves, because the scripted callbacks read through it.
class SampPoolAccess : public SampPoolFixture, public ::testing::TestWithParam<uint8_t> {};

TEST_P(SampPoolAccess, ActorIdsUpTo999AreFoundAnd1000IsRefused) {
  SampPool& pool = Start(GetParam());
  const uint32_t ped = sim_->AddPed();
  // The count is only a plausibility check and does not bound the ids: with a count of 3, actor
  // 999 is still found below.
  sim_->SetActorCount(3);
  sim_->SetActor(999, ped);
  sim_->SetActor(0, sim_->AddVehicle(400));  // a vehicle where a ped belongs
  EXPECT_EQ(pool.GetActorPed(999, true), ped);
  EXPECT_EQ(pool.GetActorPed(1000, true), 0u);
  EXPECT_EQ(pool.GetActorPed(0, true), 0u);
  EXPECT_EQ(log_.Count("[INF]SampPool: actor pool at pPools+0x"), 1u);
  EXPECT_EQ(log_.Count("[WRN]SampPool: actor=0 pool=0x"), 1u);
  // An id out of range is turned away without a log line, whereas the wrong object type in slot 0
  // earns a warning.
  EXPECT_EQ(log_.Count("actor=1000"), 0u);
  sim_->SetActorCount(1001);  // an implausible count: the pool is not trusted
  EXPECT_EQ(pool.GetActorPed(999, false), 0u);
}

TEST_P(SampPoolAccess, ActorPoolDiscoveryRunsOnlyWhenSwitchedOn) {
  SampPool& pool = Start(GetParam());
  const uint32_t ped = sim_->AddPed();
  sim_->SetActor(7, ped);
  // Picks a slot that differs from the build's own: 0x1C if the build uses 0x20, otherwise 0x20.
  // The row's offset then no longer leads to the actor pool.
  const uint32_t other = sim_->Layout().actorSlot == 0x20 ? 0x1C : 0x20;
  sim_->MoveActorPoolTo(other);
  EXPECT_EQ(pool.GetActorPed(7, false), 0u);
  settings_.actorScan = true;
  EXPECT_EQ(pool.GetActorPed(7, false), ped);
  EXPECT_EQ(pool.GetActorPed(7, true), ped);
  EXPECT_EQ(log_.Count("[WRN]SampPool: ACTOR-BASE DISCOVERY - actor pool is pPools+0x20"), other == 0x20 ? 1u : 0u);
  // Two lookups succeed after the switch is turned on, but the discovery is reported once.
  EXPECT_EQ(log_.Count("(discovered)="), 1u);
}

TEST_P(SampPoolAccess, VehicleIdsUpTo1999AreFoundAndBothArrayOffsetsWork) {
  SampPool& pool = Start(GetParam());
  const uint32_t a = sim_->AddVehicle(411);
  const uint32_t b = sim_->AddVehicle(522);
  sim_->SetVehicle(1999, a, 0x3718);
  EXPECT_EQ(pool.GetVehiclePtr(1999), a);
  // Planted after the first lookup has answered, so a correct result shows that the array is read
  // again and not remembered.
  sim_->SetVehicle(3, b, 0x3718);
  EXPECT_EQ(pool.GetVehiclePtr(3), b);
  EXPECT_EQ(pool.GetVehiclePtr(2000), 0u);
  sim_->SetVehicle(4, sim_->AddPed(), 0x3718);  // a ped in the vehicle array
  EXPECT_EQ(pool.GetVehiclePtr(4), 0u);
}

TEST_P(SampPoolAccess, VehiclePoolAtAnotherSlotIsDiscoveredAndLoggedOnce) {
  SampPool& pool = Start(GetParam());
  const uint32_t car = sim_->AddVehicle(560);
  sim_->SetVehicle(12, car);
  // As in the actor test, the new slot is never the build's own. Here no setting is switched on,
  // so vehicle discovery has to work by default.
  const uint32_t other = sim_->Layout().vehicleSlot == 0x20 ? 0x1C : 0x20;
  sim_->MoveVehiclePoolTo(other);
  EXPECT_EQ(pool.GetVehiclePtr(12), car);
  EXPECT_EQ(pool.GetVehiclePtr(12), car);
  // An empty id after a successful discovery is an ordinary miss. It must not start another
  // search, which would raise the log count below to 2.
  EXPECT_EQ(pool.GetVehiclePtr(13), 0u);
  EXPECT_EQ(log_.Count("[WRN]SampPool: VEH-BASE DISCOVERY - vehicle pool is pPools+0x"), 1u);
}

TEST_P(SampPoolAccess, SnapshotAndModelScanSeeLiveVehiclesOnly) {
  SampPool& pool = Start(GetParam());
  sim_->SetVehicle(1, sim_->AddVehicle(411));
  sim_->SetVehicle(1500, sim_->AddVehicle(600));
  sim_->SetVehicle(20, sim_->AddPed());      // wrong type
  sim_->SetVehicle(21, 0x00001234);          // below the scan's floor
  sim_->SetVehicle(22, sim_->Alloc(0x10));   // no vtable
  // The filler is non-zero so that a slot the snapshot failed to write stands out from one it
  // cleared.
  std::vector<uint32_t> out(kPoolVehicleSlots, 0xEEEEEEEE);
  EXPECT_EQ(pool.SnapshotVehicles(out.data()), 2);
  EXPECT_NE(out[1], 0u);
  EXPECT_NE(out[1500], 0u);
  // The OR is zero only if all four slots are zero; a single leftover 0xEEEEEEEE would fail it.
  EXPECT_EQ(out[20] | out[21] | out[22] | out[0], 0u);
  EXPECT_TRUE(pool.IsVehicleModelInUse(600));
  // The three bad entries planted above do not make the scan doubtful: a model that no live
  // vehicle has still gets a firm false.
  EXPECT_FALSE(pool.IsVehicleModelInUse(601));
}

TEST_P(SampPoolAccess, LookupsOutsideAFrameScopeReadThePoolsAfresh) {
  SampPool& pool = Start(GetParam());
  const uint32_t first = pool.GetPlayerPool();
  ASSERT_NE(first, 0u);
  {
    RegionScope frame;  // within one scope the pools are read once
    ASSERT_EQ(pool.GetPlayerPool(), first);
  }
  const uint32_t moved = sim_->Alloc(0x100);
  // Repoints the player slot in the pools block behind SampPool's back. With no scope open, the
  // next call has to follow the new pointer.
  mem_.PokeValue<uint32_t>(sim_->PoolsBlock() + sim_->Layout().playerSlot, moved);
  EXPECT_EQ(pool.GetPlayerPool(), moved);
  mem_.PokeValue<uint32_t>(sim_->NetGame() + sim_->Layout().pools, 0);  // the pools block is gone
  // A null hop gives 0 and not the last good address.
  EXPECT_EQ(pool.GetPlayerPool(), 0u);
}

// The page protections a read may rely on; guard and no-access pages never.
TEST(SampPoolReadable, GuardAndNoAccessPagesAreRefused) {
  const struct {
    uint32_t protect;
    bool readable;
  } rows[] = {
      {0x02, true},            // read-only
      {0x04, true},            // read-write
      {0x20, true},            // execute-read
      {0x104, false},          // read-write behind a guard page
      {0x01, false},           // no access
      {0x101, false},          // no access and guard
      {0x10, false},           // execute only
  };
  for (const auto& row : rows) {
    // The four bytes at 0x10010 lie well inside a committed region, so the protection value alone
    // decides each row. For 0x104 the guard bit 0x100 outweighs the read-write bit 0x04.
    const qv::platform::MemRegion region{0x10000, 0x11000, qv::platform::kMemCommit, row.protect};
    EXPECT_EQ(RegionAllowsRead(region, 0x10010, 4), row.readable) << std::hex << row.protect;
  }
}

// The version numbers are written out by hand, so a new build is covered only once its number is
// added here.
INSTANTIATE_TEST_SUITE_P(EveryBuild, SampPoolAccess, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           std::string name = SampPoolVersionName(info.param);
                           // googletest allows only letters, digits and underscores in these
                           // names, so 0.3.7-R3 becomes 0_3_7_R3.
                           for (char& c : name)
                             if (c == '.' || c == '-') c = '_';
                           return name;
                         });

TEST(SampPoolNoDll, EveryAccessorAnswersEmptyWithoutABuild) {
  SimMemory mem;
  ScopedMemBinding binding(mem);
  PoolSettings settings;
  // With the fallback off no offsets are assumed, which is what makes Init fail below.
  settings.fallback = "off";
  gPoolSettings = &settings;
  SampPool pool(ScriptedPoolDeps());
  EXPECT_FALSE(pool.Init(0x10000000, 0x300000));  // nothing mapped there
  // Filled with 1 so that the zero checked later proves the snapshot clears the buffer even when
  // it has no pools to read.
  std::vector<uint32_t> out(kPoolVehicleSlots, 1);
  EXPECT_EQ(pool.GetActorPed(1, true), 0u);
  EXPECT_EQ(pool.GetVehiclePtr(1), 0u);
  // When nothing can be read the answer is "in use", so a caller never takes a model for free on
  // missing evidence.
  EXPECT_TRUE(pool.IsVehicleModelInUse(411));
  EXPECT_EQ(pool.SnapshotVehicles(out.data()), 0);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(pool.GetPlayerPool(), 0u);
  EXPECT_EQ(pool.GetLocalPlayerId(), -1);
  EXPECT_EQ(pool.GetLocalPlayerName(), "");
  EXPECT_EQ(pool.FindPlayerIdByPed(0x1000), -1);
  EXPECT_EQ(mem.FaultCount(), 0u);
  gPoolSettings = nullptr;
}

// A hop whose read would run from a readable page into an unreadable one is
// refused by the region test, before any read is tried.
TEST(SampPoolStraddle, AHopCrossingIntoAnUnreadablePageGivesNullWithoutARefusedRead) {
  SimMemory mem;
  ScopedMemBinding binding(mem);
  PoolSettings settings;
  gPoolSettings = &settings;
  SimSampPools sim(mem, SimPoolLayoutOf(kPoolR5));
  SampPool pool(ScriptedPoolDeps());
  ASSERT_TRUE(pool.Init(SimSampPools::kSampBase, SimSampPools::kSampSize));
  const uint32_t ped = sim.AddPed();
  sim.SetActor(1, ped);
  // Proves the chain works before it is broken, so the later 0 can only come from the moved
  // net-game pointer.
  ASSERT_EQ(pool.GetActorPed(1, false), ped);
  // A second net-game object whose pools pointer starts 2 bytes before an unreadable page.
  const uint32_t page = sim.Alloc(0x2000);
  mem.Protect(page + 0x1000, 0x1000, SimMemory::kNone);
  // With pools at 0x3DE the object starts at page + 0xC20 and its pointer at page + 0xFFE: two
  // bytes are readable and two fall in the protected page.
  const uint32_t edgeNetGame = page + 0x1000 - 2 - sim.Layout().pools;
  mem.PokeValue(SimSampPools::kSampBase + sim.Layout().sampInfo, edgeNetGame);
  const uint64_t faultsBefore = mem.FaultCount();
  EXPECT_EQ(pool.GetActorPed(1, false), 0u);
  EXPECT_EQ(mem.FaultCount(), faultsBefore);
  gPoolSettings = nullptr;
}

}  // namespace
}  // namespace qv::test
