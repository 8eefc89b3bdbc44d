/*
 * Turns a stored HUD element, a display size in pixels and, where needed, a measured text or
 * texture size into screen shapes, colours and dial readings. Placement starts with
 * HudAnchorPoint, which finds the pixel an element hangs on, and HudPivot, which says what part of
 * the element sits there. HudElementBox goes through the same shape functions, so its boxes follow
 * a change made to them. No state is kept here: the needle and band easing take the previous level
 * and return the next, which the caller must store.
 */
#include "overlay/hud/hud_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "overlay/hud/hud_text_size.h"

namespace qv::overlay {
namespace {

// The game's move speed is in units per 1/50 s; this makes it km/h.
constexpr float kMoveSpeedToKmh = 179.28625f;
constexpr float kKmhToMph = 0.621371f;
// Full scale of the two speedometers.
constexpr float kDialFullKmh = 200.0f;
constexpr float kDialFullMph = 125.0f;
// Applied in km/h before the conversion, so the mph label tops out at 62136.
constexpr float kMaxKmh = 99999.0f;

// The centre anchor is on neither side, so its coordinates run from the top left like those of
// kHudTopLeft.
bool RightSide(uint8_t anchor) { return anchor == kHudTopRight || anchor == kHudBottomRight; }
bool BottomSide(uint8_t anchor) { return anchor == kHudBottomLeft || anchor == kHudBottomRight; }

// Moves a start left or up so `extent` stays before `limit`, then to at least 0.
float KeepOnScreen(float start, float extent, float limit) { return std::max(std::min(start, limit - extent), 0.0f); }

// Centre of a round shape `size` across whose pivot sits on `point`: a pivot of 0 moves it half
// the size right or down, 1 half the size left or up, 0.5 not at all.
HudVec Offset(HudVec point, HudVec pivot, float size) {
  return {point.x + (0.5f - pivot.x) * size, point.y + (0.5f - pivot.y) * size};
}

}  // namespace

// 0x11223300 becomes 0xFF332211: the colour bytes swap order and the zero alpha turns opaque.
uint32_t HudColour(uint32_t c) {
  const uint32_t r = c >> 24;
  const uint32_t g = (c >> 16) & 0xFF;
  const uint32_t b = (c >> 8) & 0xFF;
  const uint32_t a = (c & 0xFF) == 0 ? 0xFF : (c & 0xFF);
  return a << 24 | b << 16 | g << 8 | r;
}

uint32_t HudWithAlpha(uint32_t packed, uint8_t alpha) { return (packed & 0x00FFFFFF) | uint32_t{alpha} << 24; }

// On a 1920-wide display fx 0.1 gives x 192 from the left, or 1728 with a right-hand anchor.
HudVec HudAnchorPoint(uint8_t anchor, float fx, float fy, float width, float height) {
  HudVec p{fx * width, fy * height};
  if (RightSide(anchor)) p.x = width - p.x;
  if (BottomSide(anchor)) p.y = height - p.y;
  return p;
}

HudVec HudPivot(uint8_t anchor) {
  if (anchor == kHudCentre) return {0.5f, 0.5f};
  return {RightSide(anchor) ? 1.0f : 0.0f, BottomSide(anchor) ? 1.0f : 0.0f};
}

// A box larger than the display starts at 0 and runs off the right or bottom edge.
HudVec HudPlaceBox(HudVec point, HudVec pivot, HudVec size, float width, float height) {
  return {KeepOnScreen(point.x - pivot.x * size.x, size.x, width),
          KeepOnScreen(point.y - pivot.y * size.y, size.y, height)};
}

float HudTextScale(float height) { return std::clamp(height / 1080.0f, 0.55f, 1.6f); }

// Widths scale with the display's width, heights with the clamped text scale. At 1920 x 1080 a
// text of 100 x 16 gives 190 x 22: the minimum width wins, but the padded text height does.
HudBarShape HudBarGeometry(const HudElement& e, HudVec textSize, float width, float height) {
  const float v = HudTextScale(height);
  const float x = width / 1920.0f;
  const HudVec size{std::max(20.0f * x + textSize.x, 190.0f * x), std::max(6.0f * v + textSize.y, 18.0f * v)};
  const HudVec topLeft =
      HudPlaceBox(HudAnchorPoint(e.anchor, e.x, e.y, width, height), HudPivot(e.anchor), size, width, height);
  HudBarShape bar;
  bar.box = {topLeft, {topLeft.x + size.x, topLeft.y + size.y}};
  bar.fillRight = topLeft.x + std::clamp(e.value, 0.0f, 1.0f) * size.x;
  return bar;
}

// Here w and h are the second end point, measured from the same anchor as the first, and value is
// the thickness, 1.5 when not positive.
HudLineShape HudLineGeometry(const HudElement& e, float width, float height) {
  const HudVec a = HudAnchorPoint(e.anchor, e.x, e.y, width, height);
  const HudVec b = HudAnchorPoint(e.anchor, e.w, e.h, width, height);
  return {{a.x + 0.5f, a.y + 0.5f}, {b.x + 0.5f, b.y + 0.5f}, e.value > 0.0f ? e.value : 1.5f};
}

HudRectShape HudRectGeometry(const HudElement& e, float width, float height) {
  HudVec a = HudAnchorPoint(e.anchor, e.x, e.y, width, height);
  const HudVec b = HudAnchorPoint(e.anchor, e.w, e.h, width, height);
  const HudVec size{b.x - a.x, b.y - a.y};
  // w and h name the opposite corner, so the size can come out negative, as with a right-hand
  // anchor and w above x. KeepOnScreen needs a positive extent, so such a rectangle stays where
  // its corners put it.
  if (size.x > 0.0f && size.y > 0.0f) a = {KeepOnScreen(a.x, size.x, width), KeepOnScreen(a.y, size.y, height)};
  HudRectShape rect;
  rect.box = {a, {a.x + size.x, a.y + size.y}};
  rect.filled = (e.flags & kHudFilled) != 0;
  rect.thickness = e.value > 0.0f ? e.value : 1.5f;
  return rect;
}

HudCircleShape HudCircleGeometry(const HudElement& e, float width, float height) {
  HudCircleShape c;
  // The value is the radius in pixels; 0 or less selects 8, so only a positive value below 0.5
  // leaves the circle undrawn.
  c.radius = e.value > 0.0f ? e.value : 8.0f;
  c.centre = Offset(HudAnchorPoint(e.anchor, e.x, e.y, width, height), HudPivot(e.anchor), 2.0f * c.radius);
  c.filled = (e.flags & kHudFilled) != 0;
  c.drawn = c.radius >= 0.5f;
  return c;
}

HudImageShape HudImageGeometry(const HudElement& e, uint32_t textureWidth, uint32_t textureHeight, float width,
                               float height) {
  HudImageShape img;
  // Leaving here also keeps the aspect division below from dividing by zero.
  if (textureWidth == 0 || textureHeight == 0) return img;
  const float aspect = static_cast<float>(textureWidth) / static_cast<float>(textureHeight);
  const float wantW = e.w * width;
  const float wantH = e.h * height;
  HudVec size;
  // A missing side follows from the texture's aspect, and with neither given the image is 40 px
  // high. A 400 x 100 texture then gives 160 x 40; with both sides given it is stretched to them.
  if (!(wantH > 0.0f)) {
    size.x = wantW > 0.0f ? wantW : 40.0f * aspect;
    size.y = size.x / aspect;
  } else {
    size.y = wantH;
    size.x = wantW > 0.0f ? wantW : wantH * aspect;
  }
  const HudVec point = HudAnchorPoint(e.anchor, e.x, e.y, width, height);
  const HudVec pivot = HudPivot(e.anchor);
  img.box.min = {point.x - pivot.x * size.x, point.y - pivot.y * size.y};
  img.box.max = {img.box.min.x + size.x, img.box.min.y + size.y};
  img.drawn = true;
  return img;
}

HudBox HudElementBox(const HudElement& e, HudVec textSize, uint32_t textureWidth, uint32_t textureHeight, float width,
                     float height) {
  switch (e.kind) {
    case kHudBar: return HudBarGeometry(e, textSize, width, height).box;
    case kHudDial: {
      const float r = HudDialRadius(e, width, height);
      const HudVec c = HudDialCentre(e, r, width, height);
      const float reach = r + 14.0f;  // the outer ring
      return {{c.x - reach, c.y - reach}, {c.x + reach, c.y + reach}};
    }
    case kHudLine: {
      const HudLineShape l = HudLineGeometry(e, width, height);
      // The ends may come in either order, so the corners are sorted; the line's thickness is not
      // counted.
      return {{std::min(l.from.x, l.to.x), std::min(l.from.y, l.to.y)},
              {std::max(l.from.x, l.to.x), std::max(l.from.y, l.to.y)}};
    }
    case kHudRect: return HudRectGeometry(e, width, height).box;
    case kHudCircle: {
      const HudCircleShape c = HudCircleGeometry(e, width, height);
      return {{c.centre.x - c.radius, c.centre.y - c.radius}, {c.centre.x + c.radius, c.centre.y + c.radius}};
    }
    case kHudImage: return HudImageGeometry(e, textureWidth, textureHeight, width, height).box;
    default: {
      const HudVec at = HudPlaceBox(HudAnchorPoint(e.anchor, e.x, e.y, width, height), HudPivot(e.anchor), textSize,
                                    width, height);
      return {at, {at.x + textSize.x, at.y + textSize.y}};
    }
  }
}

float HudDialRadius(const HudElement& e, float width, float height) {
  // w is the dial's diameter as a fraction of the display width: 0.1 at 1920 gives a radius of 96.
  // The label minimum below comes after this clamp and can raise the result.
  const float r = e.w > 0.0f ? std::clamp(e.w * width / 2.0f, 28.0f, 160.0f)
                             : std::clamp(82.0f * height / 1080.0f, 34.0f, 160.0f);
  // A label is drawn at the HUD text's size inside the dial: the dial is
  // large enough to hold it.
  return e.text.empty() ? r : std::max(r, kHudDialRadiusPerLabelPx * HudTextPx(kHudBaseTextPx, height));
}

// The anchor offset allows 10 px beyond the radius, the screen margin 14. A dial of radius 82 at
// the top-left corner is first centred at 92, then pushed to 96. When the display is too small for
// both margins, the left and top ones win.
HudVec HudDialCentre(const HudElement& e, float radius, float width, float height) {
  const HudVec c = Offset(HudAnchorPoint(e.anchor, e.x, e.y, width, height), HudPivot(e.anchor), 2.0f * (radius + 10.0f));
  const float margin = radius + 14.0f;
  return {std::max(std::min(c.x, width - margin), margin), std::max(std::min(c.y, height - margin), margin)};
}

float HudStepNeedle(float needle, float target, float dt) {
  if (std::fabs(target - needle) > 0.9f) return target;
  // The exponential makes the easing independent of frame rate: two steps of half the time land
  // where one full step does. At 60 frames a second each step covers about 12% of the gap.
  return needle + (target - needle) * (1.0f - std::exp(-8.0f * dt));
}

float HudNeedleAngle(float needle) { return 150.0f + 240.0f * needle; }

uint32_t HudScaleSegmentColour(int segment) {
  // Segment 23 is the last, so t reaches exactly 1 there. Red climbs from 60 to 240 in the first
  // half, then green falls from 200 to 30; blue and the low alpha stay fixed.
  const float t = std::clamp(static_cast<float>(segment) / 23.0f, 0.0f, 1.0f);
  float r = 240.0f;
  float g = 200.0f;
  if (t < 0.5f)
    r = 60.0f + (240.0f - 60.0f) * (t / 0.5f);
  else
    g = 200.0f + (30.0f - 200.0f) * ((t - 0.5f) / 0.5f);
  const uint32_t ri = static_cast<uint32_t>(std::lround(r));
  const uint32_t gi = static_cast<uint32_t>(std::lround(g));
  return uint32_t{26} << 24 | uint32_t{55} << 16 | gi << 8 | ri;
}

float HudSmoothBand(float level, float target, float dt) {
  // The result is fed back in as the next `level`, so one NaN let through would stay in the band
  // for good.
  if (!std::isfinite(target)) target = 0.0f;
  target = std::clamp(target, 0.0f, 1.0f);
  const float rate = target > level ? 40.0f : 10.0f;
  // The clamp makes a long frame land on the target rather than overshoot: rising over 0.05 s
  // gives 40 * 0.05 = 2, cut to 1.
  return level + (target - level) * std::clamp(rate * dt, 0.0f, 1.0f);
}

HudSpeedUnit HudDialSpeedUnit(const HudElement& e) {
  // Written as a negated comparison so that a NaN value is no speedometer either.
  if (!(e.value >= FLT_MAX)) return HudSpeedUnit::kNone;
  if (e.text == "CLIENT_KMH") return HudSpeedUnit::kKmh;
  if (e.text == "CLIENT_MPH") return HudSpeedUnit::kMph;
  return HudSpeedUnit::kNone;
}

// A speedometer's stored text only selects the unit and is replaced by the speed. A move speed of
// 0.5 is about 89.6 km/h: the label reads "90 km/h" and the target is 0.448, taken from the
// unrounded speed.
HudDialReading HudReadDial(const HudElement& e, float moveSpeed) {
  const HudSpeedUnit unit = HudDialSpeedUnit(e);
  if (unit == HudSpeedUnit::kNone) return {std::clamp(e.value, 0.0f, 1.0f), e.text};
  // A corrupt speed reads as standing still; a wild one stays a short label.
  const float kmh = std::isfinite(moveSpeed) ? std::min(std::fabs(moveSpeed) * kMoveSpeedToKmh, kMaxKmh) : 0.0f;
  const bool mph = unit == HudSpeedUnit::kMph;
  const float speed = mph ? kmh * kKmhToMph : kmh;
  char label[32];
  std::snprintf(label, sizeof label, mph ? "%.0f mph" : "%.0f km/h", speed);
  const float target = std::clamp(speed / (mph ? kDialFullMph : kDialFullKmh), 0.0f, 1.0f);
  return {target, label};
}

}  // namespace qv::overlay
