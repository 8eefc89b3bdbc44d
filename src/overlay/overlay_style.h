#pragma once
// The overlay's theme and UI scale.
#include <cstdint>

struct ImGuiStyle;

namespace qv::overlay {

// Writes the theme's sizes and colours; colours it leaves out keep the dark
// preset's.
void ApplyOverlayStyle(ImGuiStyle& style);

// `ui_scale` as read: 0 (automatic) or 50 to 300; anything else is 100.
int32_t NormaliseUiScalePercent(int32_t percent);
// The scale a frame wants: the manual percentage, or the display height
// against 1080 rows (0.7 to 2.0); 1.0 without a display height.
float TargetUiScale(int32_t uiScalePercent, float displayHeight);
// The UI font's size at scale 1.
inline constexpr float kUiFontSize = 17.0f;
// The scale the overlay applies: the target, but never so small that the
// window's text (the UI font at the scale) draws capitals under the HUD
// texts' floor. Below it the window's text, spacing and sizes stop together,
// so the layout keeps room for the text.
float AppliedUiScale(int32_t uiScalePercent, float displayHeight);
// The style is rebuilt only on a change of at least this much.
inline constexpr float kScaleStep = 0.01f;
bool ScaleNeedsApply(float target, float applied);

}  // namespace qv::overlay
