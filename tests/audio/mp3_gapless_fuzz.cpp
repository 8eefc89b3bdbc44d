// The gapless reader on hostile file heads: every read stays inside the bytes
// (the sanitizers watch), and what it reports is either nothing or frames with
// a delay or padding of at most 12 bits each.
#include <cstddef>
#include <cstdint>

#include "render/audio/mp3_gapless.h"

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qv::render::Mp3GaplessInfo info = qv::render::ParseMp3GaplessInfo(data, size);
  if (!info.Present()) {
    Check(info.frames == 0 && info.delay == 0 && info.padding == 0);
    return 0;
  }
  Check(info.frames != 0 && info.delay <= 0xFFF && info.padding <= 0xFFF);
  return 0;
}
