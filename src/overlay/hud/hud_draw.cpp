/*
 * Paints one HUD element per call into an ImGui draw list, by its kind. The entry point first
 * settles what can change between frames: the text and its size, the speed reading, a shift away
 * from the keep-out box and the needle. It then makes a key of these, and the cache uses key and
 * text to pick the run to draw through. A painter that starts reading another element or frame
 * field needs that field in the key, or an old picture may be replayed. Images skip the cache. The
 * needle and the cache belong to the caller and carry over between frames.
 */
#include "overlay/hud/hud_draw.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "imgui.h"
#include "overlay/hud/hud_geometry.h"
#include "overlay/hud/hud_text_outline.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/wordmark_draw.h"

namespace qv::overlay {
namespace {

constexpr float kDegToRad = 3.14159265358979f / 180.0f;
constexpr int kCircleSegments = 48;
constexpr int kSpectrumBarsPerSide = 16;

ImVec2 V(HudVec p) { return ImVec2(p.x, p.y); }
// Screen y grows downwards, so degrees run clockwise from the right: 90 is below the centre and
// 270 above it. A negative radius lands on the opposite side, which the needle's tail uses.
ImVec2 Polar(ImVec2 c, float radius, float degrees) {
  return ImVec2(c.x + std::cos(degrees * kDegToRad) * radius, c.y + std::sin(degrees * kDegToRad) * radius);
}

void Arc(ImDrawList* dl, ImVec2 c, float radius, float fromDeg, float toDeg, ImU32 colour, float thickness) {
  dl->PathArcTo(c, radius, fromDeg * kDegToRad, toDeg * kDegToRad);
  // Stroking also empties the path, so the next arc starts afresh.
  dl->PathStroke(colour, ImDrawFlags_None, thickness);
}

struct TextRun {
  const char* begin;
  const char* end;
};
// Points into the string itself, so the run is good only while `s` lives unchanged.
TextRun Run(const std::string& s) { return {s.data(), s.data() + s.size()}; }

// What one frame draws of an element beyond its stored fields: the text
// size and measured text, and for a dial its needle and label.
struct ElementFrame {
  float textPx = 0.0f;
  HudVec textSize;
  const std::string* shown = nullptr;  // the text drawn (the dial's label)
  float needleAngle = 0.0f;
};

void DrawText(ImDrawList* dl, const HudElement& e, const HudFrame& f, const ElementFrame& ef) {
  ImFont* font = ImGui::GetFont();
  const TextRun t = Run(e.text);
  const HudVec at = HudPlaceBox(HudAnchorPoint(e.anchor, e.x, e.y, f.width, f.height), HudPivot(e.anchor),
                                ef.textSize, f.width, f.height);
  AddOutlinedText(dl, font, ef.textPx, V(at), HudColour(e.colour), t.begin, t.end);
}

void DrawBar(ImDrawList* dl, const HudElement& e, const HudFrame& f, const ElementFrame& ef) {
  const HudBarShape bar = HudBarGeometry(e, ef.textSize, f.width, f.height);
  const ImVec2 a = V(bar.box.min);
  const ImVec2 b = V(bar.box.max);
  dl->AddRectFilled(a, b, 0x96000000, 4.0f);
  // An empty fill is left out, leaving the dark backing and the border.
  if (bar.fillRight > a.x) dl->AddRectFilled(a, ImVec2(bar.fillRight, b.y), HudColour(e.colour), 4.0f);
  dl->AddRect(a, b, 0x28FFFFFF, 4.0f, ImDrawFlags_None, 1.0f);
  if (e.text.empty()) return;
  const TextRun t = Run(e.text);
  const HudVec ts = ef.textSize;
  // Centred in the bar: between 100 and 300, a text 60 px wide starts at (400 - 60) / 2 = 170. A
  // text wider than the bar sticks out equally on both sides.
  AddOutlinedText(dl, ImGui::GetFont(), ef.textPx, ImVec2((a.x + b.x - ts.x) * 0.5f, (a.y + b.y - ts.y) * 0.5f),
                  0xE6FFFFFF, t.begin, t.end);
}

void DrawLine(ImDrawList* dl, const HudElement& e, const HudFrame& f) {
  const HudLineShape l = HudLineGeometry(e, f.width, f.height);
  dl->AddLine(V(l.from), V(l.to), HudColour(e.colour), l.thickness);
}

void DrawRect(ImDrawList* dl, const HudElement& e, const HudFrame& f) {
  const HudRectShape r = HudRectGeometry(e, f.width, f.height);
  if (r.filled) {
    dl->AddRectFilled(V(r.box.min), V(r.box.max), HudColour(e.colour));
  } else {
    // Both corners come in by half a pixel, which keeps the stroke's path inside the box.
    dl->AddRect(ImVec2(r.box.min.x + 0.5f, r.box.min.y + 0.5f), ImVec2(r.box.max.x - 0.5f, r.box.max.y - 0.5f),
                HudColour(e.colour), 0.0f, ImDrawFlags_None, r.thickness);
  }
}

// Does not look at the shape's `drawn` flag: the caller has already turned away circles that fail
// it.
void DrawCircle(ImDrawList* dl, const HudElement& e, const HudCircleShape& c) {
  if (c.filled)
    dl->AddCircleFilled(V(c.centre), c.radius, HudColour(e.colour), kCircleSegments);
  else
    dl->AddCircle(V(c.centre), c.radius - 0.5f, HudColour(e.colour), kCircleSegments, 1.5f);
}

bool DrawImage(ImDrawList* dl, const HudElement& e, const HudFrame& f) {
  // The texture is required even when the wordmark font does the drawing; a font alone shows
  // nothing.
  if (f.wordmark == 0) return false;
  const HudImageShape img = HudImageGeometry(e, f.wordmarkWidth, f.wordmarkHeight, f.width, f.height);
  if (!img.drawn) return false;
  if (f.wordmarkFont != nullptr) {
    DrawWordmark(dl, f.wordmarkFont, V(img.box.min), V(img.box.max), HudColour(e.colour));
  } else {
    dl->AddImage(ImTextureRef(static_cast<ImTextureID>(f.wordmark)), V(img.box.min), V(img.box.max), ImVec2(0, 0),
                 ImVec2(1, 1), HudColour(e.colour));
  }
  return true;
}

// Bars mirrored from the top down both sides, two per band, the lowest band
// nearest the top.
void DrawSpectrum(ImDrawList* dl, ImVec2 c, float r, uint32_t colour, const render::BandArray& levels) {
  // 16 bars share the 180 degrees of a side, 11.25 each. The half step in the angle keeps the
  // first pair apart, at 5.625 degrees either side of the top.
  const float step = 180.0f / kSpectrumBarsPerSide;
  for (int j = 0; j < kSpectrumBarsPerSide; ++j) {
    // Multiplies before dividing: in whole numbers j / 16 would be 0 for every bar, and all would
    // show the lowest band.
    const float level = std::clamp(levels[j * render::kRadioBands / kSpectrumBarsPerSide], 0.0f, 1.0f);
    const float length = 5.0f + 44.0f * level;
    // The alpha stays in 40..240 and fits a byte because the level is clamped. A level of 0.5
    // gives a 27 px bar at alpha 140.
    const ImU32 col = HudWithAlpha(colour, static_cast<uint8_t>(40.0f + 200.0f * level));
    for (float side : {-1.0f, 1.0f}) {
      const float angle = 270.0f + side * (j + 0.5f) * step;
      dl->AddLine(Polar(c, r + 12.0f, angle), Polar(c, r + 12.0f + length, angle), col, 3.0f);
    }
  }
}

// Back plate, the radio's spectrum, rings and scale, the needle's trail,
// ticks, the needle, the hub and the label, in drawing order.
void DrawDial(ImDrawList* dl, const HudElement& e, const render::BandArray& spectrum, const HudFrame& f,
              const ElementFrame& ef) {
  // The scale starts at 150 degrees, lower left, and sweeps 240 degrees clockwise to 390, lower
  // right, leaving the bottom open. The needle's angle is on the same degrees.
  const float r = HudDialRadius(e, f.width, f.height);
  const ImVec2 c = V(HudDialCentre(e, r, f.width, f.height));
  const float angle = ef.needleAngle;
  const uint32_t colour = HudColour(e.colour);

  dl->AddCircleFilled(c, r + 10.0f, 0xAA100C08, kCircleSegments);
  if (f.radioPlaying) DrawSpectrum(dl, c, r, colour, spectrum);
  dl->AddCircle(c, r + 12.5f, HudWithAlpha(colour, 0x16), kCircleSegments, 5.0f);
  dl->AddCircle(c, r + 9.5f, HudWithAlpha(colour, 0x46), kCircleSegments, 1.6f);
  Arc(dl, c, r + 10.0f, 150.0f, 270.0f, 0x2DB4DCFF, 1.6f);
  dl->AddCircle(c, r - 4.5f, 0x5A000000, kCircleSegments, 1.0f);
  Arc(dl, c, r, 150.0f, 390.0f, 0x20FFFFFF, 6.0f);
  // 24 segments of 10 degrees fill the whole sweep, each with its own colour.
  for (int i = 0; i < 24; ++i) Arc(dl, c, r, 150.0f + 10.0f * i, 160.0f + 10.0f * i, HudScaleSegmentColour(i), 6.0f);
  // Tints the last 36 of the 240 degrees, the top 15% of the scale.
  Arc(dl, c, r, 354.0f, 390.0f, 0x463C46FF, 6.0f);
  // A needle at rest at the start has no trail; under half a degree there would be nothing worth
  // stroking.
  if (angle - 150.0f >= 0.5f) {
    Arc(dl, c, r, 150.0f, angle, HudWithAlpha(colour, 0x37), 12.0f);
    Arc(dl, c, r, 150.0f, angle, colour, 6.0f);
  }
  dl->AddCircleFilled(Polar(c, r, angle), 6.0f, HudWithAlpha(colour, 0x5A));
  // 17 ticks, because both ends carry one: 16 steps of 15 degrees make 240. The even ones are
  // long.
  for (int i = 0; i <= 16; ++i) {
    const bool major = i % 2 == 0;
    const float a = 150.0f + 15.0f * i;
    dl->AddLine(Polar(c, r - (major ? 14.0f : 8.0f), a), Polar(c, r, a), major ? 0xD2F0E6DC : 0x5AF0E6DC,
                major ? 2.0f : 1.0f);
  }
  const ImVec2 from = Polar(c, -12.0f, angle);
  const ImVec2 to = Polar(c, r - 11.0f, angle);
  dl->AddLine(ImVec2(from.x + 1.0f, from.y + 1.0f), ImVec2(to.x + 1.0f, to.y + 1.0f), 0x96000000, 3.5f);
  dl->AddLine(from, to, 0xFF505AFF, 3.0f);
  dl->AddCircleFilled(c, 8.0f, 0xFF1E1814);
  dl->AddCircleFilled(c, 6.5f, 0xFFF2EEEB);
  dl->AddCircle(c, 3.2f, 0xFF505AFF, 0, 1.5f);
  if (ef.shown == nullptr || ef.shown->empty()) return;
  ImFont* font = ImGui::GetFont();
  const TextRun t = Run(*ef.shown);
  const HudVec ts = ef.textSize;
  const ImVec2 at(c.x - ts.x * 0.5f, c.y + 0.42f * r - ts.y * 0.5f);
  AddOutlinedText(dl, font, ef.textPx, at, 0xF0FFFFFF, t.begin, t.end);
}

// Holds what the painters take from the element and the frame, save the text, which goes to the
// cache beside the key.
HudShapeKey KeyOf(const HudElement& e, const HudFrame& f, const ElementFrame& ef) {
  HudShapeKey k;
  k.kind = e.kind;
  k.flags = e.flags;
  k.anchor = e.anchor;
  k.colour = e.colour;
  k.x = e.x;
  k.y = e.y;
  k.w = e.w;
  k.h = e.h;
  // A dial is painted from its needle angle, not its value. With the value in the key, a change
  // would count as a new picture before the needle had moved.
  k.value = e.kind == kHudDial ? 0.0f : e.value;
  k.width = f.width;
  k.height = f.height;
  k.textPx = ef.textPx;
  k.textW = ef.textSize.x;
  k.textH = ef.textSize.y;
  k.needleAngle = ef.needleAngle;
  return k;
}

constexpr float kKeepOutGap = 8.0f;

// The element as drawn: where the server placed it, or, where that `at`
// meets the frame's keep-out box (the client's banner at the top), moved
// down to just below it into `moved`. The server's layout stays otherwise;
// the banner, its own notice, stays where players look for it.
const HudElement& ClearOfKeepOut(const HudElement& placed, const HudBox& at, const HudFrame& f, HudElement* moved) {
  const HudBox& k = f.keepOut;
  // A keep-out box without height switches the shift off. The negated tests also catch NaN, and a
  // height above 0 is needed for the division below.
  if (!(k.max.y > k.min.y) || !(f.height > 0.0f)) return placed;
  // Strict comparisons: an element that merely touches the box stays where it is.
  if (!(at.min.x < k.max.x && k.min.x < at.max.x && at.min.y < k.max.y && k.min.y < at.max.y)) return placed;
  // A bottom anchor counts its fractions up from the screen's foot.
  const bool fromBottom = placed.anchor == kHudBottomLeft || placed.anchor == kHudBottomRight;
  // A keep-out ending at 60 px, an element's top at 40 and a screen height of 1000 give (60 + 8 -
  // 40) / 1000 = 0.028 of the height.
  const float down = (k.max.y + kKeepOutGap - at.min.y) / f.height * (fromBottom ? -1.0f : 1.0f);
  *moved = placed;
  moved->y += down;
  // Lines and rectangles: their second point moves with the first.
  if (placed.kind == kHudLine || placed.kind == kHudRect) moved->h += down;
  return *moved;
}

}  // namespace

// Compares the floats exactly. A tolerance would let a slowly creeping needle keep matching an old
// picture.
bool operator==(const HudShapeKey& a, const HudShapeKey& b) {
  return a.kind == b.kind && a.flags == b.flags && a.anchor == b.anchor && a.colour == b.colour && a.x == b.x &&
         a.y == b.y && a.w == b.w && a.h == b.h && a.value == b.value && a.width == b.width && a.height == b.height &&
         a.textPx == b.textPx && a.textW == b.textW && a.textH == b.textH && a.needleAngle == b.needleAngle;
}

HudVec MeasureHudText(HudTextSize* memo, ImFont* font, float size, const std::string& text) {
  // The id is compared as well as the pointer, since another font may later live at the same
  // address.
  const unsigned fontId = font != nullptr ? font->FontId : 0;
  if (memo != nullptr && memo->valid && memo->font == font && memo->fontId == fontId && memo->size == size &&
      memo->text == text)
    return memo->measured;
  const TextRun t = Run(text);
  const ImVec2 m = font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.begin, t.end);
  if (memo != nullptr) {
    memo->text = text;
    memo->font = font;
    memo->fontId = fontId;
    memo->size = size;
    memo->measured = {m.x, m.y};
    memo->valid = true;
  }
  return {m.x, m.y};
}

// Returns whether anything was drawn. An empty text or an undrawn circle returns before `box` is
// written, whereas an image fills `box` even if it then draws nothing. None of these early returns
// moves the needle.
bool DrawHudElement(ImDrawList* dl, const HudElement& placed, float& needle, const render::BandArray& spectrum,
                    const HudFrame& f, HudElementCache* cache, HudBox* box) {
  // Declared out here because `e` may refer to it until the drawing is done.
  HudElement moved;
  // Handled apart because an image's box comes from the wordmark's size, not from measured text.
  if (placed.kind == kHudImage) {
    const HudElement& e = ClearOfKeepOut(
        placed, HudElementBox(placed, {}, f.wordmarkWidth, f.wordmarkHeight, f.width, f.height), f, &moved);
    if (box != nullptr) *box = HudElementBox(e, {}, f.wordmarkWidth, f.wordmarkHeight, f.width, f.height);
    return DrawImage(dl, e, f);
  }
  // Names the other kinds instead of text, so an unknown kind counts as text here just as it does
  // in the switch below.
  const bool textKind = placed.kind != kHudBar && placed.kind != kHudDial && placed.kind != kHudLine &&
                        placed.kind != kHudRect && placed.kind != kHudCircle;
  if (textKind && placed.text.empty()) return false;
  if (placed.kind == kHudCircle && !HudCircleGeometry(placed, f.width, f.height).drawn) return false;

  // What moves from frame to frame is settled first; the element is then
  // drawn in one piece, or replayed when it would draw the same.
  ElementFrame ef;
  ef.textPx = HudTextPx(kHudBaseTextPx, f.height);
  ef.shown = &placed.text;
  HudDialReading speedo;
  const bool speedometer = placed.kind == kHudDial && HudDialSpeedUnit(placed) != HudSpeedUnit::kNone;
  if (speedometer) {
    // The speed is asked for only by a speedometer, and a missing callback reads as 0. `shown`
    // then points into `speedo`, which must therefore live until the drawing is done.
    speedo = HudReadDial(placed, f.moveSpeed != nullptr ? f.moveSpeed() : 0.0f);
    ef.shown = &speedo.label;
  }
  const bool texted =
      !ef.shown->empty() && placed.kind != kHudLine && placed.kind != kHudRect && placed.kind != kHudCircle;
  if (texted) {
    // The speedometer's label changes with the speed: measured afresh.
    ef.textSize = MeasureHudText(speedometer || cache == nullptr ? nullptr : &cache->text, ImGui::GetFont(),
                                 ef.textPx, *ef.shown);
  }
  const HudElement& e =
      ClearOfKeepOut(placed, HudElementBox(placed, ef.textSize, 0, 0, f.width, f.height), f, &moved);
  if (box != nullptr) *box = HudElementBox(e, ef.textSize, 0, 0, f.width, f.height);
  if (e.kind == kHudDial) {
    // Stepped before the key is made, so the key holds the angle about to be drawn. Once the
    // needle rests, the angle stops changing and the dial can be replayed. Each call steps by
    // `dt`, so a second call in one frame would move it twice.
    needle = HudStepNeedle(needle, speedometer ? speedo.target : std::clamp(e.value, 0.0f, 1.0f), f.dt);
    ef.needleAngle = HudNeedleAngle(needle);
  }
  // A dial under a playing radio moves every frame: nothing to keep.
  const bool keepable = cache != nullptr && !(e.kind == kHudDial && f.radioPlaying);
  // The key comes from the shifted element, so a keep-out box that appears or goes away changes it
  // for the elements it moves.
  MeshRun* run = keepable ? cache->RunFor(KeyOf(e, f, ef), *ef.shown) : nullptr;
  DrawThroughRun(*dl, run, [&] {
    switch (e.kind) {
      case kHudBar: DrawBar(dl, e, f, ef); break;
      case kHudDial: DrawDial(dl, e, spectrum, f, ef); break;
      case kHudLine: DrawLine(dl, e, f); break;
      case kHudRect: DrawRect(dl, e, f); break;
      case kHudCircle: DrawCircle(dl, e, HudCircleGeometry(e, f.width, f.height)); break;
      default: DrawText(dl, e, f, ef); break;
    }
  });
  return true;
}

}  // namespace qv::overlay
