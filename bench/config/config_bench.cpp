// Config::Set as an overlay slider calls it: every frame while dragging.
#include <benchmark/benchmark.h>

#include <string>

#include "core/settings/config.h"
#include "core/log/log.h"
#include "support/fake_os.h"

namespace {

using qv::core::Config;

// A settings file of realistic size (about 80 keys) in a fresh folder.
struct Settings {
  qv::test::TempFolder dir;
  std::string path = dir.File("qv-plugin.ini");
  Config config;
  Settings() {
    std::string text = "# qv-plugin settings\n";
    for (int i = 0; i < 80; ++i) text += "setting_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    qv::test::WriteWholeFile(path, text);
    config.Load(path);
  }
};

// The slider is held still: the same value again and again.
void BM_SetUnchangedValue(benchmark::State& state) {
  Settings s;
  s.config.Set("setting_40", "0.75");
  for (auto _ : state) benchmark::DoNotOptimize(s.config.Set("setting_40", "0.75"));
}
BENCHMARK(BM_SetUnchangedValue);

// The slider moves: a new value each frame, so the file is rewritten.
void BM_SetChangingValue(benchmark::State& state) {
  Settings s;
  int v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s.config.Set("setting_40", std::to_string(++v)));
}
BENCHMARK(BM_SetChangingValue)->Unit(benchmark::kMicrosecond);

void BM_GetInt(benchmark::State& state) {
  Settings s;
  for (auto _ : state) benchmark::DoNotOptimize(s.config.GetInt("setting_40", 0));
}
BENCHMARK(BM_GetInt);

}  // namespace

BENCHMARK_MAIN();
