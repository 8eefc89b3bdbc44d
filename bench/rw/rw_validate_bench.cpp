// Checking a 32 MiB synthetic DFF (thousands of geometries), a chunk-dense
// one (one-triangle geometries) and a collision entry of 65,535 faces against
// hashing the same bytes, which every downloaded file already costs. Goal:
// each check, every triangle's indexes included, takes at most a fifth of the
// hash's time (kByteGoalShareOfHash); per chunk, see kChunkGoalHashBytes.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// Per byte: a check costs at most this share of hashing the same bytes.
constexpr double kByteGoalShareOfHash = 0.2;
// Per chunk: a chunk's check costs at most hashing this many bytes: the
// densest legal model (about 30 bytes a chunk) is then checked in no more than
// its hash's time, where the per-byte goal would ask a chunk for less than its
// header costs.
constexpr uint32_t kChunkGoalHashBytes = 32;

size_t ChunkCount(const Chunk& c) {
  size_t n = 1;
  for (const Chunk& child : c.children) n += ChunkCount(child);
  return n;
}

// Geometries of one triangle over three vertices up to the checker's chunk
// limit: the most chunks a legal model holds, packed as tightly as it can.
// Goals, both reported as counters beside the figures: per chunk, the check's
// time a chunk (1 / items_per_second) at most hashing kChunkGoalHashBytes
// (kChunkGoalHashBytes / the hash's bytes_per_second); per byte, the check's
// time at most kByteGoalShareOfHash of the hash's.
struct DenseDff {
  std::vector<uint8_t> bytes;
  size_t chunks = 0;
};
const DenseDff& ChunkDenseDff() {
  static const DenseDff file = [] {
    Chunk clump = Dff({.triangles = 1, .vertices = 3});
    Chunk& list = clump.children[2];
    const Chunk geometry = list.children[1];
    const size_t geometryChunks = ChunkCount(geometry);
    uint32_t count = 1;
    for (size_t chunks = ChunkCount(clump); chunks + geometryChunks <= qv::assets::rw::kMaxRwChunks;
         chunks += geometryChunks, ++count)
      list.children.push_back(geometry);
    std::memcpy(list.children[0].data.data(), &count, 4);
    return DenseDff{Write(clump), ChunkCount(clump)};
  }();
  return file;
}

void ReportDense(benchmark::State& state, const DenseDff& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.chunks));  // items: chunks
  state.counters["bytes_per_chunk"] = static_cast<double>(f.bytes.size()) / static_cast<double>(f.chunks);
  state.counters["goal_hash_bytes_per_chunk"] = kChunkGoalHashBytes;
  state.counters["goal_share_of_hash_per_byte"] = kByteGoalShareOfHash;
}

void BM_ValidateDenseDff(benchmark::State& state) {
  const DenseDff& f = ChunkDenseDff();
  if (!qv::assets::rw::ValidateRwChunks(f.bytes.data(), f.bytes.size(), 0x10).ok()) state.SkipWithError("file refused");
  for (auto _ : state)
    benchmark::DoNotOptimize(qv::assets::rw::ValidateRwChunks(f.bytes.data(), f.bytes.size(), 0x10));
  ReportDense(state, f);
}
BENCHMARK(BM_ValidateDenseDff)->Unit(benchmark::kMillisecond);

void BM_HashDenseDff(benchmark::State& state) {
  const DenseDff& f = ChunkDenseDff();
  for (auto _ : state) benchmark::DoNotOptimize(qv::core::Sha256::Hash(f.bytes.data(), f.bytes.size()));
  ReportDense(state, f);
}
BENCHMARK(BM_HashDenseDff)->Unit(benchmark::kMillisecond);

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

// The most faces the 16-bit count allows over a few thousand vertices, with
// face groups: the faces, which both face rules read, are most of the bytes.
const std::vector<uint8_t>& BigCol() {
  static const std::vector<uint8_t> file = [] {
    constexpr uint32_t kFaces = 0xFFFF, kVertices = 4096;
    ColShape s{.version = '3', .vertices = kVertices, .faces = {}, .faceGroups = true};
    for (uint32_t i = 0; i < kFaces; ++i)
      for (uint32_t k = 0; k < 3; ++k) s.faces.push_back(static_cast<uint16_t>((i * 7 + k * 1013) % kVertices));
    for (uint32_t g = 0; g < kFaces; g += 0x1000)
      s.groups.push_back({static_cast<uint16_t>(g), static_cast<uint16_t>(std::min(g + 0xFFF, kFaces - 1))});
    return Col(s);
  }();
  return file;
}

void BM_ValidateCol(benchmark::State& state) {
  const std::vector<uint8_t>& f = BigCol();
  if (qv::assets::rw::ValidateCol(f.data(), f.size()) != 0) state.SkipWithError("file refused");
  for (auto _ : state) benchmark::DoNotOptimize(qv::assets::rw::ValidateCol(f.data(), f.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_ValidateCol)->Unit(benchmark::kMicrosecond);

void BM_HashCol(benchmark::State& state) {
  const std::vector<uint8_t>& f = BigCol();
  for (auto _ : state) benchmark::DoNotOptimize(qv::core::Sha256::Hash(f.data(), f.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_HashCol)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
