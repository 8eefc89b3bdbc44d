#pragma once
// Volume scaling of PCM held as bytes (little-endian samples).
#include <cstddef>
#include <cstdint>

namespace qv::render {

// A hit sound at `percent` (0..99) by bit depth: 8-bit unsigned stays centred
// on 128, 16- and 32-bit signed scale in 64 bits; other depths are left alone.
void ScaleByPercent(uint8_t* data, size_t size, uint16_t bits, int percent);

// 16-bit samples by a 16.16 gain below 65536: s * gain >> 16.
void ScaleByGain16(uint8_t* data, size_t size, uint32_t gain);

}  // namespace qv::render
