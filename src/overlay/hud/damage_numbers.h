#pragma once
// How one combat event shows as a damage number and hit marker: pure, from
// the event's age and kind.
#include <cstdint>

#include "overlay/hud/combat_feed.h"

namespace qv::overlay {

inline constexpr uint32_t kDamageNumberLifeMs = 1200;
inline constexpr float kHitMarkerLife = 0.35f;  // of the number's life
inline constexpr int32_t kDamageNumberMax = 100000;

struct DamageNumberStyle {
  bool visible = false;  // within its life and not faded out
  float t = 0.0f;        // 0..1 of the life
  float alpha = 0.0f;    // 0..255
  float markerAlpha = 0.0f;  // 0: no marker
  bool showNumber = false;   // amounts 1..100000
  float rise = 0.0f;
  float size = 0.0f;
  uint8_t r = 0, g = 0, b = 0;
};

// `floating`: the number sits over a player's projected position.
DamageNumberStyle StyleDamageNumber(const CombatEvent& e, uint32_t now, float numberScale, bool floating);

// Where a number sits without a player on screen: left of the centre for
// damage taken, right of it otherwise.
void FallbackNumberPosition(const CombatEvent& e, float cx, float cy, float rise, float* x, float* y);

}  // namespace qv::overlay
