#pragma once
// What a frame's game access costs, from counts taken over the flat
// stand-in: every game read there is a guarded copy in the DLL, every extra
// guard a guard, every region query a system call. The prices are measured
// once at start-up on the machine and build running the benchmark (the
// process's own guarded copy and region query), so they are this platform's
// prices: the 32-bit Windows program prices its own path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include "platform/guard_count.h"
#include "platform/guarded_copy.h"
#include "platform/memory_region.h"
#include "support/flat_memory.h"

namespace qv::bench {

struct AccessPrices {
  double guardedReadNs = 0;  // a guarded copy of 4 bytes
  double regionQueryNs = 0;  // one region query of this process; NaN when it cannot be priced
};

// A page of this process below 4 GB, where a region query does real work (a
// game address is 32 bits: one above is refused at once, and priced at
// nothing). 0 when none could be mapped.
inline uintptr_t LowPage() {
#if defined(_WIN32)
  static uint32_t page = 0;
  return reinterpret_cast<uintptr_t>(&page);  // a 32-bit process: every address is low
#else
  static const uintptr_t page = [] {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_32BIT)
    flags |= MAP_32BIT;
#endif
    // A hint low in the address space where MAP_32BIT does not exist.
    void* p = mmap(reinterpret_cast<void*>(uintptr_t{0x40000000}), 4096, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return uintptr_t{0};
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (uint64_t{at} + 4096 > (uint64_t{1} << 32)) {
      munmap(p, 4096);
      return uintptr_t{0};
    }
    return at;
  }();
  return page;
#endif
}

inline const AccessPrices& MeasuredPrices() {
  static const AccessPrices prices = [] {
    using Clock = std::chrono::steady_clock;
    // The fastest of five rounds: a loaded machine only ever adds time.
    AccessPrices p{1e12, 1e12};
    volatile uint32_t word = 7;
    uint32_t out = 0;
    qv::platform::MemRegion region;
    constexpr int kRounds = 5, kReads = 20000, kQueries = 200;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Clock::now();
      for (int i = 0; i < kReads; ++i) qv::platform::GuardedCopy(&out, const_cast<uint32_t*>(&word), 4);
      auto t1 = Clock::now();
      p.guardedReadNs = std::min(p.guardedReadNs, std::chrono::duration<double, std::nano>(t1 - t0).count() / kReads);
      const uintptr_t low = LowPage();
      if (low == 0) continue;
      t0 = Clock::now();
      for (int i = 0; i < kQueries; ++i) qv::platform::QueryProcessRegion(low, &region);
      t1 = Clock::now();
      p.regionQueryNs = std::min(p.regionQueryNs, std::chrono::duration<double, std::nano>(t1 - t0).count() / kQueries);
    }
    if (LowPage() == 0) p.regionQueryNs = std::nan("");
    return p;
  }();
  return prices;
}

// Where a bench's world lives. The instruction-count builds
// (QV_BENCH_WORLD_AT_ADDRESS) map it at its game addresses and leave the
// process binding in place, so every read runs the module's own guarded path;
// elsewhere it is the counting flat memory, bound for the bench.
#if defined(QV_BENCH_WORLD_AT_ADDRESS)
inline constexpr qv::test::FlatMemory::Placement kWorldPlacement = qv::test::FlatMemory::Placement::kAtAddress;
#else
inline constexpr qv::test::FlatMemory::Placement kWorldPlacement = qv::test::FlatMemory::Placement::kOwned;
#endif

class WorldBinding {
 public:
  explicit WorldBinding(qv::test::FlatMemory& mem)
      : previous_(mem.AtAddress() ? nullptr : qv::platform::BindMem(&mem)), bound_(!mem.AtAddress()) {}
  ~WorldBinding() {
    if (bound_) qv::platform::BindMem(previous_);
  }
  WorldBinding(const WorldBinding&) = delete;
  WorldBinding& operator=(const WorldBinding&) = delete;

 private:
  qv::platform::GameMemory* previous_;
  bool bound_;
};

// Counts from the start of the timed loop; Report divides them by the frames.
class FramePrice {
 public:
  explicit FramePrice(const qv::test::FlatMemory& mem) : mem_(mem) {}
  void Start() {
    (void)MeasuredPrices();  // measured before the timed loop, not inside it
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
    const AccessPrices& price = MeasuredPrices();
    state.counters["guard_price_ns"] = price.guardedReadNs;
    if (std::isnan(price.regionQueryNs)) {
      // No page below 4 GB to query: the price is not known, and none is made up.
      state.counters["region_query_price_unavailable"] = 1;
      return;
    }
    state.counters["region_query_price_ns"] = price.regionQueryNs;
    state.counters["priced_access_us_per_frame"] =
        ((reads + guards) * price.guardedReadNs + queries * price.regionQueryNs) / 1000.0;
  }

 private:
  const qv::test::FlatMemory& mem_;
  uint64_t reads0_ = 0, queries0_ = 0, guards0_ = 0;
};

}  // namespace qv::bench
