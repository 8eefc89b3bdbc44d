/*
 * Turns the toast slots into placed cards in one pass per call, keeping no state between calls.
 * The active toasts are sorted newest first, each gets an opacity from its age, and the ones still
 * visible are measured and stacked down a column at the right edge. A card steps below boxes it
 * would cover, and the next card starts below wherever it ended up.
 */
#include "overlay/hud/toast_layout.h"

#include <algorithm>

namespace qv::overlay {

ToastRgb ToastAccent(uint8_t type) {
  static constexpr ToastRgb kAccents[] = {{51, 204, 255}, {102, 255, 136}, {255, 170, 0}, {255, 68, 68}};
  return kAccents[type < 4 ? type : 0];
}

float ToastOpacity(uint32_t elapsedMs, uint32_t durationMs) {
  const float fade = static_cast<float>(kToastFadeMs);
  float m;
  // With a duration of 4000, opacity is 0.5 at 140 ms, 1 from 280 ms, 0.5 again at 4140 ms and 0
  // at 4280 ms. The last branch is reached only once the duration has passed, so its unsigned
  // subtraction cannot wrap.
  if (elapsedMs < kToastFadeMs) {
    m = static_cast<float>(elapsedMs) / fade;
  } else if (elapsedMs < durationMs) {
    m = 1.0f;
  } else {
    m = 1.0f - static_cast<float>(elapsedMs - durationMs) / fade;
  }
  return std::min(m, 1.0f);
}

float ToastEase(float m) { return m * m * (3.0f - 2.0f * m); }

float ToastCardWidth(float scale, float displayWidth) {
  const float k = scale > 0.0f ? scale : 1.0f;
  // At scale 1 a 640-pixel display gives min(320, 256) = 256. The floor of 28 is the part of an
  // unscaled card that is not text.
  return std::max(kToastCardWidth - kToastWrapWidth,
                  std::min(kToastCardWidth * k, kToastMaxWidthShare * displayWidth));
}

std::vector<ToastCard> LayoutToasts(const Toast* slots, int count, uint32_t now, float displayWidth,
                                    MeasureTextHeight measure, ToastColumn column) {
  // The pointers go on into the returned cards, so those are valid only while the caller's slots
  // stay in place.
  std::vector<const Toast*> order;
  for (int i = 0; i < count; ++i)
    if (slots[i].active) order.push_back(&slots[i]);
  std::stable_sort(order.begin(), order.end(), [](const Toast* a, const Toast* b) { return a->sequence > b->sequence; });

  std::vector<ToastCard> cards;
  const float k = column.scale > 0.0f ? column.scale : 1.0f;
  const float width = ToastCardWidth(k, displayWidth);
  const float columnLeft = displayWidth - kToastRightMargin * k - width;
  const float pad = 9.0f * k, titleGap = 4.0f * k;
  float top = column.firstTop;
  for (const Toast* t : order) {
    // Unsigned subtraction gives the right age even when the tick counter has wrapped since the
    // start.
    const float m = ToastOpacity(now - t->startTick, t->durationMs);
    if (m <= 0.0f) continue;
    ToastCard c;
    c.toast = t;
    c.opacity = m;
    c.width = width;
    // Kept at 1 or more because a wrap width of 0 would mean no wrapping.
    c.wrapWidth = std::max(1.0f, width - (kToastCardWidth - kToastWrapWidth) * k);
    c.stripe = 4.0f * k;
    // At opacity 0.5 the ease is 0.5 too, so at scale 1 the card stands 20 pixels right of its
    // resting place.
    c.left = columnLeft + (1.0f - ToastEase(m)) * kToastSlideDistance * k;
    c.textLeft = c.left + 16.0f * k;
    c.titleHeight = t->title.empty() ? 0.0f : measure(t->title, 0.0f);
    const float bodyHeight = t->body.empty() ? 0.0f : measure(t->body, c.wrapWidth);
    c.height = 2.0f * pad + c.titleHeight + bodyHeight + (t->title.empty() ? 0.0f : titleGap);
    // Past the server's elements and the panels in the column where the
    // card rests (not where it slides): each step ends below a box, so at
    // most one per box.
    const auto meets = [&](const HudBox& b, float y) {
      return b.min.x < columnLeft + width && columnLeft < b.max.x && b.min.y < y + c.height && y < b.max.y;
    };
    const int boxes = column.keepOutCount + column.panelCount;
    const auto box = [&](int i) -> const HudBox& {
      return i < column.keepOutCount ? column.keepOut[i] : column.panels[i - column.keepOutCount];
    };
    float clear = top;
    for (int round = 0; round <= boxes; ++round) {
      const HudBox* hit = nullptr;
      // The search starts again from the first box after each step, since stepping below one box
      // can land on another.
      for (int i = 0; i < boxes && hit == nullptr; ++i)
        if (meets(box(i), clear)) hit = &box(i);
      if (hit == nullptr) break;
      clear = hit->max.y + kToastGap * k;
    }
    // Stepped off the screen it would not be read at all: it stays in place,
    // unless that is over a panel.
    if (clear + c.height <= column.bottom) top = clear;
    bool overPanel = false;
    for (int i = 0; i < column.panelCount; ++i) overPanel = overPanel || meets(column.panels[i], top);
    // Leaves `top` unmoved, so an older, shorter card may still take the place.
    if (overPanel) continue;
    c.top = top;
    c.titleTop = top + pad;
    c.bodyTop = t->title.empty() ? top + pad : top + pad + c.titleHeight + titleGap;
    cards.push_back(c);
    top += c.height + kToastGap * k;
  }
  return cards;
}

}  // namespace qv::overlay
