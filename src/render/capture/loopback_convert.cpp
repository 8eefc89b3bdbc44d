/*
 * Brings captured mix packets to the 16-bit samples, channel count and rate of the clip's audio
 * stream. ConvertMixPacket treats each packet on its own, while LinearResampler needs its packets
 * in stream order, because its position and last frame carry over. The resampler's channel count
 * must match that of the samples it is given.
 */
#include "render/capture/loopback_convert.h"

#include <algorithm>
#include <cstring>

namespace qv::render {

int ClipSampleRate(int mixRate) { return mixRate == 44100 ? 44100 : 48000; }
int ClipChannels(int mixChannels) { return mixChannels == 1 || mixChannels == 2 ? mixChannels : 2; }

void ConvertMixPacket(const uint8_t* data, uint32_t frames, const LoopbackMix& mix, int outChannels, bool silent,
                      std::vector<int16_t>* out) {
  // Zeros first, so each early return below still yields a packet of full length and the sound
  // keeps its timing.
  out->assign(size_t{frames} * outChannels, 0);
  if (silent || data == nullptr || mix.channels < 1) return;
  const bool isFloat = mix.isFloat && mix.bitsPerSample == 32;
  const bool is16 = !mix.isFloat && mix.bitsPerSample == 16;
  if (!isFloat && !is16) return;
  const size_t bytes = mix.bitsPerSample / 8;
  for (uint32_t i = 0; i < frames; ++i) {
    for (int j = 0; j < outChannels; ++j) {
      const uint8_t* p = data + (size_t{i} * mix.channels + std::min(j, mix.channels - 1)) * bytes;
      int16_t v;
      if (isFloat) {
        float x;
        std::memcpy(&x, p, 4);
        if (!(x == x)) x = 0.0f;  // NaN carries no sound
        v = static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
      } else {
        std::memcpy(&v, p, 2);
      }
      (*out)[size_t{i} * outChannels + j] = v;
    }
  }
}

LinearResampler::LinearResampler(int inRate, int outRate, int channels)
    : inRate_(inRate), outRate_(outRate), channels_(channels), last_(channels, 0) {}

void LinearResampler::Process(const int16_t* in, size_t frames, std::vector<int16_t>* out) {
  out->clear();
  if (frames == 0) return;
  // Frame k of the joined stream: k == 0 is the last kept frame, k >= 1 the input.
  const int64_t offset = haveLast_ ? 1 : 0;
  auto sample = [&](int64_t k, int c) -> int32_t {
    return k < offset ? last_[c] : in[static_cast<size_t>(k - offset) * channels_ + c];
  };
  const int64_t lastIndex = static_cast<int64_t>(frames) - 1 + offset;
  // Stops while k + 1 is still a real frame. From 96000 to 48000, a first packet of 4 frames gives
  // frames 0 and 2; phase_ goes from 192000 to 48000, which is the next packet's first frame.
  while (phase_ / outRate_ < lastIndex) {
    const int64_t k = phase_ / outRate_;
    const int64_t frac = phase_ % outRate_;
    for (int c = 0; c < channels_; ++c) {
      const int32_t a = sample(k, c), b = sample(k + 1, c);
      // frac is 64-bit, so the product cannot overflow, and the result lies between a and b.
      out->push_back(static_cast<int16_t>(a + (b - a) * frac / outRate_));
    }
    phase_ += inRate_;
  }
  // Keep the input's last frame as frame 0 of the next packet.
  phase_ -= lastIndex * outRate_;
  std::memcpy(last_.data(), in + (frames - 1) * channels_, sizeof(int16_t) * channels_);
  haveLast_ = true;
}

}  // namespace qv::render
