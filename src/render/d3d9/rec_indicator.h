#pragma once
// The pulsing recording dot as numbers: how its fade and pulse move with the
// clock, where its three discs go on the viewport, and the fan of each disc.
#include <cstdint>

#include "render/d3d9/d3d9_types.h"

namespace qv::render {

struct RecIndicatorState {
  float alpha = 0.f;   // 0..1
  float phase = 0.f;   // 0..1
  uint32_t lastTick = 0;
};

// Moves the fade toward on or off and the pulse on; the pulse's brightness
// (0 when nothing is to be drawn).
float StepRecIndicator(RecIndicatorState& s, bool recording, uint32_t now);

struct IndicatorDisc {
  uint32_t colour;  // ARGB
  float x, y, radius;
};
inline constexpr int kIndicatorDiscs = 3;
// Shadow, dot, highlight in the viewport's top-right corner; false for an
// empty viewport.
bool IndicatorDiscs(float pulse, uint32_t viewportWidth, uint32_t viewportHeight,
                    IndicatorDisc out[kIndicatorDiscs]);

inline constexpr int kFanTriangles = 24;
inline constexpr int kFanVertices = kFanTriangles + 2;
// The centre, then the rim from angle 0 round to 2 pi again.
void FillDiscFan(const IndicatorDisc& disc, RhwVertex out[kFanVertices]);

}  // namespace qv::render
