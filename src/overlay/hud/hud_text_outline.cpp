#include "overlay/hud/hud_text_outline.h"

#include <cmath>

namespace qv::overlay {
namespace {

float Linear(ImU32 c, int shift) {
  const float s = static_cast<float>((c >> shift) & 0xFF) / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

ImU32 HudOutlineFor(ImU32 text) {
  const float l = 0.2126f * Linear(text, IM_COL32_R_SHIFT) + 0.7152f * Linear(text, IM_COL32_G_SHIFT) +
                  0.0722f * Linear(text, IM_COL32_B_SHIFT);
  // Contrast against black is (l + 0.05) / 0.05, against white 1.05 / (l + 0.05).
  const bool black = (l + 0.05f) * (l + 0.05f) >= 0.05f * 1.05f;
  const ImU32 alpha = text & IM_COL32_A_MASK;
  return alpha | (black ? 0u : (0x00FFFFFFu));
}

void AddOutlinedText(ImDrawList* dl, ImFont* font, float size, ImVec2 at, ImU32 colour, const char* text,
                     const char* end, bool heavy) {
  const ImU32 outline = HudOutlineFor(colour);
  const int right = heavy ? 2 : 1;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= right; ++dx)
      if (dy != 0 || dx < 0 || dx >= right) dl->AddText(font, size, ImVec2(at.x + dx, at.y + dy), outline, text, end);
  dl->AddText(font, size, at, colour, text, end);
  if (heavy) dl->AddText(font, size, ImVec2(at.x + 1.0f, at.y), colour, text, end);
}

}  // namespace qv::overlay
