#pragma once
// The radio's arithmetic: where a synced loop stands, the output gain, and
// how long a stream waits before it is tried again.
#include <cstdint>

namespace qv::render {

// Milliseconds into a looping file of `durationMs` that every client plays at
// Unix time `nowMs + offsetMs` for a broadcast started at `startMs`.
uint64_t BroadcastPositionMs(uint64_t nowMs, int64_t offsetMs, uint64_t startMs, uint64_t durationMs);

// 16.16 gain of a station at `volumePct` under the game's radio volume (0..64).
uint32_t RadioGain(uint32_t volumePct, uint32_t gameVolume);

// A stream that stopped is tried again after the first wait when it had
// played; each failure in a row doubles the wait, up to the longest: a
// station that is down is asked about once a minute, not every few seconds.
inline constexpr uint32_t kStreamRetryFirstMs = 3000;
inline constexpr uint32_t kStreamRetryLongestMs = 60000;
uint32_t StreamRetryWaitMs(uint32_t failuresInARow);

inline constexpr uint32_t kUnityGain = 65536;
inline constexpr uint8_t kFullGameRadioVolume = 64;

}  // namespace qv::render
