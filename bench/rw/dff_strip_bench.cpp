// Stripping a 32 MiB synthetic DFF (thousands of geometries, each with
// plug-in data to drop) against hashing the same bytes. Goal: the strip costs
// at most a quarter of the hash.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "assets/rw/dff_strip.h"
#include "platform/sha256.h"
#include "rw/rw_file_writer.h"

namespace {

using namespace qv::test::rwfile;

// Built on the first call, before either timing loop starts, then shared, so the strip and the
// hash run over identical bytes.
const std::vector<uint8_t>& BigStrippableDff() {
  static const std::vector<uint8_t> file = [] {
    Chunk clump = Dff({.triangles = 150, .vertices = 100});
    Chunk& list = clump.children[2];
    // A copy, because the push_back calls below may reallocate list.children and would leave a
    // reference dangling.
    Chunk geometry = list.children[1];
    geometry.children[2].children.push_back(Chunk{0x253F2F3, std::vector<uint8_t>(8, 0), {}});
    list.children[1] = geometry;
    // count starts at 1 for the geometry already in the list, and bytes at the whole clump's size;
    // the loop stops once the sum reaches 32 MiB (33,554,432).
    uint32_t count = 1;
    for (size_t bytes = Write(clump).size(); bytes < (32u << 20); bytes += Write(geometry).size(), ++count)
      list.children.push_back(geometry);
    // The list's first child holds the geometry count in its first four bytes, which must match
    // the geometries appended.
    std::memcpy(list.children[0].data.data(), &count, 4);
    return Write(clump);
  }();
  return file;
}

void BM_StripDff(benchmark::State& state) {
  const std::vector<uint8_t>& f = BigStrippableDff();
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    // Every round starts from an unstripped copy, made with the clock stopped so that copying 32
    // MiB is not counted.
    state.PauseTiming();
    bytes = f;
    state.ResumeTiming();
    benchmark::DoNotOptimize(qv::assets::rw::StripDffPluginData(bytes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_StripDff)->Unit(benchmark::kMillisecond);

void BM_HashStrippableDff(benchmark::State& state) {
  const std::vector<uint8_t>& f = BigStrippableDff();
  for (auto _ : state) benchmark::DoNotOptimize(qv::core::Sha256::Hash(f.data(), f.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_HashStrippableDff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
