// A 32 MiB chunked transfer on the game thread (Begin plus every 400-byte
// OnChunk), and the worker's stepwise digest of the same bytes next to one
// Sha256::Digest call. Goal: the worker's digest at least 0.8x Sha256::Digest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "assets/asset_meta.h"
#include "assets/cache_manager.h"
#include "assets/file_digest.h"
#include "assets/transfer_manager.h"
#include "platform/sha256.h"

namespace {

constexpr uint32_t kAssetBytes = 32u << 20;

const std::vector<uint8_t>& Asset() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kAssetBytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    return v;
  }();
  return data;
}

void BM_OnChunk32MiB(benchmark::State& state) {
  const std::vector<uint8_t>& data = Asset();
  qv::assets::CacheManager cache;  // no folder: the worker is not started here
  qv::assets::TransferManager transfers(cache);
  qv::assets::AssetMeta meta;
  meta.assetId = 1;
  meta.size = kAssetBytes;
  meta.chunkCount = qv::assets::ExpectedChunkCount(kAssetBytes);
  uint32_t id = 0;
  for (auto _ : state) {
    ++id;
    transfers.Begin(id, meta);
    for (uint32_t i = 0; i < meta.chunkCount; ++i) {
      const uint32_t off = i * qv::assets::kChunkSize;
      const uint32_t len = std::min<uint32_t>(qv::assets::kChunkSize, kAssetBytes - off);
      transfers.OnChunk(id, i, data.data() + off, len);
    }
    state.PauseTiming();
    transfers.Stop();  // drops the finished buffer the worker never took
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kAssetBytes);
}
BENCHMARK(BM_OnChunk32MiB)->Unit(benchmark::kMillisecond);

void BM_WorkerDigest32MiB(benchmark::State& state) {
  const std::vector<uint8_t>& data = Asset();
  std::atomic<bool> stop{false};
  qv::assets::AssetHash out{};
  for (auto _ : state) {
    qv::assets::DigestBuffer(data.data(), data.size(), &stop, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kAssetBytes);
}
BENCHMARK(BM_WorkerDigest32MiB)->Unit(benchmark::kMillisecond);

void BM_Sha256Digest32MiB(benchmark::State& state) {
  const std::vector<uint8_t>& data = Asset();
  uint8_t out[32];
  for (auto _ : state) {
    qv::core::Sha256::Digest(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kAssetBytes);
}
BENCHMARK(BM_Sha256Digest32MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
