// One frame of the peer stages with 100 live peers: PeerSync::Tick (the peer
// table walk and a self report) and LagCompClient::Tick (every peer sampled
// from a full ring and written into its ped, a quarter of them driving), over
// flat memory laid out as SA:MP R5's pools. Goal: at most 50 us a frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <type_traits>

#include "game/game_layout.h"
#include "game/game_routines.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "platform/region_scope.h"
#include "samp/pools/samp_pool.h"
#include "wire/bitstream.h"
#include "support/fake_game_calls.h"
#include "support/flat_memory.h"
#include "support/sim_memory.h"
#include "../frame_price.h"

namespace {

using namespace qv::network;
using qv::test::FlatMemory;

constexpr uint32_t kSamp = 0x10000000;
constexpr uint32_t kHeap = 0x02000000;
constexpr uint32_t kVtable = 0x0086C000;
constexpr int kPeers = 100;

uint32_t g_now = 1000000;
uint64_t g_sent = 0;

struct World {
  FlatMemory mem{qv::bench::kWorldPlacement};
  uint32_t next = kHeap;
  uint32_t Alloc(uint32_t n) {
    const uint32_t at = next;
    next += (n + 15) & ~15u;
    return at;
  }
  // Each at the size its copy reads: a ped's 0x7C4 bytes, a vehicle's 0x988.
  uint32_t Entity(uint8_t type) {
    const uint32_t e = Alloc(type == 2 ? qv::gta::layout::kVehicleCopySize : qv::gta::layout::kPedSize);
    const uint32_t m = Alloc(qv::gta::layout::kMatrixSize);
    mem.Put(e, kVtable);
    mem.Put<uint8_t>(e + 0x36, type);
    mem.Put(e + 0x14, m);
    mem.Put<float>(m + 0x28, 1.f);
    return e;
  }
  uint32_t localPed = 0;
  World() {
    mem.AddRange(kSamp, 0x300000);
    mem.AddRange(kHeap, 0x800000);  // room for 101 peds, 25 vehicles and the pools
    static const uint8_t kSig[] = {0xC0, 0x74, 0x06, 0x88, 0x9E, 0x34, 0x02, 0x00, 0x00, 0x88, 0x9E, 0x32, 0x02, 0x00,
                                   0x00, 0x88, 0x9E, 0x33, 0x02, 0x00, 0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10};
    mem.Write(kSamp + 0xBABE, kSig, sizeof(kSig));
    const uint32_t netGame = Alloc(0x400), pools = Alloc(0x40), vehiclePool = Alloc(0x7000), playerPool = Alloc(0x4000);
    mem.Put(kSamp + 0x26EB94, netGame);
    mem.Put(netGame + 0x3DE, pools);
    mem.Put(pools + 0x0, vehiclePool);
    mem.Put(pools + 0x4, playerPool);
    for (uint32_t id = 1; id <= kPeers; ++id) {
      const uint32_t remote = Alloc(0x20), sampPed = Alloc(0x200), wrapper = Alloc(0x2B0);
      const uint32_t ped = Entity(3);
      mem.Put(remote + 0x10, sampPed);
      mem.Put(sampPed + 0x1DD, wrapper);
      mem.Put(wrapper + 0x2A4, ped);
      mem.Put(playerPool + 0x1F8A + 4 * id, remote);
      mem.Put<uint32_t>(playerPool + 0x2A + 4 * id, 1);
      if (id % 4 == 0) {  // a driver
        const uint32_t car = Entity(2);
        mem.Put(ped + 0x58C, car);
        mem.Put(car + 0x460, ped);
      }
    }
    localPed = Entity(3);
  }
};

SampPool* g_pool = nullptr;
LagCompClient* g_lag = nullptr;

const LagCompDeps kLagDeps{[] { return g_now; }, [] { return true; }, [] { return true; }, [] { return false; },
                           [] { return uint16_t{0}; }, []() -> SampPool& { return *g_pool; }};
const PeerSyncDeps kPeerDeps{
    [] { return g_now; },
    [] { return 0; },
    [] { return 200; },
    [] { return uint32_t{0}; },
    [] { return true; },
    [](uint32_t* w, uint32_t* h) {
      *w = 1920;
      *h = 1080;
    },
    [](RakNet::BitStream*, uint8_t) {
      ++g_sent;
      return true;
    },
    []() -> LagCompClient& { return *g_lag; },
};

void BM_PeerStagesFrame(benchmark::State& state) {
  World world;
  qv::bench::WorldBinding binding(world.mem);
  SampPool pool(SampPool::Deps{[] { return std::string("R5"); }, [] { return false; },
                               [](int, uint32_t, std::string*) { return false; }});
  pool.Init(kSamp, 0x300000);
  g_pool = &pool;
  LagCompClient lag(kLagDeps);
  g_lag = &lag;
  PeerSyncManager peers(kPeerDeps);
  qv::test::FakeGameRoutine<std::remove_cvref_t<decltype(qv::gta::routines::kFindPlayerPed)>> findPed(
      qv::gta::routines::kFindPlayerPed);
  findPed.Returns(world.localPed);
  lag.Init();
  peers.Init();

  // Full rings: 48 reports 50 ms apart from every peer, through the peer-report handler.
  const uint32_t start = g_now;
  for (uint32_t k = 0; k < kLagRingSize; ++k) {
    g_now = start + 50 * k;
    for (uint16_t id = 1; id <= kPeers; ++id) {
      RakNet::BitStream s;
      s.Write(id);
      s.Write(uint8_t{3});
      const float pose[5] = {id * 10.f + k, 100.f - k, 12.f, 0.01f * k, 20.f};
      for (const float& f : pose) s.Write(f);
      s.Write(uint16_t{100});
      s.Write(static_cast<uint8_t>(id % 4 == 0 ? 7 : 0));
      s.Write(uint32_t{500000 + 50 * k});
      s.Write(uint16_t{20});
      s.Write(uint8_t{4});
      s.Write("peer", 4);
      s.Write(uint8_t{50});
      const float tail[10] = {20.f, -20.f, 0.f, 0, 1, 0, 0, 0, 1, 0};
      for (int i = 0; i < 3; ++i) s.Write(tail[i]);
      s.Write(uint16_t{80});
      if (id % 4 == 0) {
        const float o[6] = {1, 0, 0, 0, 0, 1};
        for (const float& f : o) s.Write(f);
      }
      peers.OnPeerReport(s);
    }
  }
  const uint32_t base = g_now + 20;
  uint64_t frames = 0;
  world.mem.ResetCounts();
  qv::bench::FramePrice price(world.mem);
  price.Start();
  for (auto _ : state) {
    // 16 ms frames, wound back every 50 so the rings stay fresh without new reports.
    g_now = base + 16 * static_cast<uint32_t>(frames % 50);
    qv::platform::RegionScope frame;  // as the frame dispatcher opens it
    peers.Tick();
    lag.Tick();
    ++frames;
  }
  state.counters["live_peers"] = peers.CountLivePeers();
  price.Report(state, frames);
  state.counters["reports_sent"] = static_cast<double>(g_sent);
}
BENCHMARK(BM_PeerStagesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
