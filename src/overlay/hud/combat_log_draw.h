#pragma once
// The combat log panel, drawn by the overlay's frame.
#include <cstdint>

#include "overlay/hud/combat_feed.h"

namespace qv::overlay {

class Overlay;

struct CombatLogFrame {
  bool enabled = true;
  bool english = false;
  int pos = 0;
  float fracX = 0.02f, fracY = 0.55f;
  bool statusDrawn = false;  // the status HUD was drawn this frame
  float statusBottom = 0.0f;
  uint16_t pingMs = 0xFFFF;
  uint16_t lossTenths = 0xFFFF;
  uint32_t now = 0;
};

// Takes the feed's new events over into `history`, then draws; returns the
// number of lines drawn (0: no panel).
int DrawCombatLogPanel(const CombatLogFrame& frame, const CombatFeed& feed, CombatLogHistory& history);

// What the overlay's entry draws with this frame: its settings, the peer
// sync's ping and loss, the clock and the status panel's bottom edge.
CombatLogFrame CurrentCombatLogFrame();

// The overlay's entry: the current frame over the process-wide feed and history.
void DrawCombatLog();

}  // namespace qv::overlay
