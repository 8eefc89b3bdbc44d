#pragma once
// The fields of a WAVEFORMATEX kept as bytes (little-endian, packed).
#include <cstdint>
#include <vector>

namespace qv::render {

struct WaveFormatInfo {
  bool full = false;  // at least the 18 bytes of a WAVEFORMATEX
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
};

WaveFormatInfo ReadWaveFormat(const std::vector<uint8_t>& bytes);
// A PCM WAVEFORMATEX (cbSize 0), for tests and fakes.
std::vector<uint8_t> MakePcmWaveFormat(uint16_t channels, uint32_t rate, uint16_t bits);

}  // namespace qv::render
