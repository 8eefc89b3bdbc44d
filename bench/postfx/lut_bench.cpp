// The colour table is rebuilt whenever the preset, the intensity or the
// exposure moves (eye adaptation: up to ten times a second). Goal: at most
// 50 ns per texel (4096 texels).
#include <benchmark/benchmark.h>

#include <vector>

#include "render/postfx/postfx.h"
#include "render/postfx/postfx_generators.h"

namespace {

void BM_ColourLutRebuild(benchmark::State& state) {
  std::vector<uint32_t> lut(qv::render::kLutWidth * qv::render::kLutHeight);
  float exposure = 1.f;
  for (auto _ : state) {
    exposure = exposure > 1.2f ? 0.9f : exposure + 0.01f;
    qv::render::BuildColourLutTexels(qv::render::PostFX::kPresets[5].params, 1.f, exposure, lut.data());
    benchmark::DoNotOptimize(lut.data());
  }
  // items_per_second is texels: 1e9 / it is the time per texel in ns.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(lut.size()));
}
BENCHMARK(BM_ColourLutRebuild);

}  // namespace

BENCHMARK_MAIN();
