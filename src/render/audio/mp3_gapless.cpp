/*
 * Finds how many samples of encoder delay and padding an MP3 carries: it steps over a leading ID3
 * tag, insists on a frame sync there, looks for the Xing/Info marker near it, then searches onward
 * for the encoder's own tag. A check that fails on the way, or no usable numbers at the end, gives
 * the all-zero result.
 */
#include "render/audio/mp3_gapless.h"

#include <cstring>

namespace qv::render {
namespace {

constexpr size_t kMinBytes = 64;
constexpr size_t kXingSearch = 256;
constexpr size_t kEncoderTagSearch = 512;
constexpr size_t kEncoderTagBytes = 24;  // the tag's name through the delay/padding fields

bool TagAt(const uint8_t* d, size_t n, size_t pos, const char* tag) {
  const size_t len = std::strlen(tag);
  return pos + len <= n && std::memcmp(d + pos, tag, len) == 0;
}

}  // namespace

Mp3GaplessInfo ParseMp3GaplessInfo(const uint8_t* d, size_t n) {
  Mp3GaplessInfo none;
  if (n > kMp3GaplessScanBytes) n = kMp3GaplessScanBytes;
  if (d == nullptr || n < kMinBytes) return none;

  uint64_t start = 0;
  if (TagAt(d, n, 0, "ID3")) {
    // Synchsafe: 7 bits per byte, most significant first; summed in 64 bits.
    const uint64_t tagSize = (uint64_t(d[6] & 0x7F) << 21) | (uint64_t(d[7] & 0x7F) << 14) |
                             (uint64_t(d[8] & 0x7F) << 7) | uint64_t(d[9] & 0x7F);
    // 74 is the 10-byte tag header plus kMinBytes, so with n = 4096 a tagSize of 4021 passes and
    // 4022 does not.
    if (tagSize + 74 >= n) return none;
    start = tagSize + 10;
  }
  if (start + 1 >= n || d[start] != 0xFF || d[start + 1] < 0xE0) return none;

  size_t tag = 0;
  bool found = false;
  for (size_t i = size_t(start); i < start + kXingSearch && i + 4 <= n; ++i) {
    if (TagAt(d, n, i, "Xing") || TagAt(d, n, i, "Info")) {
      tag = i;
      found = true;
      break;
    }
  }
  if (!found) return none;

  Mp3GaplessInfo info;
  // The low bit of the flags says a frame count follows.
  if (tag + 12 <= n && (d[tag + 7] & 0x01) != 0)
    info.frames = (uint32_t(d[tag + 8]) << 24) | (uint32_t(d[tag + 9]) << 16) | (uint32_t(d[tag + 10]) << 8) |
                  uint32_t(d[tag + 11]);

  for (size_t p = tag; p < tag + kEncoderTagSearch && p + kEncoderTagBytes <= n; ++p) {
    if (TagAt(d, n, p, "LAME") || TagAt(d, n, p, "Lav")) {
      // Two 12-bit values share three bytes: 24 04 80 (hex) gives delay 36 * 16 + 0 = 576 and
      // padding 4 * 256 + 128 = 1152.
      info.delay = uint32_t(d[p + 21]) * 16 + (d[p + 22] >> 4);
      info.padding = uint32_t(d[p + 22] & 0x0F) * 256 + d[p + 23];
      break;
    }
  }
  return info.Present() ? info : none;
}

}  // namespace qv::render
