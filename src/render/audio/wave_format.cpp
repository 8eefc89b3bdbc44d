/*
 * Reads and builds the byte form of a wave format header field by field at fixed offsets, so
 * neither host byte order nor struct padding matters.
 */
#include "render/audio/wave_format.h"

#include <cstddef>

namespace qv::render {
namespace {

// The caller keeps at + n within b and n at 4 or less. Bytes 0x44 0xAC give 0x44 | 0xAC << 8 =
// 44100.
uint32_t LeField(const std::vector<uint8_t>& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

WaveFormatInfo ReadWaveFormat(const std::vector<uint8_t>& bytes) {
  WaveFormatInfo info;
  if (bytes.size() < 16) return info;
  info.full = bytes.size() >= 18;
  info.channels = uint16_t(LeField(bytes, 2, 2));
  info.rate = LeField(bytes, 4, 4);
  info.blockAlign = uint16_t(LeField(bytes, 12, 2));
  info.bits = uint16_t(LeField(bytes, 14, 2));
  return info;
}

std::vector<uint8_t> MakePcmWaveFormat(uint16_t channels, uint32_t rate, uint16_t bits) {
  std::vector<uint8_t> b(18, 0);
  // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes a frame, and 192000 bytes a second at 48000
  // Hz.
  const uint16_t align = uint16_t(channels * bits / 8);
  const uint32_t bytesPerSec = rate * align;
  auto put = [&](size_t at, uint32_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  put(0, 1, 2);  // WAVE_FORMAT_PCM
  put(2, channels, 2);
  put(4, rate, 4);
  put(8, bytesPerSec, 4);
  put(12, align, 2);
  put(14, bits, 2);
  return b;
}

}  // namespace qv::render
