// SHA-256 throughput on 16 KiB blocks, next to `openssl speed -evp sha256`
// on the same machine in the same run, one row per engine. OpenSSL is held
// to the same instruction sets through OPENSSL_ia32cap. Goal: at least 0.9x
// OpenSSL on each row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
  if (!qv::core::Sha256EngineAvailable(engine)) {
    state.SkipWithError("engine not available on this CPU");
    return;
  }
  auto data = Data(kBlockBytes);
  for (auto _ : state) {
    uint32_t h[8] = {};
    Sha256Compress(engine, h, data.data(), kBlockBytes / 64);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  state.SetLabel(qv::core::Sha256EngineName(engine));
}
BENCHMARK(BM_Sha256Engine16K)
    ->Arg(static_cast<int>(Sha256Engine::kPortable))
    ->Arg(static_cast<int>(Sha256Engine::kSsse3))
    ->Arg(static_cast<int>(Sha256Engine::kAvx2))
    ->Arg(static_cast<int>(Sha256Engine::kShaExtensions));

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

// This thread's CPU time: `openssl speed` counts user time too, so a loaded
// machine slows both sides alike.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One engine over 16 KiB buffers (with the final padding block, as a digest
// does) for about `seconds` of CPU time, in bytes/second.
double EngineThroughput(Sha256Engine engine, double seconds) {
  auto data = Data(kBlockBytes);
  uint8_t pad[64] = {0x80};
  const double start = ThreadSeconds();
  uint64_t bytes = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 64; ++i) {
      uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
      Sha256Compress(engine, h, data.data(), kBlockBytes / 64);
      Sha256Compress(engine, h, pad, 1);
      benchmark::DoNotOptimize(h);
    }
    bytes += 64 * kBlockBytes;
    elapsed = ThreadSeconds() - start;
  } while (elapsed < seconds);
  return static_cast<double>(bytes) / elapsed;
}

// The OPENSSL_ia32cap mask that keeps OpenSSL to what `engine` uses: the
// first word clears CPUID.1 bits (AVX is bit 60, SSSE3 bit 41), the second
// CPUID.7 EBX bits (SHA 29, AVX2 5). None for the SHA extensions: OpenSSL's own
// detection picks them (an empty mask would switch every feature off).
const char* OpensslMask(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::kShaExtensions:
      return nullptr;
    case Sha256Engine::kAvx2:
      return ":~0x20000000";
    case Sha256Engine::kSsse3:
      return "~0x1000000000000000:~0x20000020";
    default:
      return "~0x1000020000000000:~0x20000020";
  }
}

// `openssl speed` under a mask reports 1000s of bytes per second; 0 when it cannot be run.
double OpensslThroughput(const char* mask) {
  const std::string env = mask != nullptr ? std::string("OPENSSL_ia32cap='") + mask + "'" : "-u OPENSSL_ia32cap";
  const std::string command = "env " + env + " openssl speed -evp sha256 -bytes 16384 -seconds 1 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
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

  std::printf("\nSHA-256, 16 KiB buffers, each engine against OpenSSL held to the same instructions\n");
  std::printf("  %-15s %12s %12s %8s  %s\n", "engine", "qv MB/s", "openssl MB/s", "ratio", "OPENSSL_ia32cap");
  for (Sha256Engine engine : qv::core::kSha256Engines) {
    const char* name = qv::core::Sha256EngineName(engine);
    if (!qv::core::Sha256EngineAvailable(engine)) {
      std::printf("  %-15s not available on this CPU\n", name);
      continue;
    }
    // Three turns each, alternating, best of each side: on a shared machine a
    // neighbour's burst slows one run, not the best of three.
    double ours = 0, openssl = 0;
    for (int turn = 0; turn < 3; ++turn) {
      ours = std::max(ours, EngineThroughput(engine, 1.0));
      openssl = std::max(openssl, OpensslThroughput(OpensslMask(engine)));
    }
    if (openssl > 0) {
      const char* mask = OpensslMask(engine);
      std::printf("  %-15s %12.1f %12.1f %7.2fx  %s%s%s%s\n", name, ours / 1e6, openssl / 1e6, ours / openssl,
                  mask != nullptr ? "'" : "", mask != nullptr ? mask : "(OpenSSL's own detection)",
                  mask != nullptr ? "'" : "", engine == qv::core::Sha256ActiveEngine() ? "  (active)" : "");
    } else {
      std::printf("  %-15s %12.1f %12s\n", name, ours / 1e6, "n/a");
    }
  }
  std::printf("  goal: >= 0.90x on every row\n");
  return 0;
}
