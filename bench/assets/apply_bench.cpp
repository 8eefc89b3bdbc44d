// The asset stage of an idle frame: nothing queued, nothing to settle,
// reclaim or retry. Goal: under 1 us a frame.
#include <benchmark/benchmark.h>

#include "assets/asset_manager.h"
#include "assets/cache_manager.h"
#include "assets/transfer_manager.h"
#include "core/settings/config.h"

namespace {

void BM_IdleAssetFrame(benchmark::State& state) {
  qv::assets::CacheManager cache;  // no folder: nothing on disk
  qv::assets::TransferManager transfers(cache);
  qv::core::Config config;
  qv::assets::AssetManagerDeps deps;
  deps.cache = &cache;
  deps.transfers = &transfers;
  deps.config = &config;
  qv::assets::AssetManager manager(deps);
  for (auto _ : state) manager.OnGameProcess();
}
BENCHMARK(BM_IdleAssetFrame);

}  // namespace
