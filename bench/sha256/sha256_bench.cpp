// SHA-256 throughput on 16 KiB blocks, next to `openssl speed -evp sha256`
// on the same machine in the same run. Goal: at least 0.9x OpenSSL.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace {

using qv::core::Sha256;
using qv::core::Sha256Compress;
using qv::core::Sha256Engine;

constexpr size_t kBlockBytes = 16384;

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

void BM_Sha256Digest16K(benchmark::State& state) {
  auto data = Data(kBlockBytes);
  uint8_t out[32];
  for (auto _ : state) {
    Sha256::Digest(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_Sha256Digest16K);

void BM_Sha256Engine16K(benchmark::State& state) {
  auto engine = static_cast<Sha256Engine>(state.range(0));
  if (engine == Sha256Engine::kShaExtensions && !qv::core::Sha256HasShaExtensions()) {
    state.SkipWithError("no SHA extensions on this CPU");
    return;
  }
  auto data = Data(kBlockBytes);
  for (auto _ : state) {
    uint32_t h[8] = {};
    Sha256Compress(engine, h, data.data(), kBlockBytes / 64);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  state.SetLabel(engine == Sha256Engine::kPortable ? "portable" : "sha-extensions");
}
BENCHMARK(BM_Sha256Engine16K)->Arg(0)->Arg(1);

void BM_Sha256Digest64MiB(benchmark::State& state) {
  auto data = Data(64u << 20);
  uint8_t out[32];
  for (auto _ : state) {
    Sha256::Digest(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Sha256Digest64MiB)->Unit(benchmark::kMillisecond);

// Our one-shot digest of 16 KiB buffers for about `seconds`, in bytes/second.
double OurThroughput(double seconds) {
  auto data = Data(kBlockBytes);
  uint8_t out[32];
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  uint64_t bytes = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 64; ++i) {
      Sha256::Digest(data.data(), data.size(), out);
      benchmark::DoNotOptimize(out);
    }
    bytes += 64 * kBlockBytes;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(bytes) / elapsed;
}

// `openssl speed` reports 1000s of bytes per second; 0 when it cannot be run.
double OpensslThroughput() {
  FILE* p = popen("openssl speed -evp sha256 -bytes 16384 -seconds 2 2>/dev/null", "r");
  if (!p) return 0;
  char line[512];
  double kbps = 0;
  while (std::fgets(line, sizeof(line), p)) {
    if (std::strncmp(line, "sha256", 6) == 0 || std::strncmp(line, "SHA256", 6) == 0) {
      const char* last = std::strrchr(line, ' ');
      if (last) kbps = std::atof(last + 1);
    }
  }
  pclose(p);
  return kbps * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double ours = OurThroughput(2.0);
  const double openssl = OpensslThroughput();
  std::printf("\nSHA-256, 16 KiB blocks, engine %s\n",
              qv::core::Sha256ActiveEngine() == Sha256Engine::kShaExtensions ? "sha-extensions"
                                                                               : "portable");
  std::printf("  qv-plugin       %10.1f MB/s\n", ours / 1e6);
  if (openssl > 0) {
    std::printf("  openssl speed   %10.1f MB/s\n", openssl / 1e6);
    std::printf("  ratio           %10.2fx (goal >= 0.90x)\n", ours / openssl);
  } else {
    std::printf("  openssl speed   not available\n");
  }
  return 0;
}
