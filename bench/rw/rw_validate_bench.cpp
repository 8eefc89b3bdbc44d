// Checking a 32 MiB synthetic DFF (thousands of geometries) against hashing
// the same bytes, which every downloaded file already costs. Goal: the check,
// every triangle's indexes included, takes at most a fifth of the hash's time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "assets/rw/rw_validate.h"
#include "platform/sha256.h"
#include "rw/rw_file_writer.h"

namespace {

using namespace qv::test::rwfile;

const std::vector<uint8_t>& BigDff() {
  static const std::vector<uint8_t> file = [] {
    Chunk clump = Dff({.triangles = 150, .vertices = 100});
    Chunk& list = clump.children[2];
    const Chunk geometry = list.children[1];
    uint32_t count = 1;
    for (size_t bytes = Write(clump).size(); bytes < (32u << 20); bytes += Write(geometry).size(), ++count)
      list.children.push_back(geometry);
    std::memcpy(list.children[0].data.data(), &count, 4);
    return Write(clump);
  }();
  return file;
}

void BM_ValidateDff(benchmark::State& state) {
  const std::vector<uint8_t>& f = BigDff();
  if (!qv::assets::rw::ValidateRwChunks(f.data(), f.size(), 0x10).ok()) state.SkipWithError("file refused");
  for (auto _ : state) benchmark::DoNotOptimize(qv::assets::rw::ValidateRwChunks(f.data(), f.size(), 0x10));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_ValidateDff)->Unit(benchmark::kMillisecond);

void BM_HashDff(benchmark::State& state) {
  const std::vector<uint8_t>& f = BigDff();
  for (auto _ : state) benchmark::DoNotOptimize(qv::core::Sha256::Hash(f.data(), f.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_HashDff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
