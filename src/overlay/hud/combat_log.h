#pragma once
// The combat log panel's pieces as pure functions: names, line texts,
// opacity and placement.
#include <cstdint>
#include <string>

#include "overlay/hud/combat_feed.h"

namespace qv::network {
struct PeerRecord;
}

namespace qv::overlay {

inline constexpr uint32_t kCombatLogLifeMs = 6000;
inline constexpr uint32_t kCombatLogHoldMs = 4000;
inline constexpr int kCombatLogMaxLines = 16;  // the connection line included
// At 1080 lines; both follow the HUD text size rule (hud_text_size.h).
inline constexpr float kCombatLogLineHeight = 19.0f;
inline constexpr float kCombatLogFontSize = 15.0f;
inline constexpr float kCombatLogEdge = 4.0f;

// "" without a player; the peer's name while its record is live; else "#id".
std::string CombatLogName(uint16_t playerId, const network::PeerRecord* table, uint32_t tableSize, uint32_t now);

// 1 while fresh, fading over the last 2 s; 0 once older than 6 s.
float CombatLogOpacity(uint32_t ageMs);

struct CombatLogLine {
  std::string text;
  uint8_t r = 0, g = 0, b = 0;
};
CombatLogLine MakeCombatLogLine(const CombatLogEntry& entry, const std::string& name, bool english);

struct PanelRect {
  float x = 0, y = 0, w = 0, h = 0;
};
// pos 1: the free position kept 4 px inside the screen; pos 0: below the
// status HUD when it was drawn this frame, else at mid-height.
PanelRect PlaceCombatLog(int pos, float fracX, float fracY, float screenW, float screenH, float panelW, int lines,
                         bool statusDrawn, float statusBottom, float lineHeight = kCombatLogLineHeight);

}  // namespace qv::overlay
