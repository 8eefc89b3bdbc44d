// Cost of one frame of the object streamer with every slot in use, per slot:
// most slots far away, a band of them kept, none created.
#include <benchmark/benchmark.h>

#include <type_traits>

#include "game/game_routines.h"
#include "world/objects/object_streamer.h"
#include "wire/bitstream.h"
#include "support/fake_game_calls.h"
#include "support/sim_world.h"

namespace {

using namespace qv::gta;

void BM_ObjectStreamerTick(benchmark::State& state) {
  qv::test::SimWorld world;
  const uint32_t player = world.AddPed(0, 0.f, 0.f, 0.f).address;
  qv::test::FakeGameRoutine<std::remove_cvref_t<decltype(routines::kFindPlayerPed)>> find{routines::kFindPlayerPed};
  find.Returns(player);
  ObjectStreamer streamer;
  streamer.Init();
  for (uint16_t i = 0; i < kObjectSlotCount; ++i) {
    RakNet::BitStream bs;
    bs.Write(i);
    bs.Write(uint32_t{1337});
    bs.Write(300.f + i);  // x: beyond each slot's draw distance
    bs.Write(float(i % 50));
    bs.Write(0.f);
    bs.Write(0.f);
    bs.Write(200.f);
    streamer.OnObjectRpc(bs);
  }
  for (auto _ : state) {
    streamer.Tick();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObjectSlotCount);
  state.SetLabel("items = slots");
}
BENCHMARK(BM_ObjectStreamerTick);

}  // namespace

BENCHMARK_MAIN();
