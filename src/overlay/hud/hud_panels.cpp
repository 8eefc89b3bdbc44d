#include "overlay/hud/hud_panels.h"

#include <cmath>

#include "imgui.h"
#include "overlay/hud/toast.h"

namespace qv::overlay {
namespace {

struct NotedPanel {
  int frame = -1;  // ImGui's frame count when noted: a box of an earlier frame counts for nothing
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool card = false;  // a toast card: kept clear of by tags only
};
// The three panels with room to spare, and every toast card.
constexpr int kNotedPanels = 4 + kToastSlots;
// What stands clear of a panel keeps this far from it on every side: their
// edges' soft pixels do not touch.
constexpr float kPanelGap = 4.0f;
NotedPanel g_panels[kNotedPanels];

const NotedPanel* PanelMet(float x0, float y0, float x1, float y1) {
  const int frame = ImGui::GetFrameCount();
  for (const NotedPanel& p : g_panels)
    if (p.frame == frame && x0 < p.x1 + kPanelGap && p.x0 - kPanelGap < x1 && y0 < p.y1 + kPanelGap &&
        p.y0 - kPanelGap < y1)
      return &p;
  return nullptr;
}

// `top` moved up (or down) past each panel met until it meets none; false
// once it leaves the screen. Each move ends beyond a panel, so at most one
// per panel.
bool Step(float x0, float x1, float height, float screenH, bool up, float* top) {
  float t = *top;
  for (int round = 0; round <= kNotedPanels; ++round) {
    const NotedPanel* p = PanelMet(x0, t, x1, t + height);
    if (p == nullptr) {
      *top = t;
      return true;
    }
    t = up ? p->y0 - kPanelGap - height : p->y1 + kPanelGap;
    if (t < 0.0f || t + height > screenH) return false;
  }
  return false;
}

void Note(float x0, float y0, float x1, float y1, bool card) {
  const int frame = ImGui::GetFrameCount();
  for (NotedPanel& p : g_panels) {
    if (p.frame == frame) continue;
    p = NotedPanel{frame, x0, y0, x1, y1, card};
    return;
  }
}

}  // namespace

void NoteHudPanel(float x0, float y0, float x1, float y1) { Note(x0, y0, x1, y1, false); }
void NoteHudCard(float x0, float y0, float x1, float y1) { Note(x0, y0, x1, y1, true); }

bool MeetsHudPanel(float x0, float y0, float x1, float y1) { return PanelMet(x0, y0, x1, y1) != nullptr; }

int NotedHudPanels(HudBox* out, int max) {
  const int frame = ImGui::GetFrameCount();
  int n = 0;
  for (const NotedPanel& p : g_panels)
    if (p.frame == frame && !p.card && n < max) out[n++] = HudBox{{p.x0, p.y0}, {p.x1, p.y1}};
  return n;
}

bool ClearOfHudPanels(float x0, float x1, float height, float screenH, float* top) {
  const NotedPanel* p = PanelMet(x0, *top, x1, *top + height);
  if (p == nullptr) return true;
  // The shorter way first, the other when that runs off the screen.
  const bool upFirst = *top + height - p->y0 <= p->y1 - *top;
  float t = *top;
  if (Step(x0, x1, height, screenH, upFirst, &t) || Step(x0, x1, height, screenH, !upFirst, &(t = *top))) {
    *top = t;
    return true;
  }
  return false;
}

}  // namespace qv::overlay
