#include "overlay/hud/hud_panels.h"

#include "imgui.h"

namespace qv::overlay {
namespace {

struct NotedPanel {
  int frame = -1;  // ImGui's frame count when noted: a box of an earlier frame counts for nothing
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
constexpr int kNotedPanels = 4;
NotedPanel g_panels[kNotedPanels];

}  // namespace

void NoteHudPanel(float x0, float y0, float x1, float y1) {
  const int frame = ImGui::GetFrameCount();
  for (NotedPanel& p : g_panels) {
    if (p.frame == frame) continue;
    p = NotedPanel{frame, x0, y0, x1, y1};
    return;
  }
}

bool MeetsHudPanel(float x0, float y0, float x1, float y1) {
  const int frame = ImGui::GetFrameCount();
  for (const NotedPanel& p : g_panels)
    if (p.frame == frame && x0 < p.x1 && p.x0 < x1 && y0 < p.y1 && p.y0 < y1) return true;
  return false;
}

}  // namespace qv::overlay
