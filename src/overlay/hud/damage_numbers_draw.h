#pragma once
// Draws the combat feed's damage numbers and hit markers over the game.
#include <cstdint>

#include "overlay/hud/combat_feed.h"

namespace qv::overlay {

// Where a player's number floats: the ped (the local one for the local id)
// raised to the head, projected; false when it cannot be found or is off
// screen.
bool ProjectPlayerNumber(uint16_t playerId, float* sx, float* sy);

struct NumberPlacement {
  float x = 0.0f, y = 0.0f;
  bool floating = false;
};
// Over the projected player when `projected`, else beside the centre.
NumberPlacement PlaceDamageNumber(const CombatEvent& e, float cx, float cy, float rise, bool projected, float sx,
                                  float sy);

struct DamageNumbersDrawn {
  int numbers = 0;
  int floating = 0;
  int markers = 0;
};
DamageNumbersDrawn DrawDamageNumbersFrame(const CombatFeed& feed, uint32_t now);

// The overlay's entry, unless the game is paused.
void DrawDamageNumbers();
// Drops each slot's written and measured number and its kept quads.
void ForgetDamageNumberTexts();

}  // namespace qv::overlay
