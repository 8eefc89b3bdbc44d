#include "overlay/hud/hud_text_size.h"

#include <algorithm>

#include "imgui.h"
#include "overlay/hud/hud_geometry.h"

namespace qv::overlay {

float HudTextPx(float px1080, float height) { return std::max(kHudTextMinPx, px1080 * HudTextScale(height)); }

void PushHudFont(float px) {
  // ImGui multiplies a pushed size by the style's font scales.
  const ImGuiStyle& s = ImGui::GetStyle();
  const float scale = s.FontScaleMain * s.FontScaleDpi;
  ImGui::PushFont(nullptr, scale > 0.0f ? px / scale : px);
}

}  // namespace qv::overlay
