// The grab converts every back-buffer row and the clip may rescale every
// frame. Goals: X8R8G8B8 at least half memcpy's speed, the 16-bit formats at
// most 2 ns per pixel; scaling reported per output pixel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "render/capture/capture_pixels.h"

namespace {

using namespace qv::render;

constexpr uint32_t kWidth = 1280, kHeight = 720;

void RunConverter(benchmark::State& state, uint32_t format, uint32_t bytesPerPixel) {
  std::vector<uint8_t> src(size_t{kWidth} * kHeight * bytesPerPixel, 0x5A);
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 4);
  const RowConverter convert = RowConverterFor(format);
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y)
      convert(src.data() + size_t{y} * kWidth * bytesPerPixel, kWidth, out.data() + size_t{y} * kWidth * 4);
    benchmark::DoNotOptimize(out.data());
  }
  // items_per_second is pixels: 1e9 / it is the time per pixel in ns.
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_CopyReference(benchmark::State& state) {
  std::vector<uint8_t> src(size_t{kWidth} * kHeight * 4, 0x5A), out(src.size());
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y)
      std::memcpy(out.data() + size_t{y} * kWidth * 4, src.data() + size_t{y} * kWidth * 4, kWidth * 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_CopyReference);

void BM_ConvertX8R8G8B8(benchmark::State& s) { RunConverter(s, kGrabFmtX8R8G8B8, 4); }
void BM_ConvertR5G6B5(benchmark::State& s) { RunConverter(s, kGrabFmtR5G6B5, 2); }
void BM_ConvertX1R5G5B5(benchmark::State& s) { RunConverter(s, kGrabFmtX1R5G5B5, 2); }
void BM_ConvertA2R10G10B10(benchmark::State& s) { RunConverter(s, kGrabFmtA2R10G10B10, 4); }
BENCHMARK(BM_ConvertX8R8G8B8);
BENCHMARK(BM_ConvertR5G6B5);
BENCHMARK(BM_ConvertX1R5G5B5);
BENCHMARK(BM_ConvertA2R10G10B10);

void BM_ScaleNearest(benchmark::State& state) {
  std::vector<uint8_t> src(size_t{2560} * 1440 * 4, 0x5A);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    ScaleNearest(src.data(), 2560, 1440, 2560 * 4, kWidth, kHeight, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_ScaleNearest);

}  // namespace

BENCHMARK_MAIN();
