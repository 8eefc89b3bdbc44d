#pragma once
// The splash art's numbers: settings with their clamps, the animation clock,
// fade and zoom, the texture window, the vignette and the decode size.
// Pure: no device, no clock of its own.
#include <cstdint>

namespace qv::render {

struct SplashSettings {
  bool enable = true;
  bool effects = false;
  float vignette = 0.35f;  // 0..1
  float zoom = 0.06f;      // 0..0.4
  int fadeMs = 700;        // 0: no fade
  int zoomMs = 30000;      // at least 1
};

// The values as read, clamped as the drawing needs them.
SplashSettings ClampSplashSettings(bool enable, bool effects, float vignette, float zoom, int fadeMs, int zoomMs);

// A pause longer than this between draws is a new loading screen.
inline constexpr uint32_t kSplashRestartGapMs = 500;
// The game's loading-screen index; values from this one up are no screen.
inline constexpr int kSplashScreenCount = 7;

struct SplashClock {
  uint32_t lastDrawTick = 0;
  int lastScreenIndex = -1;
  uint32_t animStartTick = 0;
  // One draw of a loading screen: restarts the animation on the first draw,
  // after a pause or when the screen changed.
  void Advance(uint32_t now, int rawScreenIndex);
};

struct SplashFrame {
  float fade;  // 0 black .. 1 the full picture
  float m;     // zoom progress, smoothstep of time
};
SplashFrame ComputeSplashFrame(const SplashSettings& s, uint32_t now, uint32_t animStart);

struct TextureWindow {
  float left, top, right, bottom;
};
// The part of the artwork shown: narrows towards the centre and drifts right and up.
TextureWindow ComputeTextureWindow(const SplashSettings& s, float m);

// Colour bytes of the two quads.
uint8_t PictureGrey(float fade);
uint8_t VignetteQuadAlpha(float fade, float vignette);
// The vignette texture: 128 x 128, black, alpha rising towards the corners.
inline constexpr int kVignetteSide = 128;
uint8_t VignetteTexelAlpha(int x, int y);

// The decoded size: scaled down (never up) to fit the device's limits, each
// side at least 1; limits of 0 count as 4096.
struct SplashSize {
  uint32_t width, height;
  bool scaled;
};
SplashSize FitSplashToCaps(uint32_t width, uint32_t height, uint32_t maxWidth, uint32_t maxHeight);

}  // namespace qv::render
