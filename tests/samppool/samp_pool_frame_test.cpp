// One frame's pool lookups across several stages share the frame's region
// answers: a region query per region, not per lookup or per stage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/frame/frame_dispatch.h"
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

// R5's layout over two flat ranges: the DLL image and one heap.
struct PoolWorld {
  FlatMemory mem;
  uint32_t next = kHeap;
  std::vector<uint32_t> peds;
  uint32_t Alloc(uint32_t n) {
    const uint32_t at = next;
    next += (n + 15) & ~15u;
    return at;
  }
  uint32_t Entity(uint8_t type) {
    const uint32_t e = Alloc(0x40);
    mem.Put(e, kEntityVtable);
    mem.Put<uint8_t>(e + 0x36, type);
    return e;
  }
  PoolWorld() {
    mem.AddRange(kSamp, 0x300000);
    mem.AddRange(kHeap, 0x100000);
    static const uint8_t kSig[] = {0xC0, 0x74, 0x06, 0x88, 0x9E, 0x34, 0x02, 0x00, 0x00, 0x88, 0x9E, 0x32, 0x02, 0x00,
                                   0x00, 0x88, 0x9E, 0x33, 0x02, 0x00, 0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10};
    mem.Write(kSamp + 0xBABE, kSig, sizeof(kSig));
    const uint32_t netGame = Alloc(0x400), pools = Alloc(0x40), vehiclePool = Alloc(0x7000), playerPool = Alloc(0x4000);
    mem.Put(kSamp + 0x26EB94, netGame);
    mem.Put(netGame + 0x3DE, pools);
    mem.Put(pools + 0x0, vehiclePool);
    mem.Put(pools + 0x4, playerPool);
    for (uint32_t id = 0; id < kVehicles; ++id) mem.Put(vehiclePool + 0x4FB4 + 4 * id, Entity(2));
    for (uint32_t id = 0; id < kPlayers; ++id) {
      const uint32_t remote = Alloc(0x20), sampPed = Alloc(0x200), wrapper = Alloc(0x2B0);
      peds.push_back(Entity(3));
      mem.Put(remote + 0x10, sampPed);
      mem.Put(sampPed + 0x1DD, wrapper);
      mem.Put(wrapper + 0x2A4, peds.back());
      mem.Put(playerPool + 0x1F8A + 4 * id, remote);
      mem.Put<uint32_t>(playerPool + 0x2A + 4 * id, 1);
    }
  }
};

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
  SampPool pool(SampPool::Deps{[] { return std::string("R5"); }, [] { return false; },
                               [](int, uint32_t, std::string*) { return false; }});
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

}  // namespace
}  // namespace qv::test
