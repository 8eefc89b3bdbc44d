#pragma once
// What ImGui drew, read back from its draw data: each text run's size taken
// from the height of its glyph quads (against the glyph as the font atlas
// baked it), its colour and its box; and the solid rectangles drawn under
// it. For tests that check texts as the player sees them, whatever the
// drawing code thinks it asked for.
#include <string>
#include <vector>

#include "imgui.h"

namespace qv::test {

struct DrawnRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// One text run: glyph quads that follow each other in one draw command at
// one size and one colour.
struct DrawnTextRun {
  std::string list;  // the owning window's name; "##Foreground"/"##Background" for those lists
  int listIndex = 0;  // the list's place in the draw order
  float size = 0.0f;  // font size in pixels
  // The capitals' height as drawn, in pixels: the tallest column of ink (the
  // atlas's coverage summed down it) among the run's letters and figures
  // with a stem as tall as a capital (B, E, H, 1, 4 ...); 0 without one.
  float capitalPx = 0.0f;
  ImU32 colour = 0;
  DrawnRect box;      // the glyph quads' union
  DrawnRect clip;     // the draw command's clip rectangle
  int glyphs = 0;
  int firstIndex = 0;  // where in the list's index buffer the run starts
  // Its ASCII glyphs' characters in order (a space draws no glyph: none).
  std::string text;
};

// A solid (untextured) axis-aligned rectangle as ImGui fills it.
struct DrawnFill {
  int listIndex = 0;
  int firstIndex = 0;
  DrawnRect box;
  DrawnRect clip;
  ImU32 colour = 0;
};

// The runs of every list in `data`, in draw order. Needs the context that
// drew it current (its font atlas names the glyphs).
std::vector<DrawnTextRun> DrawnTextRuns(const ImDrawData* data);
// The same, each run cut where a line of a text ends or another drawing of
// a text starts (its line's top moves or it starts left of the last glyph):
// one text drawn right after another in the same colour (a black text, then
// the next text's black outline) stays two runs.
std::vector<DrawnTextRun> DrawnTextLines(const ImDrawData* data);

// One glyph quad of a run: its screen box and its place in the font atlas,
// in texels.
struct DrawnGlyph {
  DrawnRect box;
  float tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
};
// The glyph quads of `run` (one of DrawnTextRuns(data)).
std::vector<DrawnGlyph> DrawnGlyphsOf(const ImDrawData* data, const DrawnTextRun& run);
// The atlas's coverage (0..1) at a texel; 0 outside it.
float AtlasCoverage(int tx, int ty);
// The solid quads of every list in `data`, in draw order.
std::vector<DrawnFill> DrawnFills(const ImDrawData* data);

// WCAG contrast ratio of two opaque colours (alpha ignored).
float ContrastRatio(ImU32 a, ImU32 b);
// `top` blended over the opaque `below` by its alpha.
ImU32 Over(ImU32 top, ImU32 below);

}  // namespace qv::test
