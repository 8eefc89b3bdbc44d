#pragma once
// Text the HUD draws over the game keeps the colour it was given and gets a
// one-pixel outline all round, black or white, whichever stands further from
// that colour: a shadow on one side leaves the other side of every glyph on
// the scene, and a light text over a bright sky reads at 1.2:1.
#include <cstdint>

#include "imgui.h"

namespace qv::overlay {

// The outline for a packed text colour: opaque black or white, at the text's
// own alpha.
ImU32 HudOutlineFor(ImU32 text);

// `text` (to `end`, or its terminator) at `at`, outlined. `heavy` draws it
// twice a pixel apart, for a title whose thin strokes in a dark colour would
// otherwise blend into the outline.
void AddOutlinedText(ImDrawList* dl, ImFont* font, float size, ImVec2 at, ImU32 colour, const char* text,
                     const char* end = nullptr, bool heavy = false);

}  // namespace qv::overlay
