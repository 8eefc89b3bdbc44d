#pragma once
// The overlay's theme and UI scale.
#include <cstdint>

#include "overlay/hud/hud_text_size.h"

struct ImGuiStyle;

namespace qv::overlay {

// Writes the theme's sizes and colours; colours it leaves out keep the dark
// preset's.
void ApplyOverlayStyle(ImGuiStyle& style);

// The UI font's size at scale 1.
inline constexpr float kUiFontSize = 17.0f;
// The lowest UI scale that draws differently, in percent: below it the
// window's text (the UI font at the scale) would draw capitals under the HUD
// texts' floor, so every lower scale drew as this one.
inline constexpr int32_t kUiScaleMinPercent = 106;
static_assert(kUiScaleMinPercent / 100.0f * kUiFontSize >= kHudTextMinPx &&
                  (kUiScaleMinPercent - 1) / 100.0f * kUiFontSize < kHudTextMinPx,
              "the first percent at which the UI font reaches the HUD text floor");
inline constexpr int32_t kUiScaleMaxPercent = 300;
// The main window's smallest size at scale 1, and the room it keeps from the
// screen's edges: the scale never makes that larger than the screen.
inline constexpr float kMainWindowMinWidth = 520.0f, kMainWindowMinHeight = 360.0f, kMainWindowEdge = 10.0f;

// `ui_scale` as read: 0 (automatic) or kUiScaleMinPercent to 300; a value
// under the floor (an older setting file's 50..105) is read as the floor,
// anything else as 100.
int32_t NormaliseUiScalePercent(int32_t percent);
// The scale a frame wants: the manual percentage, or the display height
// against 1080 rows (0.7 to 2.0); 1.0 without a display height.
float TargetUiScale(int32_t uiScalePercent, float displayHeight);
// The scale the overlay applies: the target, but no larger than keeps the
// main window's smallest size on the screen (at 150 % a 640 x 480 screen
// lost the title bar off every edge), and never so small that the window's
// text draws capitals under the HUD texts' floor (which wins on a screen
// too small for both). Below the floor the window's text, spacing and sizes
// stop together, so the layout keeps room for the text.
float AppliedUiScale(int32_t uiScalePercent, float displayWidth, float displayHeight);
// The style is rebuilt only on a change of at least this much.
inline constexpr float kScaleStep = 0.01f;
bool ScaleNeedsApply(float target, float applied);

}  // namespace qv::overlay
