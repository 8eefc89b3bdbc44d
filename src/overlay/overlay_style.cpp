/*
 * Sets the overlay's ImGui theme and works out its UI scale. A stored percentage is first brought
 * into range; the target scale comes from it or, at 0, from the display height; the applied scale
 * then bounds that target so the main window fits the display and text stays readable. A last
 * check tells whether a new scale differs enough from the current one to be worth applying.
 * Nothing here keeps state, so the caller holds the applied value.
 */
#include "overlay/overlay_style.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "overlay/hud/hud_text_size.h"

namespace qv::overlay {
namespace {

ImVec4 Accent(float a) { return ImVec4(1.000f, 0.541f, 0.000f, a); }
ImVec4 Light(float a) { return ImVec4(1.000f, 0.702f, 0.278f, a); }
ImVec4 StyleRgba(float r, float g, float b, float a) { return ImVec4(r, g, b, a); }

}  // namespace

// Writes fixed, unscaled sizes, so any scaling of the style must come after this call, not before.
// Fields and colours not named here keep their values.
void ApplyOverlayStyle(ImGuiStyle& s) {
  s.WindowPadding = ImVec2(16, 14);
  s.WindowRounding = 11;
  s.WindowBorderSize = 1;
  s.WindowTitleAlign = ImVec2(0, 0.5f);
  s.ChildRounding = 9;
  s.ChildBorderSize = 1;
  s.PopupRounding = 8;
  s.PopupBorderSize = 1;
  s.FramePadding = ImVec2(10, 6);
  s.FrameRounding = 7;
  s.FrameBorderSize = 0;
  s.ItemSpacing = ImVec2(10, 9);
  s.ItemInnerSpacing = ImVec2(8, 6);
  s.ScrollbarSize = 12;
  s.ScrollbarRounding = 8;
  s.GrabMinSize = 11;
  s.GrabRounding = 7;
  s.TabRounding = 8;
  s.SeparatorTextBorderSize = 2;

  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = StyleRgba(0.984f, 0.953f, 0.918f, 1);
  c[ImGuiCol_TextDisabled] = StyleRgba(0.541f, 0.463f, 0.373f, 1);
  c[ImGuiCol_WindowBg] = StyleRgba(0.043f, 0.028f, 0.020f, 1);  // opaque: nothing of the HUD behind shows through
  c[ImGuiCol_ChildBg] = StyleRgba(0.090f, 0.063f, 0.039f, 0.55f);
  c[ImGuiCol_PopupBg] = StyleRgba(0.063f, 0.043f, 0.027f, 0.98f);
  c[ImGuiCol_Border] = StyleRgba(0.173f, 0.122f, 0.067f, 0.60f);
  c[ImGuiCol_BorderShadow] = StyleRgba(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = StyleRgba(0.150f, 0.104f, 0.058f, 1);
  c[ImGuiCol_FrameBgHovered] = Accent(0.20f);
  c[ImGuiCol_FrameBgActive] = Accent(0.30f);
  c[ImGuiCol_TitleBg] = StyleRgba(0.043f, 0.028f, 0.020f, 1);
  c[ImGuiCol_TitleBgActive] = StyleRgba(0.090f, 0.063f, 0.039f, 1);
  c[ImGuiCol_TitleBgCollapsed] = StyleRgba(0.043f, 0.028f, 0.020f, 0.85f);
  c[ImGuiCol_MenuBarBg] = StyleRgba(0.090f, 0.063f, 0.039f, 1);
  c[ImGuiCol_ScrollbarBg] = StyleRgba(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = StyleRgba(0.173f, 0.122f, 0.067f, 0.90f);
  c[ImGuiCol_ScrollbarGrabHovered] = Accent(0.55f);
  c[ImGuiCol_ScrollbarGrabActive] = Accent(0.80f);
  c[ImGuiCol_CheckMark] = Accent(1);
  c[ImGuiCol_SliderGrab] = Accent(1);
  c[ImGuiCol_SliderGrabActive] = Light(1);
  c[ImGuiCol_Button] = StyleRgba(0.118f, 0.082f, 0.047f, 1);
  c[ImGuiCol_ButtonHovered] = Accent(0.38f);
  c[ImGuiCol_ButtonActive] = Accent(0.60f);
  c[ImGuiCol_Header] = Accent(0.20f);
  c[ImGuiCol_HeaderHovered] = Accent(0.34f);
  c[ImGuiCol_HeaderActive] = Accent(0.46f);
  c[ImGuiCol_Separator] = StyleRgba(0.173f, 0.122f, 0.067f, 0.70f);
  c[ImGuiCol_SeparatorHovered] = Accent(0.60f);
  c[ImGuiCol_SeparatorActive] = Accent(1);
  c[ImGuiCol_ResizeGrip] = Accent(0.20f);
  c[ImGuiCol_ResizeGripHovered] = Accent(0.55f);
  c[ImGuiCol_ResizeGripActive] = Accent(0.85f);
  c[ImGuiCol_TabHovered] = Accent(0.35f);
  // Zero alpha: an unselected tab has no fill until it is hovered.
  c[ImGuiCol_Tab] = StyleRgba(0.090f, 0.063f, 0.039f, 0);
  c[ImGuiCol_TabSelected] = Accent(0.18f);
  c[ImGuiCol_TabDimmed] = StyleRgba(0.090f, 0.063f, 0.039f, 0);
  c[ImGuiCol_TabDimmedSelected] = Accent(0.12f);
  c[ImGuiCol_PlotLines] = Light(1);
  c[ImGuiCol_PlotHistogram] = Accent(1);
  c[ImGuiCol_TableHeaderBg] = StyleRgba(0.118f, 0.082f, 0.047f, 1);
  c[ImGuiCol_TableBorderStrong] = StyleRgba(0.173f, 0.122f, 0.067f, 1);
  c[ImGuiCol_TableBorderLight] = StyleRgba(0.173f, 0.122f, 0.067f, 0.55f);
  c[ImGuiCol_TableRowBgAlt] = StyleRgba(1, 1, 1, 0.015f);
  c[ImGuiCol_TextSelectedBg] = Accent(0.30f);
  c[ImGuiCol_DragDropTarget] = Light(1);
  c[ImGuiCol_NavCursor] = Accent(1);
  c[ImGuiCol_ModalWindowDimBg] = StyleRgba(0, 0, 0, 0.55f);
}

// 0 stays 0 and means automatic. Small positive values rise to the minimum, but negative ones and
// those above the maximum become 100, not the nearest bound.
int32_t NormaliseUiScalePercent(int32_t percent) {
  if (percent == 0) return 0;
  if (percent >= 1 && percent < kUiScaleMinPercent) return kUiScaleMinPercent;
  return percent >= 1 && percent <= kUiScaleMaxPercent ? percent : 100;
}

// A percentage wins over the display: 150 gives 1.5. Otherwise 1080 lines count as 1.0, so 1440
// gives 1.33, while 600 would give 0.56 and is raised to 0.7.
float TargetUiScale(int32_t uiScalePercent, float displayHeight) {
  if (uiScalePercent > 0) return std::clamp(static_cast<float>(uiScalePercent) / 100.0f, 0.5f, 3.0f);
  // A non-finite height (nothing drawn yet) counts as none.
  if (!(displayHeight > 0.0f) || !std::isfinite(displayHeight)) return 1.0f;
  return std::clamp(displayHeight / 1080.0f, 0.7f, 2.0f);
}

float AppliedUiScale(int32_t uiScalePercent, float displayWidth, float displayHeight) {
  float s = TargetUiScale(uiScalePercent, displayHeight);
  // A size not known yet (nothing drawn) sets no bound.
  if (displayWidth > 0.0f && std::isfinite(displayWidth))
    s = std::min(s, (displayWidth - 2.0f * kMainWindowEdge) / kMainWindowMinWidth);
  if (displayHeight > 0.0f && std::isfinite(displayHeight))
    s = std::min(s, (displayHeight - 2.0f * kMainWindowEdge) / kMainWindowMinHeight);
  // Applied last, so on a very small display the smallest readable text wins over fitting the
  // window.
  return std::max(s, kHudTextMinPx / kUiFontSize);
}

// An applied scale of 0 or less means none yet, so any positive target counts. After that, changes
// smaller than kScaleStep are ignored.
bool ScaleNeedsApply(float target, float applied) {
  return target > 0.0f && (applied <= 0.0f || std::fabs(target - applied) >= kScaleStep);
}

}  // namespace qv::overlay
