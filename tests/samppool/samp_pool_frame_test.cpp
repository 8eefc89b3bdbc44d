// One frame's pool lookups across several stages share the frame's region
// answers: a region query per region, not per lookup or per stage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/frame/frame_dispatch.h"
#include "platform/guard_count.h"
#include "platform/object_copy.h"
#include "platform/region_scope.h"
#include "samp/pools/samp_pool.h"
#include "support/fake_os.h"
#include "support/flat_memory.h"
#include "support/sim_memory.h"

namespace qv::test {
namespace {

using qv::network::SampPool;

constexpr uint32_t kSamp = 0x10000000;
constexpr uint32_t kHeap = 0x02000000;
constexpr uint32_t kEntityVtable = 0x0086C000;
constexpr uint16_t kPlayers = 50;
constexpr uint16_t kVehicles = 40;

// SimMemory with FlatMemory's layout calls, for the fault cases.
struct SimFlat : SimMemory {
  void AddRange(uint32_t base, uint32_t size) { Map(base, size); }
  template <class T>
  void Put(uint32_t addr, const T& v) {
    PokeValue(addr, v);
  }
};

// R5's layout over two flat ranges: the DLL image and one heap.
template <class Memory>
struct PoolWorldOver {
  Memory mem;
  std::vector<uint32_t> vehicles;
  uint32_t next = kHeap;
  std::vector<uint32_t> peds;
  std::vector<uint32_t> wrappers;
  uint32_t playerPool = 0;
  uint32_t Alloc(uint32_t n) {
    const uint32_t at = next;
    next += (n + 15) & ~15u;
    return at;
  }
  uint32_t Entity(uint8_t type) {
    const uint32_t e = Alloc(0x40);
    mem.Put(e, kEntityVtable);
    mem.template Put<uint8_t>(e + 0x36, type);
    return e;
  }
  PoolWorldOver() {
    mem.AddRange(kSamp, 0x300000);
    mem.AddRange(kHeap, 0x100000);
    static const uint8_t kSig[] = {0xC0, 0x74, 0x06, 0x88, 0x9E, 0x34, 0x02, 0x00, 0x00, 0x88, 0x9E, 0x32, 0x02, 0x00,
                                   0x00, 0x88, 0x9E, 0x33, 0x02, 0x00, 0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10};
    mem.Write(kSamp + 0xBABE, kSig, sizeof(kSig));
    const uint32_t netGame = Alloc(0x400), pools = Alloc(0x40), vehiclePool = Alloc(0x7000);
    playerPool = Alloc(0x4000);
    mem.Put(kSamp + 0x26EB94, netGame);
    mem.Put(netGame + 0x3DE, pools);
    mem.Put(pools + 0x0, vehiclePool);
    mem.Put(pools + 0x4, playerPool);
    for (uint32_t id = 0; id < kVehicles; ++id) {
      vehicles.push_back(Entity(2));
      mem.Put(vehiclePool + 0x4FB4 + 4 * id, vehicles.back());
    }
    for (uint32_t id = 0; id < kPlayers; ++id) {
      const uint32_t remote = Alloc(0x20), sampPed = Alloc(0x200), wrapper = Alloc(0x2B0);
      peds.push_back(Entity(3));
      wrappers.push_back(wrapper);
      mem.Put(remote + 0x10, sampPed);
      mem.Put(sampPed + 0x1DD, wrapper);
      mem.Put(wrapper + 0x2A4, peds.back());
      mem.Put(playerPool + 0x1F8A + 4 * id, remote);
      mem.template Put<uint32_t>(playerPool + 0x2A + 4 * id, 1);
    }
  }
};

using PoolWorld = PoolWorldOver<FlatMemory>;

SampPool MakePool() {
  return SampPool(SampPool::Deps{[] { return std::string("R5"); }, [] { return false; },
                                 [](int, uint32_t, std::string*) { return false; }});
}

SampPool* gPool = nullptr;
int gFound = 0;

void SnapshotStage(void*) {
  std::vector<uint32_t> vehicles(qv::network::kPoolVehicleSlots);
  gFound += gPool->SnapshotVehicles(vehicles.data());
}
void PlayersStage(void*) {
  for (uint16_t id = 0; id < kPlayers; ++id) gFound += gPool->GetRemotePlayerPed(id) != 0 ? 1 : 0;
}
void VehicleStage(void*) {
  for (uint16_t id = 0; id < kVehicles; ++id) gFound += gPool->GetVehiclePtr(id) != 0 ? 1 : 0;
}
bool Unguarded(core::StageFn fn, void* arg) {
  fn(arg);
  return true;
}

constexpr core::FrameStage kPoolStages[] = {
    {1, "snapshot", "Snapshot", nullptr, true, &SnapshotStage},
    {2, "players", "Players", nullptr, true, &PlayersStage},
    {3, "vehicles", "Vehicles", nullptr, true, &VehicleStage},
};

TEST(SampPoolFrame, EveryLookupOfAFrameSharesOneRegionScope) {
  PoolWorld world;
  ScopedMemBinding binding(world.mem);
  FakeOs os;
  platform::ScopedOsBinding osBinding(os);
  SampPool pool = MakePool();
  ASSERT_TRUE(pool.Init(kSamp, 0x300000));
  gPool = &pool;
  core::FrameStats stats;
  core::FrameDispatch dispatch({kPoolStages, &Unguarded, &stats});
  for (int frame = 0; frame < 3; ++frame) {
    gFound = 0;
    world.mem.ResetCounts();
    dispatch.RunFrame(nullptr);
    EXPECT_EQ(gFound, kVehicles + kPlayers + kVehicles);
    EXPECT_LE(world.mem.Queries(), 2u) << "frame " << frame;  // the image and the heap, once each
  }
  // Outside a frame each lookup answers on its own.
  world.mem.ResetCounts();
  EXPECT_EQ(pool.GetRemotePlayerPed(3), world.peds[3]);
  EXPECT_EQ(pool.GetRemotePlayerPed(4), world.peds[4]);
  EXPECT_GE(world.mem.Queries(), 4u);
}

#if !defined(_WIN32)
// A frame's snapshot reads each game object once: a vehicle's head in one
// copy, one hop per object of a player's chain, the player pool's arrays once
// for the frame. Each read is a guard in the shipped build.
TEST(SampPoolFrame, ASnapshotFrameGuardsEachObjectItTouchesOnce) {
  PoolWorld world;
  ScopedMemBinding binding(world.mem);
  SampPool pool = MakePool();
  ASSERT_TRUE(pool.Init(kSamp, 0x300000));
  std::vector<uint32_t> vehicles(qv::network::kPoolVehicleSlots);
  for (int frame = 0; frame < 3; ++frame) {
    platform::RegionScope scope;  // as the frame dispatcher opens it
    world.mem.ResetCounts();
    const uint64_t guards0 = platform::GuardsEntered();
    EXPECT_EQ(pool.SnapshotVehicles(vehicles.data()), kVehicles);
    for (uint16_t id = 0; id < kPlayers; ++id) EXPECT_EQ(pool.GetRemotePlayerPed(id), world.peds[id]) << id;
    const uint64_t guards = world.mem.Accesses() + (platform::GuardsEntered() - guards0);
    // The DLL's net-game word, the net game, the pools block, both pools; each
    // vehicle; each player's remote, SA:MP ped, wrapper and game ped.
    const uint64_t objects = 5u + kVehicles + 4u * kPlayers;
    if (frame > 0) {  // the first frame also learns where the vehicle array is
      EXPECT_LE(guards * 10, objects * 11) << "frame " << frame << ": " << guards << " guards for " << objects
                                           << " objects";
    }
    EXPECT_LE(world.mem.Queries(), 2u) << "frame " << frame;
    // Batched: the arrays, one batch of vehicle heads, one per hop of the
    // players' chains, whatever the number of objects.
    if (frame > 0) {
      EXPECT_LE(guards, 12u) << "frame " << frame;
    }
  }
}
#endif

// A fault inside a frame's batch loses only the object that faulted: the
// batch is read again one object at a time.
TEST(SampPoolFrame, AFaultInOneObjectOfABatchLosesOnlyThatObject) {
  PoolWorldOver<SimFlat> world;
  ScopedMemBinding binding(world.mem);
  SampPool pool = MakePool();
  ASSERT_TRUE(pool.Init(kSamp, 0x300000));
  constexpr uint16_t kBadPlayer = 7, kBadVehicle = 3;
  world.mem.InjectFault(world.wrappers[kBadPlayer] + 0x2A4, 4);  // the last hop of one chain
  world.mem.InjectFault(world.vehicles[kBadVehicle] + 0x36, 1);  // one vehicle's type byte
  std::vector<uint32_t> vehicles(qv::network::kPoolVehicleSlots);
  for (int frame = 0; frame < 2; ++frame) {
    platform::RegionScope scope;
    EXPECT_EQ(pool.SnapshotVehicles(vehicles.data()), kVehicles - 1);
    for (uint16_t id = 0; id < kVehicles; ++id)
      EXPECT_EQ(vehicles[id], id == kBadVehicle ? 0u : world.vehicles[id]) << "vehicle " << id;
    for (uint16_t id = 0; id < kPlayers; ++id)
      EXPECT_EQ(pool.GetRemotePlayerPed(id), id == kBadPlayer ? 0u : world.peds[id]) << "player " << id;
    EXPECT_EQ(pool.FindPlayerIdByPed(world.peds[kBadPlayer + 1]), kBadPlayer + 1);
    EXPECT_TRUE(pool.IsVehicleModelInUse(999));  // a vehicle that could not be read may hold it
  }
  world.mem.ClearFaults();
  platform::RegionScope scope;
  EXPECT_EQ(pool.SnapshotVehicles(vehicles.data()), kVehicles);
  EXPECT_EQ(pool.GetRemotePlayerPed(kBadPlayer), world.peds[kBadPlayer]);
  EXPECT_FALSE(pool.IsVehicleModelInUse(999));
}

// A ped whose head cannot be read in this frame is no ped, though the frame
// before read it: nothing of last frame's batch stands in for it.
TEST(SampPoolFrame, APedWhoseHeadFaultsThisFrameIsNotAnsweredFromTheLast) {
  PoolWorldOver<SimFlat> world;
  ScopedMemBinding binding(world.mem);
  SampPool pool = MakePool();
  ASSERT_TRUE(pool.Init(kSamp, 0x300000));
  constexpr uint16_t kBad = 7;
  {
    platform::RegionScope frame;
    ASSERT_EQ(pool.GetRemotePlayerPed(kBad), world.peds[kBad]);
  }
  world.mem.InjectFault(world.peds[kBad], 4);  // its vtable word
  platform::RegionScope frame;
  EXPECT_EQ(pool.GetRemotePlayerPed(kBad), 0u);
  EXPECT_EQ(pool.FindPlayerIdByPed(world.peds[kBad]), -1);
  EXPECT_EQ(pool.GetRemotePlayerPed(kBad + 1), world.peds[kBad + 1]);
}

// Inside a frame the player pool's arrays are read once; a game call may add
// or remove players, so what the frame read is dropped after one.
TEST(SampPoolFrame, AGameCallInsideAFrameDropsThePlayerArraysItRead) {
  PoolWorld world;
  ScopedMemBinding binding(world.mem);
  SampPool pool = MakePool();
  ASSERT_TRUE(pool.Init(kSamp, 0x300000));
  const uint32_t listed3 = world.playerPool + 0x2A + 4 * 3, remote4 = world.playerPool + 0x1F8A + 4 * 4;
  platform::RegionScope scope;
  EXPECT_EQ(pool.GetRemotePlayerPed(3), world.peds[3]);
  EXPECT_EQ(pool.GetRemotePlayerPed(4), world.peds[4]);
  EXPECT_EQ(pool.CountListedPlayers(), kPlayers);
  EXPECT_EQ(pool.GetRemotePlayerPed(6), world.peds[6]);
  world.mem.Put<uint32_t>(listed3, 0);  // player 3 leaves the list, player 4's record goes
  world.mem.Put<uint32_t>(remote4, 0);
  const uint32_t newPed = world.Entity(3);
  world.mem.Put(world.wrappers[6] + 0x2A4, newPed);  // player 6 is put on another ped
  platform::NoteGameObjectsChanged();
  EXPECT_EQ(pool.GetRemotePlayerPed(3), 0u);
  EXPECT_EQ(pool.GetRemotePlayerPed(4), 0u);
  EXPECT_EQ(pool.GetRemotePlayerPed(5), world.peds[5]);
  EXPECT_EQ(pool.GetRemotePlayerPed(6), newPed);
  EXPECT_EQ(pool.CountListedPlayers(), kPlayers - 2);
  EXPECT_EQ(pool.FindPlayerIdByPed(world.peds[4]), -1);
  EXPECT_EQ(pool.FindPlayerIdByPed(world.peds[5]), 5);
}

// What a frame read of the players is that frame's only: a player who left,
// lost the record or moved to another ped before the next frame, with no game
// call between, is answered as the next frame's arrays and chains say.
TEST(SampPoolFrame, APlayerWhoLeftBetweenFramesIsNotAnsweredFromTheLastFrame) {
  PoolWorld world;
  ScopedMemBinding binding(world.mem);
  SampPool pool = MakePool();
  ASSERT_TRUE(pool.Init(kSamp, 0x300000));
  {
    platform::RegionScope frame;
    for (uint16_t id = 0; id < kPlayers; ++id) ASSERT_EQ(pool.GetRemotePlayerPed(id), world.peds[id]) << id;
  }
  world.mem.Put<uint32_t>(world.playerPool + 0x2A + 4 * 3, 0);    // player 3 leaves the list
  world.mem.Put<uint32_t>(world.playerPool + 0x1F8A + 4 * 4, 0);  // player 4's record goes
  const uint32_t newPed = world.Entity(3);
  world.mem.Put(world.wrappers[5] + 0x2A4, newPed);               // player 5 is on another ped
  world.mem.Put<uint32_t>(world.wrappers[6] + 0x2A4, 0);          // player 6 is streamed out
  // An earlier hop gone or pointing nowhere readable: no later hop of last
  // frame's chain may stand in for it.
  constexpr uint32_t kNowhere = 0x0F000000;
  const auto remoteOf = [&](uint32_t id) { return world.mem.ReadOr<uint32_t>(world.playerPool + 0x1F8A + 4 * id, 0); };
  world.mem.Put<uint32_t>(world.mem.ReadOr<uint32_t>(remoteOf(8) + 0x10, 0) + 0x1DD, 0);  // no wrapper
  world.mem.Put<uint32_t>(remoteOf(9) + 0x10, kNowhere);                                   // SA:MP ped unreadable
  world.mem.Put<uint32_t>(world.mem.ReadOr<uint32_t>(remoteOf(10) + 0x10, 0) + 0x1DD, kNowhere);  // wrapper unreadable
  platform::RegionScope frame;
  EXPECT_EQ(pool.GetRemotePlayerPed(7), world.peds[7]);  // the frame's chains are read first
  EXPECT_EQ(pool.GetRemotePlayerPed(3), 0u);
  EXPECT_EQ(pool.GetRemotePlayerPed(4), 0u);
  EXPECT_EQ(pool.GetRemotePlayerPed(5), newPed);
  EXPECT_EQ(pool.GetRemotePlayerPed(6), 0u);
  EXPECT_EQ(pool.GetRemotePlayerPed(8), 0u);
  EXPECT_EQ(pool.GetRemotePlayerPed(9), 0u);
  EXPECT_EQ(pool.GetRemotePlayerPed(10), 0u);
  EXPECT_EQ(pool.FindPlayerIdByPed(world.peds[8]), -1);
  EXPECT_EQ(pool.FindPlayerIdByPed(world.peds[9]), -1);
  EXPECT_EQ(pool.FindPlayerIdByPed(world.peds[10]), -1);
  EXPECT_EQ(pool.FindPlayerIdByPed(world.peds[3]), -1);
  EXPECT_EQ(pool.FindPlayerIdByPed(world.peds[5]), -1);
  EXPECT_EQ(pool.FindPlayerIdByPed(newPed), 5);
  EXPECT_EQ(pool.CountListedPlayers(), kPlayers - 2);
}

// A frame's lookups answer as lone lookups do, whichever hop of a player is missing.
TEST(SampPoolFrame, LookupsInsideAFrameAnswerAsLoneLookups) {
  struct Case {
    const char* name;
    uint32_t listedWord;
    bool remote;
    bool wrapper;
    bool expectPed;
  };
  const Case cases[] = {
      {"listed, full chain", 1, true, true, true},
      {"not listed", 0, true, true, false},
      {"no remote record", 1, false, true, false},
      {"not streamed in", 1, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolWorld world;
    ScopedMemBinding binding(world.mem);
    SampPool pool = MakePool();
    ASSERT_TRUE(pool.Init(kSamp, 0x300000));
    constexpr uint16_t kId = 7;
    world.mem.Put<uint32_t>(world.playerPool + 0x2A + 4 * kId, c.listedWord);
    if (!c.remote) world.mem.Put<uint32_t>(world.playerPool + 0x1F8A + 4 * kId, 0);
    if (!c.wrapper) world.mem.Put<uint32_t>(world.wrappers[kId] + 0x2A4, 0);
    const uint32_t expected = c.expectPed ? world.peds[kId] : 0u;
    EXPECT_EQ(pool.GetRemotePlayerPed(kId), expected) << "alone";
    platform::RegionScope scope;
    EXPECT_EQ(pool.GetRemotePlayerPed(kId - 1), world.peds[kId - 1]) << "in a frame";
    EXPECT_EQ(pool.GetRemotePlayerPed(kId), expected) << "in a frame";
  }
}

}  // namespace
}  // namespace qv::test
