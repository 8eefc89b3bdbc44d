// Per-frame overhead of the dispatcher itself: the full stage list with every
// step a no-op, so what is measured is guards, timing marks and bookkeeping.
#include <benchmark/benchmark.h>

#include "core/frame/frame_dispatch.h"

namespace {

using namespace qv::core;

void NoOp(void*) {}

void BM_FrameDispatchNoOpStages(benchmark::State& state) {
  static FrameStage stages[27];
  const auto real = FrameStages();
  for (size_t i = 0; i < real.size(); ++i) {
    stages[i] = real[i];
    stages[i].run = &NoOp;  // the game's Idle included
  }
  FrameStats stats;
  FrameDispatch& d = FrameDispatch::Instance();
  const FrameDispatch::Binding saved = d.Bound();
  d.Bind({stages, &GuardStage, &stats});
  for (auto _ : state) d.RunFrame(nullptr);
  d.Bind(saved);
}
BENCHMARK(BM_FrameDispatchNoOpStages);

}  // namespace

BENCHMARK_MAIN();
