#pragma once
// Where each toast card goes and how opaque it is: pure, so the column can be
// checked without a renderer.
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/hud/hud_geometry.h"
#include "overlay/hud/toast.h"

namespace qv::overlay {

inline constexpr float kToastCardWidth = 320.0f;
inline constexpr float kToastRightMargin = 16.0f;
inline constexpr float kToastFirstTop = 64.0f;
inline constexpr float kToastWrapWidth = 292.0f;
inline constexpr float kToastGap = 10.0f;
inline constexpr float kToastSlideDistance = 40.0f;
// On a narrow screen a card takes at most this share of its width (its text
// wraps the narrower): grown with the HUD text, cards covered more than half
// of a 640-pixel screen.
inline constexpr float kToastMaxWidthShare = 0.4f;

// A card's width at `scale` on a display `displayWidth` wide.
float ToastCardWidth(float scale, float displayWidth);

// Height of a text; wrapWidth 0 means no wrapping.
using MeasureTextHeight = float (*)(const std::string& text, float wrapWidth);

// Fade-in over the first 280 ms, full until the duration, then fade-out; may
// be 0 or below (not drawn), never above 1.
float ToastOpacity(uint32_t elapsedMs, uint32_t durationMs);
// Smoothstep of the opacity: how far the card has slid in.
float ToastEase(float opacity);

// The column's size and start: sizes at `scale` times the constants above
// (the HUD text's size over the UI font's), the first card at `firstTop`.
struct ToastColumn {
  float scale = 1.0f;
  float firstTop = kToastFirstTop;
  // The server's elements as drawn this frame: a card that would cover one
  // steps down below it, unless that would take it past `bottom`.
  const HudBox* keepOut = nullptr;
  int keepOutCount = 0;
  // The plug-in's own panels: stepped past alike, and a card that finds no
  // room clear of them waits undrawn (taking no space) rather than cover one.
  const HudBox* panels = nullptr;
  int panelCount = 0;
  float bottom = FLT_MAX;
};

struct ToastCard {
  const Toast* toast = nullptr;
  float opacity = 0.0f;
  float left = 0.0f;
  float top = 0.0f;
  float width = kToastCardWidth;
  float height = 0.0f;
  float titleHeight = 0.0f;  // 0 without a title
  float bodyTop = 0.0f;
  float textLeft = 0.0f;
  float titleTop = 0.0f;
  float wrapWidth = kToastWrapWidth;
  float stripe = 4.0f;  // the accent stripe's width
};

// The cards of the active toasts, newest at the top; invisible ones take no
// space.
std::vector<ToastCard> LayoutToasts(const Toast* slots, int count, uint32_t now, float displayWidth,
                                    MeasureTextHeight measure, ToastColumn column = {});

}  // namespace qv::overlay
