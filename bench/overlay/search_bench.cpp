// The settings window's search as it runs every frame while results are
// shown, for a query that fills the whole list. Goal: at most 50 us.
#include <benchmark/benchmark.h>

#include <vector>

#include "overlay/window/overlay_search.h"

namespace {

using qv::overlay::OverlaySearch;
using qv::overlay::SearchResult;

void BM_SearchFullList(benchmark::State& state, bool czech) {
  std::vector<SearchResult> results;
  OverlaySearch::Run("e e", czech, &results);  // the folded tables are built once
  if (results.size() != qv::overlay::kMaxSearchResults) {
    state.SkipWithError("the query no longer fills the list");
    return;
  }
  for (auto _ : state) {
    OverlaySearch::Run("e e", czech, &results);
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["goal_us"] = 50.0;
}

// A query of a few rows, as most typed queries are: most rows are passed
// over on the query's byte pairs.
void BM_SearchFewRows(benchmark::State& state) {
  std::vector<SearchResult> results;
  for (auto _ : state) {
    OverlaySearch::Run("limit fps", false, &results);
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["goal_us"] = 50.0;
}

BENCHMARK(BM_SearchFewRows)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchFullList, czech, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchFullList, english, false)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
