// One frame's pool reads: a snapshot of 1000 live vehicles and the peds of
// 1000 listed players, over flat memory whose region queries are counted
// (each one is a system call in production). Goals: at most 0.1 ms a frame of
// its own, guards at most the objects it touches plus 10 %, at most 2 region
// queries a frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "samp/pools/samp_pool.h"
#include "support/flat_memory.h"
#include "support/sim_memory.h"
#include "../frame_price.h"

namespace {

using qv::network::SampPool;
using qv::test::FlatMemory;

constexpr uint32_t kSamp = 0x10000000;
constexpr uint32_t kHeap = 0x02000000;
constexpr uint32_t kVtable = 0x0086C000;

// R5's layout.
struct World {
  FlatMemory mem{qv::bench::kWorldPlacement};
  uint32_t next = kHeap;
  uint32_t Alloc(uint32_t n) {
    const uint32_t at = next;
    next += (n + 15) & ~15u;
    return at;
  }
  uint32_t Entity(uint8_t type) {
    const uint32_t e = Alloc(0x40);
    mem.Put(e, kVtable);
    mem.Put<uint16_t>(e + 0x22, 411);
    mem.Put<uint8_t>(e + 0x36, type);
    return e;
  }
  World() {
    mem.AddRange(kSamp, 0x300000);
    mem.AddRange(kHeap, 0x400000);
    static const uint8_t kSig[] = {0xC0, 0x74, 0x06, 0x88, 0x9E, 0x34, 0x02, 0x00, 0x00, 0x88, 0x9E, 0x32, 0x02, 0x00,
                                   0x00, 0x88, 0x9E, 0x33, 0x02, 0x00, 0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10};
    mem.Write(kSamp + 0xBABE, kSig, sizeof(kSig));
    const uint32_t netGame = Alloc(0x400), pools = Alloc(0x40), vehiclePool = Alloc(0x7000), playerPool = Alloc(0x4000);
    mem.Put(kSamp + 0x26EB94, netGame);
    mem.Put(netGame + 0x3DE, pools);
    mem.Put(pools + 0x0, vehiclePool);
    mem.Put(pools + 0x4, playerPool);
    for (uint32_t id = 0; id < 1000; ++id) mem.Put(vehiclePool + 0x4FB4 + 4 * id, Entity(2));
    for (uint32_t id = 0; id < 1000; ++id) {
      const uint32_t remote = Alloc(0x20), sampPed = Alloc(0x200), wrapper = Alloc(0x2B0);
      mem.Put(remote + 0x10, sampPed);
      mem.Put(sampPed + 0x1DD, wrapper);
      mem.Put(wrapper + 0x2A4, Entity(3));
      mem.Put(playerPool + 0x1F8A + 4 * id, remote);
      mem.Put<uint32_t>(playerPool + 0x2A + 4 * id, 1);
    }
  }
};

void BM_SampPoolFrame(benchmark::State& state) {
  World world;
  qv::bench::WorldBinding binding(world.mem);
  SampPool pool(SampPool::Deps{[] { return std::string("R5"); }, [] { return false; },
                               [](int, uint32_t, std::string*) { return false; }});
  pool.Init(kSamp, 0x300000);
  std::vector<uint32_t> vehicles(qv::network::kPoolVehicleSlots);
  world.mem.ResetCounts();
  qv::bench::FramePrice price(world.mem);
  price.Start();
  uint64_t frames = 0;
  for (auto _ : state) {
    SampPool::FrameScope frame;
    benchmark::DoNotOptimize(pool.SnapshotVehicles(vehicles.data()));
    for (uint16_t id = 0; id < 1000; ++id) benchmark::DoNotOptimize(pool.GetRemotePlayerPed(id));
    ++frames;
  }
  price.Report(state, frames);
}
BENCHMARK(BM_SampPoolFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
