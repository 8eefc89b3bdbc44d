#pragma once
// Draws the combat feed's damage numbers and hit markers over the game.
#include <array>
#include <cstddef>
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

// A number's text box, its outline left out.
struct NumberBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
bool BoxesOverlap(const NumberBox& a, const NumberBox& b);
// Half the taller box's height: what two numbers whose columns meet keep
// between them.
float NumberGap(const NumberBox& a, const NumberBox& b);
// They stand closer than NumberGap both across and up and down: their
// columns meet or nearly do, and so do their rows.
bool NumbersTooClose(const NumberBox& a, const NumberBox& b);
// Moves `box` up, above each of `placed` it comes too close to, until it is
// clear of all: the numbers alive together never read as one (25, 47 and 8
// landing on one spot read as "478"). Returns how far it moved.
float KeepClearOf(NumberBox& box, const NumberBox* placed, size_t count);

struct DamageNumbersDrawn {
  int numbers = 0;
  int floating = 0;
  int markers = 0;
  // The numbers' boxes as drawn this frame, oldest event first.
  std::array<NumberBox, kCombatSlots> boxes{};
};
DamageNumbersDrawn DrawDamageNumbersFrame(const CombatFeed& feed, uint32_t now);

// The overlay's entry, unless the game is paused.
void DrawDamageNumbers();
// Drops each slot's written and measured number and its kept quads.
void ForgetDamageNumberTexts();
// Drops the rows the living numbers took (a cold start).
void ForgetDamageNumberRows();

}  // namespace qv::overlay
