// Browser strings both ways, as every page message and URL crosses them:
// a plain ASCII page message and one of Czech text, 2 KiB each.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/utf.h"

namespace {

std::string Text(bool czech) {
  const std::string piece = czech ? "P\xC5\x99\x69li\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 " : "{\"name\":\"openUrl\",\"url\":\"https://x.example/a\"} ";
  std::string text;
  while (text.size() < 2048) text += piece;
  return text;
}

void BM_Utf8ToUtf16(benchmark::State& state, bool czech) {
  const std::string text = Text(czech);
  for (auto _ : state) benchmark::DoNotOptimize(qv::platform::Utf8ToUtf16(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Utf16ToUtf8(benchmark::State& state, bool czech) {
  const std::u16string units = qv::platform::Utf8ToUtf16(Text(czech));
  for (auto _ : state) benchmark::DoNotOptimize(qv::platform::Utf16ToUtf8(units));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units.size() * 2));
}

BENCHMARK_CAPTURE(BM_Utf8ToUtf16, ascii, false);
BENCHMARK_CAPTURE(BM_Utf8ToUtf16, czech, true);
BENCHMARK_CAPTURE(BM_Utf16ToUtf8, ascii, false);
BENCHMARK_CAPTURE(BM_Utf16ToUtf8, czech, true);

}  // namespace

BENCHMARK_MAIN();
