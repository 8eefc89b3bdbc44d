/*
 * Turns a recording flag and a millisecond tick into vertex data for a pulsing dot.
 * StepRecIndicator advances the caller's state and yields a brightness, IndicatorDiscs turns that
 * into three coloured circles, and FillDiscFan turns one circle into fan vertices. Nothing is kept
 * between calls except in the caller's RecIndicatorState.
 */
#include "render/d3d9/rec_indicator.h"

#include <algorithm>
#include <cmath>

namespace qv::render {
namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kMaxStep = 0.1f;      // s; a long gap never jumps the fade
constexpr float kFadeInSeconds = 0.35f;
constexpr float kFadeOutSeconds = 0.45f;
constexpr float kPulseHz = 0.7f;

uint32_t Argb(float alpha, uint32_t rgb) {
  // The fraction is dropped and only the low byte kept, so alpha has to lie in 0..255: 127.5 gives
  // 127, but 256 would give 0.
  const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(alpha)) & 0xFFu;
  return (a << 24) | (rgb & 0xFFFFFFu);
}

}  // namespace

float StepRecIndicator(RecIndicatorState& s, bool recording, uint32_t now) {
  float dt = 0.f;
  // A lastTick of 0 means no step yet, so the first call moves nothing; the signed difference
  // works across the counter's wrap and ignores a clock that went backwards.
  if (s.lastTick != 0 && static_cast<int32_t>(now - s.lastTick) > 0) dt = static_cast<float>(now - s.lastTick) / 1000.f;
  s.lastTick = now;
  const float step = std::min(kMaxStep, dt);
  if (recording) {
    s.alpha = std::min(1.f, s.alpha + step / kFadeInSeconds);
  } else {
    s.alpha = std::max(0.f, s.alpha - step / kFadeOutSeconds);
  }
  // Resetting the phase makes the next fade-in start at the pulse's low point.
  if (s.alpha <= 0.001f) {
    s.phase = 0.f;
    return 0.f;
  }
  s.phase += step * kPulseHz;
  if (s.phase > 1.f) s.phase -= 1.f;
  // Swings between 0.45 and 1.0 of the fade: phase 0 gives 0.45, phase 0.5 gives 1.
  return ((0.5f - 0.5f * std::cos(2.f * kPi * s.phase)) * 0.55f + 0.45f) * s.alpha;
}

bool IndicatorDiscs(float pulse, uint32_t viewportWidth, uint32_t viewportHeight,
                    IndicatorDisc out[kIndicatorDiscs]) {
  if (viewportWidth == 0 || viewportHeight == 0) return false;
  // At 2160 lines s is 2 and r is 14, so the centre sits 66 pixels in from the top and right
  // edges.
  const float s = std::max(1.f, static_cast<float>(viewportHeight) / 1080.f);
  const float r = 7.f * s;
  const float x = static_cast<float>(viewportWidth) - 26.f * s - r;
  const float y = 26.f * s + r;
  out[0] = {Argb(pulse * 90.f, 0x000000), x, y, 1.75f * r};
  out[1] = {Argb(pulse * 255.f, 0xE23030), x, y, r};
  out[2] = {Argb(pulse * 150.f, 0xFFA8A8), x - 0.22f * r, y - 0.22f * r, 0.45f * r};
  return true;
}

void FillDiscFan(const IndicatorDisc& d, RhwVertex out[kFanVertices]) {
  out[0] = {d.x, d.y, 0.f, 1.f, d.colour};
  for (int i = 0; i <= kFanTriangles; ++i) {
    const float a = static_cast<float>(i) * 2.f * kPi / kFanTriangles;
    out[i + 1] = {d.x + d.radius * std::cos(a), d.y + d.radius * std::sin(a), 0.f, 1.f, d.colour};
  }
}

}  // namespace qv::render
