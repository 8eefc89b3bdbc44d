// The local-network rule as a server page's requests meet it: one URL an
// iteration (bench/icount-frames url-* counts its i686 instructions).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/http/local_address.h"

namespace {

void Run(benchmark::State& state, const std::string& url) {
  for (auto _ : state) {
    const char* refusal = qv::platform::LocalNetworkRefusal(url, "");
    benchmark::DoNotOptimize(refusal);
  }
}

// A typical sub-resource: a public name, a short path and query.
void BM_UrlRuleTypical(benchmark::State& state) { Run(state, "https://cdn.example-assets.com/js/app.min.js?v=31"); }

// The same host under a 2 KB path (long query strings are common).
void BM_UrlRuleLongPath(benchmark::State& state) {
  std::string url = "https://cdn.example-assets.com/track?d=";
  while (url.size() < 2048) url += "a1b2c3d4e5f6%2F";
  Run(state, url);
}

// A refused one: an IPv4 address on the player's network.
void BM_UrlRuleLocalAddress(benchmark::State& state) { Run(state, "http://192.168.1.1/cgi-bin/status"); }

// A name that is not ASCII: the mapping's table is searched.
void BM_UrlRuleIdn(benchmark::State& state) { Run(state, "https://b\xC3\xBC" "cher.example/katalog/"); }

}  // namespace

BENCHMARK(BM_UrlRuleTypical);
BENCHMARK(BM_UrlRuleLongPath);
BENCHMARK(BM_UrlRuleLocalAddress);
BENCHMARK(BM_UrlRuleIdn);

BENCHMARK_MAIN();
