/*
 * Works out how an event's number and marker look at one instant, keeping nothing between calls.
 * The style comes first; its rise then feeds the fallback position when the number has no player
 * to float over.
 */
#include "overlay/hud/damage_numbers.h"

namespace qv::overlay {

DamageNumberStyle StyleDamageNumber(const CombatEvent& e, uint32_t now, float numberScale, bool floating) {
  DamageNumberStyle s;
  const uint32_t age = now - e.tick;
  if (!e.active || age > kDamageNumberLifeMs) return s;
  s.t = static_cast<float>(age) / static_cast<float>(kDamageNumberLifeMs);
  s.alpha = (1.0f - s.t) * 255.0f;
  if (s.alpha <= 0.0f) return s;
  s.visible = true;
  // The marker is gone after 35% of the life, 420 ms: at 210 ms its alpha is 110.
  if (e.kind != kCombatTaken && s.t < kHitMarkerLife) s.markerAlpha = (1.0f - s.t / kHitMarkerLife) * 220.0f;
  s.showNumber = e.amount >= 1 && e.amount <= kDamageNumberMax;
  s.rise = 42.0f * s.t;
  s.size = (floating ? 42.0f : 34.0f) * numberScale;
  if (e.kind == kCombatKill) s.size *= 1.25f;
  // Starts at 1.6 times the size and settles by 216 ms.
  if (s.t < 0.18f) s.size *= 1.0f + 0.6f * (0.18f - s.t) / 0.18f;  // the pop on arrival
  switch (e.kind) {
    case kCombatKill: s.r = 255, s.g = 45, s.b = 45; break;
    case kCombatTaken: s.r = 255, s.g = 80, s.b = 80; break;
    default: s.r = 255, s.g = 210, s.b = 70; break;
  }
  return s;
}

void FallbackNumberPosition(const CombatEvent& e, float cx, float cy, float rise, float* x, float* y) {
  *x = (e.kind == kCombatTaken ? cx - 70.0f : cx + 40.0f) + e.jitter;
  *y = cy - 24.0f - rise;
}

}  // namespace qv::overlay
