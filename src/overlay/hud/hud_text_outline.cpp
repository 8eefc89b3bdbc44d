#include "overlay/hud/hud_text_outline.h"

#include <algorithm>
#include <cmath>

namespace qv::overlay {
namespace {

float Linear(ImU32 c, int shift) {
  const float s = static_cast<float>((c >> shift) & 0xFF) / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

float Luminance(ImU32 c) {
  return 0.2126f * Linear(c, IM_COL32_R_SHIFT) + 0.7152f * Linear(c, IM_COL32_G_SHIFT) +
         0.0722f * Linear(c, IM_COL32_B_SHIFT);
}

bool BlackOutline(float l) { return (l + 0.05f) * (l + 0.05f) >= 0.05f * 1.05f; }

// `c` a share `t` of the way to white (or black), each channel alike.
ImU32 Towards(ImU32 c, bool white, float t) {
  ImU32 out = c & IM_COL32_A_MASK;
  for (const int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT}) {
    const float v = static_cast<float>((c >> shift) & 0xFF);
    const float to = white ? v + (255.0f - v) * t : v * (1.0f - t);
    out |= static_cast<ImU32>(std::lround(std::clamp(to, 0.0f, 255.0f))) << shift;
  }
  return out;
}

ImU32 WithAlpha(ImU32 c, uint32_t alpha) { return (c & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT); }

}  // namespace

uint32_t HudTextDrawnAlpha(uint32_t alpha) {
  if (alpha >= kHudTextAlphaFloor) return alpha;
  if (alpha >= kHudTextVanishAlpha) return kHudTextAlphaFloor;
  // The last stretch of a fade runs from the floor down to nothing.
  return alpha * kHudTextAlphaFloor / kHudTextVanishAlpha;
}

uint32_t HudOutlineAlpha(uint32_t alpha) { return std::min<uint32_t>(0xFF, alpha * 0xFF / kHudTextVanishAlpha); }

int HudOutlineRings(float size) {
  return std::max(1, static_cast<int>(std::lround(std::clamp(size, 0.0f, 200.0f) / kHudOutlinePxPerRing)));
}

ImU32 HudOutlineFor(ImU32 text) {
  // Contrast against black is (l + 0.05) / 0.05, against white 1.05 / (l + 0.05).
  const bool black = BlackOutline(Luminance(text));
  return WithAlpha(black ? 0u : 0x00FFFFFFu, HudOutlineAlpha((text & IM_COL32_A_MASK) >> IM_COL32_A_SHIFT));
}

ImU32 HudReadableColour(ImU32 text) {
  const ImU32 c = WithAlpha(text, HudTextDrawnAlpha((text & IM_COL32_A_MASK) >> IM_COL32_A_SHIFT));
  const bool white = BlackOutline(Luminance(c));  // over a black ring, towards white
  // Judged as drawn: at its alpha over its own (opaque) outline.
  const float a = static_cast<float>((c & IM_COL32_A_MASK) >> IM_COL32_A_SHIFT) / 255.0f;
  const auto enough = [&](ImU32 x) {
    const ImU32 over = Towards(x, !white, 1.0f - a);
    const float l = Luminance(over);
    return (white ? (l + 0.05f) / 0.05f : 1.05f / (l + 0.05f)) >= kHudTextOutlineContrast;
  };
  if (enough(c)) return c;
  // The least move that reaches it, to a 64th.
  float lo = 0.0f, hi = 1.0f;
  for (int i = 0; i < 6; ++i) {
    const float mid = 0.5f * (lo + hi);
    (enough(Towards(c, white, mid)) ? hi : lo) = mid;
  }
  return Towards(c, white, hi);
}

void AddOutlinedText(ImDrawList* dl, ImFont* font, float size, ImVec2 at, ImU32 colour, const char* text,
                     const char* end, bool heavy) {
  const ImU32 outline = HudOutlineFor(colour);
  const ImU32 drawn = HudReadableColour(colour);
  const int rings = HudOutlineRings(size);
  const int right = heavy ? 1 : 0;  // the heavy text's second copy stands a pixel right
  // Eight copies a ring, each ring a pixel further out; the heavy text's
  // right column one further.
  for (int r = 1; r <= rings; ++r) {
    // A heavy text's wider rings skip the column its second copy's ring
    // covers: every ring holds a whole number of the text's two copies.
    const bool skipInner = heavy && r > 1;
    const int columns[] = {-r, 0, r, r + 1};
    for (int dy = -r; dy <= r; dy += r)
      for (int i = 0; i < 3 + right; ++i) {
        const int dx = columns[i];
        if (skipInner && i == 2) continue;
        if (dy == 0 && (dx == 0 || dx == right)) continue;  // the text's own copies
        dl->AddText(font, size, ImVec2(at.x + dx, at.y + dy), outline, text, end);
      }
  }
  dl->AddText(font, size, at, drawn, text, end);
  if (heavy) dl->AddText(font, size, ImVec2(at.x + 1.0f, at.y), drawn, text, end);
}

}  // namespace qv::overlay
