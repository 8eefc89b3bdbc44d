#pragma once
// One size rule for every text the HUD draws over the game (server texts and
// bar labels, dial labels, the status panel, the combat log, damage numbers,
// and the HUD's own windows: the download panel, toasts and the update
// banner): a size meant for a 1080-line screen, scaled with the screen
// height by HudTextScale, never below what stays readable at 640 x 480. The
// UI scale does not enter: it is the settings window's, not the game's.
// Sizes are ImGui's, a line's height; what a player reads is the capitals.

namespace qv::overlay {

// The smallest capitals a HUD text shows, in pixels.
inline constexpr float kHudCapitalMinPx = 8.0f;
// The UI fonts' capitals (the embedded one's and the system's) are 0.44 to
// 0.47 of ImGui's size as drawn (hinted, antialiased, letter by letter):
// 18 px gives at least 8.
inline constexpr float kHudTextMinPx = 18.0f;
// The UI font's own size at 1080 lines, for texts the server places and the
// HUD's windows.
inline constexpr float kHudBaseTextPx = 17.0f;

// `px1080` at a screen `height` lines high, at least kHudTextMinPx.
float HudTextPx(float px1080, float height);

// Pushes the current font so that ImGui draws it at `px` on screen, whatever
// UI scale the style carries; pair with ImGui::PopFont.
void PushHudFont(float px);

}  // namespace qv::overlay
