#pragma once
// The plug-in's own artwork over the game's loading screens, and the same
// drawing for the overlay's six-second preview. This part decides: settings,
// the decode attempts and when the art is given up, and the animation clock.
// The artwork's bytes, its decoding and the device work come through
// SplashArtSource. Game thread only.
#include <cstdint>
#include <span>

#include "render/loadscreen_art/splash_math.h"

namespace qv::render {

class SplashArtSource {
 public:
  virtual ~SplashArtSource() = default;
  // The embedded PNG (resource RT_RCDATA 101); empty when the build has none.
  virtual std::span<const uint8_t> Resource() = 0;
  // Decodes into a texture of `device`, scaled to its limits; false on failure.
  virtual bool Decode(uintptr_t device, std::span<const uint8_t> png, uint32_t* width, uint32_t* height) = 0;
  // Releases the textures made for the previous device.
  virtual void Release() = 0;
  // The artwork over the whole viewport at this fade and zoom progress (and
  // the vignette with effects); every device state it changes is put back.
  virtual void DrawQuad(uintptr_t device, const SplashSettings& s, float fade, float m) = 0;
};

// The game's DisplaySplashScreen and the bytes its 1.0 US build starts with.
inline constexpr uint32_t kDisplaySplashScreen = 0x58FF60;
inline constexpr uint8_t kDisplaySplashScreenBytes[8] = {0x83, 0xEC, 0x18, 0xE8, 0xE8, 0x73, 0x19, 0x00};
// The int holding the loading screen the game shows.
inline constexpr uint32_t kLoadingScreenIndex = 0x8D093C;

// The module's own artwork and device work as production builds them: the
// Windows edge decodes through the imaging component, the POSIX stand-in refuses.
SplashArtSource& ProductionSplashArtSource();

inline constexpr int kSplashDecodeAttempts = 4;

class LoadscreenArt {
 public:
  explicit LoadscreenArt(SplashArtSource& source) : source_(source) {}
  LoadscreenArt(const LoadscreenArt&) = delete;
  LoadscreenArt& operator=(const LoadscreenArt&) = delete;

  static LoadscreenArt& Instance();
  // Whether DisplaySplashScreen holds the bytes the hook was written for
  // (false when they cannot be read).
  static bool CheckHookSite();

  // Reads the settings once the settings file is loaded (tried again until then).
  void LoadSettings();
  // The artwork as a texture of `device`: decoded on first use, rebuilt only
  // for another device, given up for good after a missing resource or four
  // failed decodes.
  bool EnsureArtwork(uintptr_t device);
  // The fade and zoom of this draw, or false when nothing is to be drawn.
  bool BeginDraw(uintptr_t device, uint32_t now, int rawScreenIndex, bool preview, SplashFrame* frame);
  // One draw, from the splash detour or the Present chain. Nothing without a
  // device or after giving up; a fault while drawing gives up for good.
  void DrawGuarded(uintptr_t device, bool preview);
  // The Present chain's row: the preview while its deadline lies ahead, then
  // the deadline cleared.
  void PresentPreview(uintptr_t device, uint32_t now);
  // The overlay's preview button: shows the art for six seconds from now.
  void StartPreview(uint32_t now);
  // Shutdown and device loss: textures released, state cleared.
  void Release();

  const SplashSettings& Settings() const { return settings_; }
  SplashSettings& MutableSettings() { return settings_; }
  bool Failed() const { return failed_; }
  int Attempts() const { return attempts_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  const SplashClock& Clock() const { return clock_; }
  uint32_t previewStartTick = 0;
  uint32_t previewUntil = 0;  // SplashPreviewUntil: the Present chain draws while it lies ahead

 private:
  SplashArtSource& source_;
  SplashSettings settings_;
  bool settingsLoaded_ = false;
  bool failed_ = false;
  int attempts_ = 0;
  uintptr_t device_ = 0;
  uint32_t width_ = 0, height_ = 0;
  SplashClock clock_;
};

inline constexpr uint32_t kSplashPreviewMs = 6000;

}  // namespace qv::render
