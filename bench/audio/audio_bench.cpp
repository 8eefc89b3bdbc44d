// What the audio paths cost where it matters:
// - the radio's spectrum analysis for one second of 44.1 kHz stereo; the
//   goal is at most 0.5 % of a core (5 ms per second of audio);
// - a hit's copy and scale of 1 MB of PCM, on the game thread at every hit;
//   the goal is at most 1 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/audio/pcm_scale.h"
#include "render/audio/radio_spectrum.h"

namespace {

constexpr uint32_t kRate = 44100;

std::vector<int16_t> StereoSecond() {
  std::vector<int16_t> s(kRate * 2);
  for (uint32_t i = 0; i < kRate; ++i) {
    s[2 * i] = int16_t(12000 * std::sin(6.283185307179586 * 440.0 * i / kRate));
    s[2 * i + 1] = s[2 * i];
  }
  return s;
}

// One second fed in blocks of 4410 frames, as the decoder hands them over:
// the time per iteration over 1000 ms is the share of a core.
void BM_SpectrumOneSecond(benchmark::State& state) {
  const std::vector<int16_t> audio = StereoSecond();
  qv::render::SpectrumAnalyser analyser(kRate);
  qv::render::BandArray levels;
  for (auto _ : state) {
    for (uint32_t f = 0; f < kRate; f += 4410) analyser.Feed(audio.data() + 2 * f, 4410, 2);
    analyser.PopUpTo(analyser.FramesFed(), &levels);
    benchmark::DoNotOptimize(levels);
  }
}
BENCHMARK(BM_SpectrumOneSecond)->Unit(benchmark::kMillisecond);

void BM_HitCopyAndScale1MB(benchmark::State& state) {
  std::vector<uint8_t> pcm(1u << 20);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 37);
  std::vector<uint8_t> voice;
  for (auto _ : state) {
    voice.assign(pcm.begin(), pcm.end());
    qv::render::ScaleByPercent(voice.data(), voice.size(), 16, 70);
    benchmark::DoNotOptimize(voice.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size()));
}
BENCHMARK(BM_HitCopyAndScale1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
