#pragma once
// The encoder delay and padding an MP3 encoder records in its Xing/Info frame
// (LAME or libavcodec's tag), read from the start of the file.
#include <cstddef>
#include <cstdint>

namespace qv::render {

struct Mp3GaplessInfo {
  uint32_t frames = 0;
  uint32_t delay = 0;    // samples
  uint32_t padding = 0;  // samples
  bool Present() const { return frames != 0 && (delay != 0 || padding != 0); }
};

// How much of the file's start is looked at.
inline constexpr size_t kMp3GaplessScanBytes = 4096;

// Pure over the first bytes of a file (at most kMp3GaplessScanBytes are used);
// all zero when the information is absent or cut off.
Mp3GaplessInfo ParseMp3GaplessInfo(const uint8_t* data, size_t size);

}  // namespace qv::render
