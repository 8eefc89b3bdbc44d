/*
 * Stateless integer arithmetic in which awkward input settles on 0 or a cap instead of an error.
 */
#include "render/audio/radio_math.h"

namespace qv::render {

uint64_t BroadcastPositionMs(uint64_t nowMs, int64_t offsetMs, uint64_t startMs, uint64_t durationMs) {
  if (durationMs == 0) return 0;
  const int64_t t = int64_t(nowMs) + offsetMs;
  // Before the broadcast starts the answer is 0; subtracting anyway would wrap.
  if (t < 0 || uint64_t(t) < startMs) return 0;
  return (uint64_t(t) - startMs) % durationMs;
}

uint32_t RadioGain(uint32_t volumePct, uint32_t gameVolume) {
  // 100% at the full game volume of 64 is 6400 parts.
  const uint64_t gain = uint64_t(volumePct) * gameVolume * kUnityGain / 6400u;
  return gain > kUnityGain ? kUnityGain : uint32_t(gain);
}

uint32_t StreamRetryWaitMs(uint32_t failuresInARow) {
  uint32_t wait = kStreamRetryFirstMs;
  // No failures or one give 3000 ms and five give 48000; a sixth doubles to 96000 and is cut to
  // 60000.
  for (uint32_t n = 1; n < failuresInARow && wait < kStreamRetryLongestMs; ++n) wait *= 2;
  return wait < kStreamRetryLongestMs ? wait : kStreamRetryLongestMs;
}

}  // namespace qv::render
