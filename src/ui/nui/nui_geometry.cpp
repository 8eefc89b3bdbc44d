/*
 * Turns layer fractions and frame regions into pixel sizes, quad vertices, input origins and
 * clipped texel bounds.
 */
#include "ui/nui/nui_geometry.h"

#include <algorithm>

namespace qv::ui {

int NuiPixelExtent(uint32_t viewport, float fraction) {
  // 1920 x 0.333 is 639.36; adding 0.5 gives 639.86, cut to 639.
  const float exact = static_cast<float>(viewport) * fraction + 0.5f;
  // Fractions are sanitised to 0.01..1; anything else still yields a sane size.
  if (!(exact >= 1.0f)) return 1;
  if (exact >= 65536.0f) return 65535;
  return static_cast<int>(exact);
}

NuiQuad BuildLayerQuad(float px, float py, int pw, int ph) {
  constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
  const float l = px - 0.5f, t = py - 0.5f;
  const float r = l + static_cast<float>(pw), b = t + static_cast<float>(ph);
  return NuiQuad{{{l, t, 0.0f, 1.0f, kOpaqueWhite, 0.0f, 0.0f},
                  {r, t, 0.0f, 1.0f, kOpaqueWhite, 1.0f, 0.0f},
                  {l, b, 0.0f, 1.0f, kOpaqueWhite, 0.0f, 1.0f},
                  {r, b, 0.0f, 1.0f, kOpaqueWhite, 1.0f, 1.0f}}};
}

int NuiInputOrigin(int extent, float size, float offset) {
  if (!(size > 0.0f)) return 0;
  // 960 / 0.5 x 0.25 gives 480, the left edge of a half-width layer a quarter across a 1920
  // viewport.
  return static_cast<int>(static_cast<float>(extent) / size * offset + 0.5f);
}

render::TexelRect RegionTexels(const FrameRegion& region, int width, int height) {
  const int left = std::clamp(region.x, 0, width), top = std::clamp(region.y, 0, height);
  // left is the lower bound, so a region outside comes out empty: x 120, width 10 on 100 texels
  // gives 100..100.
  const int right = std::clamp(region.x + region.width, left, width);
  const int bottom = std::clamp(region.y + region.height, top, height);
  return {left, top, right, bottom};
}

}  // namespace qv::ui
