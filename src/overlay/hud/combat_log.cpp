/*
 * Turns combat events into the log's lines and rectangle without drawing or keeping state: an id
 * becomes a name, the event and that name become coloured text, the age becomes an opacity and the
 * line count a height. The caller passes in the clock, the peer table and the measured width.
 */
#include "overlay/hud/combat_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "network/peersync/peer_sync.h"

namespace qv::overlay {

std::string CombatLogName(uint16_t playerId, const network::PeerRecord* table, uint32_t tableSize, uint32_t now) {
  if (playerId == kCombatNoPlayer) return {};
  if (table != nullptr && playerId < tableSize) {
    // The id indexes the table directly, hence the bound check before it. The unsigned difference
    // stays right when the tick counter wraps.
    const network::PeerRecord& p = table[playerId];
    if (p.used && now - p.receiveTick <= network::kPeerLiveMs && p.name[0] != '\0')
      return std::string(p.name, strnlen(p.name, sizeof p.name));
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%u", static_cast<unsigned>(playerId));
  return buf;
}

float CombatLogOpacity(uint32_t ageMs) {
  if (ageMs > kCombatLogLifeMs) return 0.0f;
  if (ageMs <= kCombatLogHoldMs) return 1.0f;
  // An age of 5000 ms gives 1 - 1000/2000 = 0.5. The returns above keep the unsigned subtraction
  // from wrapping.
  return 1.0f - static_cast<float>(ageMs - kCombatLogHoldMs) / static_cast<float>(kCombatLogLifeMs - kCombatLogHoldMs);
}

CombatLogLine MakeCombatLogLine(const CombatLogEntry& e, const std::string& name, bool english) {
  CombatLogLine line;
  char buf[96];
  const char* arrowTo = name.empty() ? "" : "  ->  ";
  if (e.kind == kCombatKill) {
    // A kill the server sent without an amount reads as just the kill.
    if (e.amount > 0)
      std::snprintf(buf, sizeof buf, "%s  +%d%s%s", english ? "KILL" : "ZABIT", e.amount, arrowTo, name.c_str());
    else
      std::snprintf(buf, sizeof buf, "%s%s%s", english ? "KILL" : "ZABIT", arrowTo, name.c_str());
    line.r = 255, line.g = 60, line.b = 60;
  } else if (e.kind == kCombatTaken) {
    std::snprintf(buf, sizeof buf, "-%d HP%s%s", e.amount, name.empty() ? "" : "  <-  ", name.c_str());
    line.r = 255, line.g = 90, line.b = 90;
  } else {
    std::snprintf(buf, sizeof buf, "%s  %d%s%s", english ? "hit" : "z\xC3\xA1sah", e.amount, arrowTo, name.c_str());
    line.r = 255, line.g = 190, line.b = 70;
  }
  line.text = buf;
  return line;
}

PanelRect PlaceCombatLog(int pos, float fracX, float fracY, float screenW, float screenH, float panelW, int lines,
                         bool statusDrawn, float statusBottom, float lineHeight) {
  PanelRect r;
  r.w = panelW;
  r.h = lineHeight * static_cast<float>(lines) + 10.0f;
  if (pos == 1) {
    r.x = std::max(kCombatLogEdge, screenW * fracX);
    r.y = std::max(kCombatLogEdge, screenH * fracY);
    // The far edge is applied last and wins: a panel wider than the screen less its margins starts
    // left of the 4 px edge.
    r.x = std::min(r.x, screenW - kCombatLogEdge - r.w);
    r.y = std::min(r.y, screenH - kCombatLogEdge - r.h);
  } else {
    r.x = 22.0f;
    r.y = statusDrawn ? statusBottom + 10.0f : screenH / 2.0f + 58.0f;
  }
  return r;
}

}  // namespace qv::overlay
