// Cost of the handling re-sync pass with 1000 applied vehicle overrides, per
// entry, in the steady state (every vehicle already on its private block).
#include <benchmark/benchmark.h>

#include <type_traits>
#include <vector>

#include "game/game_routines.h"
#include "world/handling/handling_manager.h"
#include "wire/bitstream.h"
#include "support/fake_game_calls.h"
#include "support/sim_world.h"

namespace {

using namespace qv::gta;

// Base of a table of 224-byte records: record i starts at kStock + i * 224. The bench fills 210 of
// them, so the last ends at 0xC2B9DC + 210 * 224 = 0xC3719C, inside the range mapped from 0xC2B000
// to 0xC38000.
constexpr uint32_t kStock = 0xC2B9DC;
constexpr int kEntries = 1000;
std::vector<uint32_t> g_vehicles(2000, 0);

uint32_t Get(uint16_t id) { return id < 2000 ? g_vehicles[id] : 0; }
// Copies all 2000 slots, zeros included, so `out` needs room for 2000 entries; the result counts
// only the nonzero ones.
uint32_t Snap(uint32_t* out) {
  uint32_t n = 0;
  for (int i = 0; i < 2000; ++i) n += (out[i] = g_vehicles[i]) != 0;
  return n;
}
uint32_t NoPed(uint16_t) { return 0; }
bool Allow() { return false; }

void BM_HandlingPass(benchmark::State& state) {
  qv::test::SimWorld world;
  auto& mem = world.Memory();
  mem.Map(qv::test::SimWorld::kVehicles, kEntries * 0x1000);
  mem.Map(qv::test::SimWorld::kMatrices, 0x20000);
  mem.Map(0xC2B000, 0xD000);
  for (uint32_t i = 0; i < 210; ++i)
    mem.Object(kStock + i * 224, 224).U32(0, i).F32(0x04, 1500.f).F32(0x0C, 4000.f).U8(0x20, 75).F32(0x28, 0.8f)
        .U8(0x74, 'R').U8(0x76, 5).F32(0x7C, 0.002f).F32(0x80, 10.f).F32(0x84, 160.f).F32(0x88, 0.9f)
        .F32(0x94, 0.003f).F32(0xC8, 0.6f);
  qv::test::FakeGameRoutine<std::remove_cvref_t<decltype(routines::kConvertHandlingToGameUnits)>> convert{
      routines::kConvertHandlingToGameUnits};
  for (int i = 0; i < kEntries; ++i) {
    const uint32_t v = world.AddVehicle(i, 0.f, 0.f, 0.f, 0.f, static_cast<uint16_t>(400 + i % 200));
    // Five vehicles share each of the first 200 records. Entry 203, for instance, gets model 403
    // and record 3, at kStock + 672.
    mem.PokeValue<uint32_t>(v + 0x384, kStock + (i % 200) * 224u);
    g_vehicles[i] = v;
  }
  static const SampLink link{&Get, &Snap, &NoPed};
  static const HandlingDeps deps{&link, &Allow};
  HandlingManager manager{deps};
  manager.Init();
  for (uint16_t i = 0; i < kEntries; ++i) {
    RakNet::BitStream bs;
    bs.Write(uint8_t{0});
    // The type of i sets the field's width: as a uint16_t it goes out as two bytes.
    bs.Write(i);
    bs.Write(uint8_t{0});
    bs.Write(uint8_t{1});
    bs.Write(uint8_t{0});
    bs.Write(2000.f);
    manager.OnHandlingRpc(bs);
  }
  // Without this check a rejected message would make the pass look cheaper than 1000 entries cost.
  if (manager.AppliedCount() != kEntries) state.SkipWithError("not every override applied");
  for (auto _ : state) {
    // One iteration runs kHandlingPassEvery ticks to hold one pass, so its time includes the ticks
    // between passes.
    for (uint32_t f = 0; f < kHandlingPassEvery; ++f) manager.Tick();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.SetLabel("items = applied entries, one pass each");
}
BENCHMARK(BM_HandlingPass);

}  // namespace

BENCHMARK_MAIN();
