/*
 * Draws the combat log as one panel: the connection line first, then the newest events down to the
 * line limit, faded by age. A frame snapshot gathers settings, network figures and the clock; the
 * panel function then moves new feed events into the history, builds and measures the lines, and
 * only then paints, because the background goes under the text and needs its size. The history
 * outlives the frames, while the feed is only read.
 */
#include "overlay/hud/combat_log_draw.h"

#include <algorithm>
#include <vector>

#include "imgui.h"
#include "network/peersync/peer_sync.h"
#include "overlay/hud/combat_log.h"
#include "overlay/hud/hud_panels.h"
#include "overlay/hud/hud_text_outline.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/hud/widget_status.h"
#include "overlay/overlay.h"
#include "platform/os_env.h"

namespace qv::overlay {
namespace {

struct DrawnLine {
  std::string text;
  ImU32 colour;
};

}  // namespace

int DrawCombatLogPanel(const CombatLogFrame& f, const CombatFeed& feed, CombatLogHistory& history) {
  if (!f.enabled) return 0;
  std::vector<DrawnLine> lines;
  const ConnectionLine conn = MakeConnectionLine(f.pingMs, f.lossTenths, f.english);
  if (!conn.text.empty()) lines.push_back({conn.text, conn.colour});

  // Taken over before the lines are built, so an event shows in the same frame that finds it. A
  // disabled panel returns earlier and takes nothing over.
  history.TakeOver(feed);
  network::PeerRecord* peers = network::PeerSyncManager::Instance().GetPeerTable();
  for (uint32_t i = 0; i < history.fill && static_cast<int>(lines.size()) < kCombatLogMaxLines; ++i) {
    const CombatLogEntry& e = history.Newest(i);
    const float opacity = CombatLogOpacity(f.now - e.tick);
    // A line this faint would still take up a row. It drops out from an age of 5960 ms, the last
    // 40 ms of its life.
    if (opacity <= 0.02f) continue;
    const CombatLogLine line =
        MakeCombatLogLine(e, CombatLogName(e.playerId, peers, network::kPeerTableSize, f.now), f.english);
    lines.push_back({line.text, IM_COL32(line.r, line.g, line.b, static_cast<int>(opacity * 255.0f))});
  }
  if (lines.empty()) return 0;

  ImFont* font = ImGui::GetFont();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float size = HudTextPx(kCombatLogFontSize, display.y);
  // Keeps the 19 to 15 ratio at the scaled size: 30 px text gets 38 px rows.
  const float lineHeight = size * (kCombatLogLineHeight / kCombatLogFontSize);
  float widest = 0.0f;
  for (const DrawnLine& l : lines) widest = std::max(widest, font->CalcTextSizeA(size, FLT_MAX, 0.0f, l.text.c_str()).x);
  // The extra 28 px are the 16 px before the text and 12 px after the widest line.
  const PanelRect r = PlaceCombatLog(f.pos, f.fracX, f.fracY, display.x, display.y, widest + 28.0f,
                                     static_cast<int>(lines.size()), f.statusDrawn, f.statusBottom, lineHeight);

  ImDrawList* dl = Overlay::Instance().HudDrawList();
  const ImVec2 a(r.x, r.y);
  const ImVec2 b(r.x + r.w, r.y + r.h);
  NoteHudPanel(a.x, a.y, b.x + 2.0f, b.y + 3.0f);  // with its shadow
  dl->AddRectFilled(ImVec2(a.x + 2.0f, a.y + 3.0f), ImVec2(b.x + 2.0f, b.y + 3.0f), 0x5A000000, 6.0f);
  dl->AddRectFilled(a, b, 0xB4110C09, 6.0f);
  dl->AddRect(a, b, 0x2D008AFF, 6.0f, 0, 1.0f);
  dl->AddRectFilled(ImVec2(a.x, a.y + 4.0f), ImVec2(a.x + 3.0f, b.y - 4.0f), 0xBE008AFF, 1.5f);
  float y = r.y + 7.0f;
  for (const DrawnLine& l : lines) {
    // Names come from other players: drawn as they stand, never as a format.
    AddOutlinedText(dl, font, size, ImVec2(r.x + 16.0f, y), l.colour, l.text.c_str());
    y += lineHeight;
  }
  return static_cast<int>(lines.size());
}

CombatLogFrame CurrentCombatLogFrame() {
  const Overlay& o = Overlay::Instance();
  const network::PeerSyncManager& peers = network::PeerSyncManager::Instance();
  CombatLogFrame f;
  f.enabled = o.combatLog;
  f.english = o.english;
  f.pos = o.combatLogPos;
  f.fracX = o.combatLogX;
  f.fracY = o.combatLogY;
  f.pingMs = peers.serverPingMs();
  f.lossTenths = peers.serverLossTenths();
  f.now = platform::Os().TickCount();
  // The status panel ran earlier in this frame; -1 when it is not on the left.
  f.statusDrawn = StatusHudBottom >= 0.0f;
  f.statusBottom = StatusHudBottom;
  return f;
}

void DrawCombatLog() {
  // Static, so the entries last from one frame to the next.
  static CombatLogHistory history;
  DrawCombatLogPanel(CurrentCombatLogFrame(), CombatFeed::Instance(), history);
}

}  // namespace qv::overlay
