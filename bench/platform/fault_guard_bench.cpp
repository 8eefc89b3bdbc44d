// What a guard costs when nothing faults: the per-frame stages and every
// guarded game read pay it, so it must stay in the nanoseconds (no system call).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/memory_probe.h"
#include "support/sim_memory.h"

namespace {

// Baseline for the guarded runs: the same increment through a lambda but without RunGuarded, so
// the difference from BM_GuardedEmptyCall is the guard's own cost.
void BM_EmptyCallUnguarded(benchmark::State& state) {
  int x = 0;
  auto fn = [&] { benchmark::DoNotOptimize(++x); };
  for (auto _ : state) fn();
}
BENCHMARK(BM_EmptyCallUnguarded);

void BM_GuardedEmptyCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    bool ok = qv::platform::RunGuarded([&] { benchmark::DoNotOptimize(++x); });
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_GuardedEmptyCall);
// Each of the four threads has its own x, so the benchmark body shares no data between them.
BENCHMARK(BM_GuardedEmptyCall)->Threads(4);

void BM_NestedGuardedEmptyCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    // The inner call's result is dropped; ok holds only what the outer guard returned.
    bool ok = qv::platform::RunGuarded([&] { qv::platform::RunGuarded([&] { benchmark::DoNotOptimize(++x); }); });
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_NestedGuardedEmptyCall);

void BM_ProbeRange(benchmark::State& state) {
  static uint8_t block[256];
  for (auto _ : state) benchmark::DoNotOptimize(qv::platform::ProbeRange(reinterpret_cast<uintptr_t>(block), 256));
}
BENCHMARK(BM_ProbeRange);

void BM_SimMemoryReadOr(benchmark::State& state) {
  qv::test::SimMemory mem;
  // 0x00B6F5F0 + 0x30 = 0x00B6F620, the address read in the loop, so the read finds 1.5 rather
  // than falling back to 0.
  mem.Object(0x00B6F5F0, 0x100).F32(0x30, 1.5f);
  qv::test::ScopedMemBinding bind(mem);
  for (auto _ : state) benchmark::DoNotOptimize(qv::platform::Mem().ReadOr<float>(0x00B6F620, 0.f));
}
BENCHMARK(BM_SimMemoryReadOr);

}  // namespace

BENCHMARK_MAIN();
