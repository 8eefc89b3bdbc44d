// A browser layer's frame path: the page repaints a 64x64 patch of a
// 1280x720 view, the client keeps it (OnPaint) and a Present takes only the
// change into a pitched staging buffer. Goal: at most 0.1 ms a frame; the
// whole-frame copy runs beside it for scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/log/line_sink.h"
#include "ui/cef/osr_client.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kPatch = 64;
constexpr int kPitch = kWidth * 4 + 256;  // a device's rows are often padded

class NoLines : public qv::core::LineSink {
 public:
  void Line(qv::core::LogLevel, std::string_view) override {}
};

struct Frame {
  NoLines lines;
  CefRefPtr<qv::ui::OsrClient> client = new qv::ui::OsrClient(kWidth, kHeight, nullptr, lines);
  std::vector<uint32_t> page = std::vector<uint32_t>(static_cast<size_t>(kWidth) * kHeight, 0xFF000000u);
  std::vector<uint8_t> staging = std::vector<uint8_t>(static_cast<size_t>(kPitch) * kHeight);
  Frame() {
    client->OnPaint(nullptr, PET_VIEW, {CefRect(0, 0, kWidth, kHeight)}, page.data(), kWidth, kHeight);
    qv::ui::FrameRegion changed;
    client->CopyFrameChanges(staging.data(), kWidth, kHeight, kPitch, &changed);
  }
};

void BM_PatchPaintAndChangeCopy(benchmark::State& state) {
  Frame f;
  int step = 0;
  for (auto _ : state) {
    const int x = (step * 97) % (kWidth - kPatch), y = (step * 53) % (kHeight - kPatch);
    ++step;
    f.client->OnPaint(nullptr, PET_VIEW, {CefRect(x, y, kPatch, kPatch)}, f.page.data(), kWidth, kHeight);
    qv::ui::FrameRegion changed;
    f.client->CopyFrameChanges(f.staging.data(), kWidth, kHeight, kPitch, &changed);
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_PatchPaintAndChangeCopy)->Unit(benchmark::kMicrosecond);

void BM_PatchPaintAndWholeCopy(benchmark::State& state) {
  Frame f;
  int step = 0;
  for (auto _ : state) {
    const int x = (step * 97) % (kWidth - kPatch), y = (step * 53) % (kHeight - kPatch);
    ++step;
    f.client->OnPaint(nullptr, PET_VIEW, {CefRect(x, y, kPatch, kPatch)}, f.page.data(), kWidth, kHeight);
    f.client->CopyFrame(f.staging.data(), kWidth, kHeight, kPitch);
    benchmark::DoNotOptimize(f.staging.data());
  }
}
BENCHMARK(BM_PatchPaintAndWholeCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
