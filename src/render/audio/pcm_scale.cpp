/*
 * Scales samples in place, choosing the arithmetic by bit depth; bytes after the last whole sample
 * stay as they are.
 */
#include "render/audio/pcm_scale.h"

#include <cstring>

namespace qv::render {

void ScaleByPercent(uint8_t* data, size_t size, uint16_t bits, int percent) {
  if (bits == 8) {
    for (size_t i = 0; i < size; ++i) {
      // At 50 percent the byte 228 is 100 above centre, becomes 50, and 50 - 128 = -78 wraps to
      // 178, which is 128 + 50.
      const int centred = percent * (int(data[i]) - 128) / 100;
      data[i] = uint8_t(centred - 128);  // modulo 256
    }
  } else if (bits == 16) {
    for (size_t i = 0; i + 2 <= size; i += 2) {
      int16_t s;
      std::memcpy(&s, data + i, 2);
      s = int16_t(percent * int32_t(s) / 100);
      std::memcpy(data + i, &s, 2);
    }
  } else if (bits == 32) {
    for (size_t i = 0; i + 4 <= size; i += 4) {
      int32_t s;
      std::memcpy(&s, data + i, 4);
      s = int32_t(int64_t(percent) * s / 100);
      std::memcpy(data + i, &s, 4);
    }
  }
}

void ScaleByGain16(uint8_t* data, size_t size, uint32_t gain) {
  for (size_t i = 0; i + 2 <= size; i += 2) {
    int16_t s;
    std::memcpy(&s, data + i, 2);
    // The shift rounds down, so -1 at gain 32768 stays -1 rather than reaching 0.
    s = int16_t((int64_t(s) * int64_t(gain)) >> 16);
    std::memcpy(data + i, &s, 2);
  }
}

}  // namespace qv::render
