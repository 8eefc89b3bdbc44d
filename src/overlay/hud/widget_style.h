#pragma once
// What the HUD widget windows share: their flags, the accent colour and a
// centred line (drawn as it stands, never as a format).
#include "imgui.h"

namespace qv::overlay {

// A panel that shows, never takes input or focus, and keeps no settings.
inline constexpr ImGuiWindowFlags kHudPanelFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavInputs |
    ImGuiWindowFlags_NoNavFocus;

inline const ImVec4 kHudAccent(1.0f, 0.541f, 0.0f, 1.0f);
// Text over an accent fill: 8.5:1 against it.
inline const ImVec4 kHudOnAccent(0.043f, 0.028f, 0.020f, 1.0f);

inline void CentredText(const char* text, const ImVec4& colour) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = ImGui::CalcTextSize(text).x;
  if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

}  // namespace qv::overlay
