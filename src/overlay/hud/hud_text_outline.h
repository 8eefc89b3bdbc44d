#pragma once
// Text the HUD draws over the game keeps the colour it was given and gets an
// outline all round, black or white, whichever stands further from that
// colour: a shadow on one side leaves the other side of every glyph on the
// scene, and a light text over a bright sky reads at 1.2:1.
#include <cstdint>

#include "imgui.h"

namespace qv::overlay {

// How a text stays readable over any scene, whatever colour and alpha it
// comes in; each a decision, with its reason.
//
// Below this alpha a text is on its way out (a fade's last frames): it and
// its outline fade together, so no ring is left where it stood.
inline constexpr uint32_t kHudTextVanishAlpha = 0x40;
// From there up a text is drawn at least this opaque, on an opaque outline:
// a server's yellow at alpha 0x80 over its own black ring read 3.8:1, and
// drawn at 0xB0 its thin 18-px strokes still read 3.3:1.
inline constexpr uint32_t kHudTextAlphaFloor = 0xD0;
// One ring of outline for each this many pixels of text size (at least one):
// the pixels beside a glyph took three quarters of a one-pixel ring, and a
// mid-tone red or grey read 3-4:1 against them over a bright scene.
inline constexpr float kHudOutlinePxPerRing = 10.0f;

// A text stands at least this far from its outline: where a glyph's soft
// edge mixes it with the outline under it, a mid tone (grey 808080, red
// FF5050, blue 3C64FF) measured 2.5-4:1 against its ring, and the solid
// pixels of an 18-23 px text still read about half its colour's contrast
// (blue held at 7.5:1 read 4.2:1 at 2560 x 1440). A colour nearer is moved,
// its hue kept, towards white over a black ring or towards black over a
// white one.
inline constexpr float kHudTextOutlineContrast = 11.0f;

// The colour a text of colour `text` is drawn in: its hue, at least
// kHudTextOutlineContrast from its outline, at HudTextDrawnAlpha.
ImU32 HudReadableColour(ImU32 text);

// The alpha a text of alpha `alpha` is drawn at, and its outline's.
uint32_t HudTextDrawnAlpha(uint32_t alpha);
uint32_t HudOutlineAlpha(uint32_t alpha);
// The outline's width in whole pixels for a text of `size` pixels.
int HudOutlineRings(float size);

// The outline for a packed text colour: black or white, at HudOutlineAlpha
// of the text's alpha.
ImU32 HudOutlineFor(ImU32 text);

// `text` (to `end`, or its terminator) at `at`, outlined. `heavy` draws it
// twice a pixel apart, for a title whose thin strokes in a dark colour would
// otherwise blend into the outline.
void AddOutlinedText(ImDrawList* dl, ImFont* font, float size, ImVec2 at, ImU32 colour, const char* text,
                     const char* end = nullptr, bool heavy = false);

}  // namespace qv::overlay
