/*
 * Computes every number the splash drawing needs from plain inputs. Settings are clamped first,
 * SplashClock picks the animation's start, ComputeSplashFrame turns elapsed time into fade and
 * zoom progress, and the remaining functions derive texture coordinates, colour bytes and the
 * decode size from those.
 */
#include "render/loadscreen_art/splash_math.h"

#include <algorithm>
#include <cmath>

namespace qv::render {

namespace {
// 63.5 times the square root of 2, with the centre halfway between texels 63 and 64.
constexpr float kVignetteCorner = 89.80256f;  // distance of a corner texel from the centre
constexpr float kVignetteCentre = 63.5f;
constexpr uint32_t kDefaultTextureLimit = 4096;

uint8_t SplashByte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }
}  // namespace

SplashSettings ClampSplashSettings(bool enable, bool effects, float vignette, float zoom, int fadeMs, int zoomMs) {
  SplashSettings s;
  s.enable = enable;
  s.effects = effects;
  // Clamping would let NaN through, so a value that is not finite switches the effect off.
  s.vignette = std::isfinite(vignette) ? std::clamp(vignette, 0.0f, 1.0f) : 0.0f;
  s.zoom = std::isfinite(zoom) ? std::clamp(zoom, 0.0f, 0.4f) : 0.0f;
  s.fadeMs = std::max(fadeMs, 0);
  s.zoomMs = std::max(zoomMs, 1);
  return s;
}

void SplashClock::Advance(uint32_t now, int rawScreenIndex) {
  // Indexes from 7 up all count as -1, so moving between them does not restart the animation.
  const int screen = rawScreenIndex >= kSplashScreenCount ? -1 : rawScreenIndex;
  if (lastDrawTick == 0 || now - lastDrawTick > kSplashRestartGapMs || screen != lastScreenIndex) animStartTick = now;
  lastDrawTick = now;
  lastScreenIndex = screen;
}

SplashFrame ComputeSplashFrame(const SplashSettings& s, uint32_t now, uint32_t animStart) {
  if (!s.effects) return {1.0f, 0.0f};
  const float elapsed = static_cast<float>(now - animStart);
  // A fade time of 0 skips the division; otherwise 350 ms of 700 gives 0.5.
  const float fade = s.fadeMs == 0 ? 1.0f : std::clamp(elapsed / static_cast<float>(s.fadeMs), 0.0f, 1.0f);
  const float t = std::clamp(elapsed / static_cast<float>(std::max(s.zoomMs, 1)), 0.0f, 1.0f);
  return {fade, t * t * (3.0f - 2.0f * t)};
}

TextureWindow ComputeTextureWindow(const SplashSettings& s, float m) {
  if (!s.effects || !(s.zoom > 0)) return {0, 0, 1, 1};
  // With zoom 0.06 and m 1, half is 0.47 and drift 0.015: left 0.045, right 0.985, top 0.015,
  // bottom 0.955. The drift is at most half the margin, so the window stays inside the picture.
  const float half = (1.0f - s.zoom * m) / 2.0f;
  const float drift = s.zoom * m * m / 4.0f;
  return {0.5f + drift - half, 0.5f - drift - half, 0.5f + drift + half, 0.5f - drift + half};
}

uint8_t PictureGrey(float fade) { return SplashByte(fade * 255.0f); }

uint8_t VignetteQuadAlpha(float fade, float vignette) { return SplashByte(fade * vignette * 255.0f); }

uint8_t VignetteTexelAlpha(int x, int y) {
  const float dx = static_cast<float>(x) - kVignetteCentre, dy = static_cast<float>(y) - kVignetteCentre;
  // Clear up to 58 percent of the corner distance, then rising as a square: texel (0, 63) gets 23,
  // a corner 255.
  const float e = std::clamp((std::sqrt(dx * dx + dy * dy) / kVignetteCorner - 0.58f) / 0.42f, 0.0f, 1.0f);
  return SplashByte(e * e * 255.0f);
}

SplashSize FitSplashToCaps(uint32_t width, uint32_t height, uint32_t maxWidth, uint32_t maxHeight) {
  if (maxWidth == 0) maxWidth = kDefaultTextureLimit;
  if (maxHeight == 0) maxHeight = kDefaultTextureLimit;
  if (width == 0 || height == 0 || (width <= maxWidth && height <= maxHeight)) return {width, height, false};
  // The tighter limit sets one scale for both sides: 8192 x 4096 under 4096 x 4096 becomes 4096 x
  // 2048.
  const double scale = std::min(static_cast<double>(maxHeight) / height, static_cast<double>(maxWidth) / width);
  const auto side = [&](uint32_t v) { return std::max<uint32_t>(1, static_cast<uint32_t>(v * scale)); };
  return {side(width), side(height), true};
}

}  // namespace qv::render
