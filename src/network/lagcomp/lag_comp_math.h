#pragma once
// Small maths shared by the snapshot code and the frame step.
#include <cmath>
#include <cstdint>

#include "wire/ingest_checks.h"

namespace qv::network::lagmath {

// Tick values compared by signed difference: the 49-day wrap of the
// millisecond clock is harmless and a sender clock ahead of ours gives a
// negative offset instead of a huge one.
inline int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// An angle difference brought into [-pi, pi] by steps of 2 pi.
inline float WrapDelta(float d) {
  if (!std::isfinite(d)) return 0.f;
  if (d > ingest::kPi || d < -ingest::kPi) d = std::remainder(d, 2.f * ingest::kPi);
  return d;
}

}  // namespace qv::network::lagmath
