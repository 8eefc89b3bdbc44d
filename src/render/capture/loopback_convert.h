#pragma once
// The system mix as the clip's 16-bit PCM: sample conversion, channel map and
// a linear resampler for mix rates the AAC stream is not declared at.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/capture/loopback_source.h"

namespace qv::render {

// What the clip's audio stream is declared at for a mix.
int ClipSampleRate(int mixRate);   // 44100 stays, every other rate 48000
int ClipChannels(int mixChannels);  // 1 or 2 stay, every other count 2

// `frames` mix frames into frames x outChannels samples: channel j takes mix
// channel min(j, n - 1); 32-bit float clamps to [-1, 1] x 32767 (truncated),
// 16-bit copies; silence and any other format give zeros.
void ConvertMixPacket(const uint8_t* data, uint32_t frames, const LoopbackMix& mix, int outChannels, bool silent,
                      std::vector<int16_t>* out);

// Streams interleaved 16-bit frames from one rate to another by linear
// interpolation, carrying its phase and last frame across packets.
class LinearResampler {
 public:
  LinearResampler(int inRate, int outRate, int channels);
  void Process(const int16_t* in, size_t frames, std::vector<int16_t>* out);

 private:
  int64_t inRate_, outRate_;
  int channels_;
  int64_t phase_ = 0;  // next output's position in input frames x outRate, from the last kept frame
  bool haveLast_ = false;
  std::vector<int16_t> last_;
};

}  // namespace qv::render
