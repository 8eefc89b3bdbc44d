#pragma once
// What a frame's game access costs in the shipped build, from counts taken
// over the flat stand-in: every game read there is a guarded copy in the DLL,
// every extra guard a guard, every region query a system call. The prices are
// the ones measured on the 32-bit Windows path under Wine.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/guard_count.h"
#include "support/flat_memory.h"

namespace qv::bench {

inline constexpr double kGuardedReadNs = 60.0;    // 52-68 ns measured per guarded read or guard
inline constexpr double kRegionQueryNs = 3200.0;  // one VirtualQuery

// Counts from the start of the timed loop; Report divides them by the frames.
class FramePrice {
 public:
  explicit FramePrice(const qv::test::FlatMemory& mem) : mem_(mem) {}
  void Start() {
    reads0_ = mem_.Accesses();
    queries0_ = mem_.Queries();
    guards0_ = qv::platform::GuardsEntered();
  }
  // `lookups`: pool lookups the stand-in answered from an array, each priced
  // at the two region queries a lookup outside a frame scope makes.
  void Report(benchmark::State& state, uint64_t frames, uint64_t lookups = 0) const {
    if (frames == 0) return;
    const double f = static_cast<double>(frames);
    const double reads = static_cast<double>(mem_.Accesses() - reads0_) / f;
    const double guards = static_cast<double>(qv::platform::GuardsEntered() - guards0_) / f;
    const double queries = static_cast<double>(mem_.Queries() - queries0_) / f + 2.0 * static_cast<double>(lookups) / f;
    state.counters["reads_per_frame"] = reads;
    state.counters["extra_guards_per_frame"] = guards;
    state.counters["guards_per_frame"] = reads + guards;
    state.counters["region_queries_per_frame"] = queries;
    if (lookups != 0) state.counters["array_lookups_per_frame"] = static_cast<double>(lookups) / f;
    state.counters["priced_access_us_per_frame"] = ((reads + guards) * kGuardedReadNs + queries * kRegionQueryNs) / 1000.0;
  }

 private:
  const qv::test::FlatMemory& mem_;
  uint64_t reads0_ = 0, queries0_ = 0, guards0_ = 0;
};

}  // namespace qv::bench
