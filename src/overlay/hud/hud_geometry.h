#pragma once
// Where and how big each server HUD element is drawn, and the dial's needle
// and speedometer: pure functions of the stored element and the display, so
// every placement rule is checked without a renderer.
#include <cstdint>
#include <string>

#include "overlay/hud/hud_element.h"

namespace qv::overlay {

struct HudVec {
  float x = 0.0f;
  float y = 0.0f;
};

// 0xRRGGBBAA to ImGui's packing (alpha in the top byte, red in the low byte);
// an alpha byte of 0 means opaque.
uint32_t HudColour(uint32_t rrggbbaa);
// A packed colour with its alpha replaced.
uint32_t HudWithAlpha(uint32_t packed, uint8_t alpha);

// The point (fx, fy) names, measured from the anchor's sides.
HudVec HudAnchorPoint(uint8_t anchor, float fx, float fy, float width, float height);
// The point of the element that sits on the anchor point, as fractions of its size.
HudVec HudPivot(uint8_t anchor);
// Top-left of a box of `size` whose pivot sits on `point`, moved left or up to
// stay on the screen, then to at least 0.
HudVec HudPlaceBox(HudVec point, HudVec pivot, HudVec size, float width, float height);

// The text scale for a display height: H / 1080 within 0.55..1.6.
float HudTextScale(float height);

struct HudBox {
  HudVec min;
  HudVec max;
};

struct HudBarShape {
  HudBox box;
  float fillRight = 0.0f;  // the fill runs from box.min.x to here
};
HudBarShape HudBarGeometry(const HudElement& e, HudVec textSize, float width, float height);

struct HudLineShape {
  HudVec from;
  HudVec to;
  float thickness = 1.5f;
};
HudLineShape HudLineGeometry(const HudElement& e, float width, float height);

struct HudRectShape {
  HudBox box;
  bool filled = false;
  float thickness = 1.5f;
};
HudRectShape HudRectGeometry(const HudElement& e, float width, float height);

struct HudCircleShape {
  HudVec centre;
  float radius = 8.0f;
  bool filled = false;
  bool drawn = true;  // false below half a pixel
};
HudCircleShape HudCircleGeometry(const HudElement& e, float width, float height);

// The wordmark image's box; `drawn` false without a loaded texture.
struct HudImageShape {
  HudBox box;
  bool drawn = false;
};
HudImageShape HudImageGeometry(const HudElement& e, uint32_t textureWidth, uint32_t textureHeight, float width,
                               float height);

// The screen box an element covers (`textSize`: its measured text), for what
// must keep out of the server's elements; empty for a kind that draws nothing.
HudBox HudElementBox(const HudElement& e, HudVec textSize, uint32_t textureWidth, uint32_t textureHeight, float width,
                     float height);

// The dial.
// A dial with a label is at least this many times the HUD text's size in
// radius: "190 km/h" ran into the rim of a 36-px dial at 640 x 480; at 3.1
// the label's corners stand clear of the inner ring and of the ticks.
inline constexpr float kHudDialRadiusPerLabelPx = 3.1f;
float HudDialRadius(const HudElement& e, float width, float height);
HudVec HudDialCentre(const HudElement& e, float radius, float width, float height);
// One frame of the needle towards `target`: a jump above 0.9, else an ease.
float HudStepNeedle(float needle, float target, float dt);
// Screen degrees, clockwise from +x: 150 at 0, 390 at 1.
float HudNeedleAngle(float needle);
// The colour of scale segment i of 24, green through yellow to red.
uint32_t HudScaleSegmentColour(int segment);
// One spectrum level eased towards its new value: quicker rising than falling.
float HudSmoothBand(float level, float target, float dt);

enum class HudSpeedUnit : uint8_t { kNone, kKmh, kMph };
// The speedometer runs only for the text "CLIENT_KMH" or "CLIENT_MPH" with a
// value of at least FLT_MAX.
HudSpeedUnit HudDialSpeedUnit(const HudElement& e);

struct HudDialReading {
  float target = 0.0f;  // 0..1
  std::string label;
};
// The needle's target and the label: the element's own, or for a
// speedometer the speed from the game's move-speed length.
HudDialReading HudReadDial(const HudElement& e, float moveSpeed);

}  // namespace qv::overlay
