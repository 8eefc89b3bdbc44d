#include "overlay/wordmark_draw.h"

#include <algorithm>
#include <cfloat>

#include "imgui_internal.h"

namespace qv::overlay {
namespace {

constexpr const char* kWordmarkText = "RE VOZADU";
// The strip's proportions, in its 17 rows: capitals 13 high on a baseline
// at 15; the ink runs from light at row 2 to the accent at the baseline; at
// most a third of the capitals' height between letters, 3 of 174 columns
// left free at each side.
constexpr float kRows = 17.0f, kCapitalRows = 13.0f, kBaselineRow = 15.0f, kInkFromRow = 2.0f;
constexpr float kSideShare = 3.0f / 174.0f;

ImU32 Tinted(int r, int g, int b, ImU32 tint) {
  const auto ch = [&](int v, int shift) { return static_cast<int>(v * ((tint >> shift) & 0xFF) / 255); };
  return IM_COL32(ch(r, IM_COL32_R_SHIFT), ch(g, IM_COL32_G_SHIFT), ch(b, IM_COL32_B_SHIFT),
                  static_cast<int>((tint >> IM_COL32_A_SHIFT) & 0xFF));
}

}  // namespace

void DrawWordmark(ImDrawList* dl, ImFont* font, ImVec2 min, ImVec2 max, ImU32 tint) {
  const float w = max.x - min.x, h = max.y - min.y;
  if (font == nullptr || !(w > 0.0f) || !(h > 0.0f)) return;
  dl->AddRectFilled(min, max, Tinted(11, 7, 5, tint));
  // The capitals' share of the font's size, from its own "E".
  constexpr float kProbe = 100.0f;
  const ImFontGlyph* e = font->GetFontBaked(kProbe)->FindGlyph('E');
  if (e == nullptr || !(e->Y1 > e->Y0)) return;
  const float capitals = kCapitalRows / kRows * h;
  const float size = capitals * kProbe / (e->Y1 - e->Y0);
  const float top = min.y + kBaselineRow / kRows * h - e->Y1 * size / kProbe;
  float natural = 0.0f;
  float advance[16] = {};
  int n = 0;
  for (const char* c = kWordmarkText; *c != '\0' && n < 16; ++c, ++n) {
    advance[n] = font->CalcTextSizeA(size, FLT_MAX, 0.0f, c, c + 1).x;
    natural += advance[n];
  }
  const float tracking = std::clamp((w * (1.0f - 2.0f * kSideShare) - natural) / static_cast<float>(n - 1), 0.0f,
                                    capitals / 3.0f);
  float x = min.x + (w - natural - tracking * static_cast<float>(n - 1)) * 0.5f;
  const int firstVertex = dl->VtxBuffer.Size;
  const ImU32 ink = Tinted(255, 255, 255, tint);
  for (int i = 0; i < n; ++i) {
    dl->AddText(font, size, ImVec2(IM_ROUND(x), IM_ROUND(top)), ink, kWordmarkText + i, kWordmarkText + i + 1);
    x += advance[i] + tracking;
  }
  ImGui::ShadeVertsLinearColorGradientKeepAlpha(dl, firstVertex, dl->VtxBuffer.Size,
                                                ImVec2(min.x, min.y + kInkFromRow / kRows * h),
                                                ImVec2(min.x, min.y + kBaselineRow / kRows * h),
                                                Tinted(255, 179, 71, tint), Tinted(255, 138, 0, tint));
}

}  // namespace qv::overlay
