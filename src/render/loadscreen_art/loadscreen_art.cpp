/*
 * Decides whether the loading artwork is drawn and at which fade and zoom, and leaves the pixels
 * to the SplashArtSource. DrawGuarded is the way in for both the loading screen and the preview:
 * it calls BeginDraw, which loads settings, secures the texture through EnsureArtwork and picks
 * the animation start, then hands the frame to DrawQuad. failed_ stops further drawing once set,
 * while device_ records which device the texture belongs to.
 */
#include "render/loadscreen_art/loadscreen_art.h"

#include "core/log/log.h"
#include "core/settings/config.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::render {

using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;

void LoadscreenArt::LoadSettings() {
  if (settingsLoaded_) return;
  core::Config& c = core::Config::Instance();
  c.EnsureLoaded();
  // Leaves settingsLoaded_ unset, so the defaults apply for now and the next call tries again.
  if (!c.IsLoaded()) return;
  settingsLoaded_ = true;
  settings_ = ClampSplashSettings(c.GetBool("splash_enable", true), c.GetBool("splash_effects", false),
                                  c.GetFloat("splash_vignette", 0.35f), c.GetFloat("splash_zoom", 0.06f),
                                  c.GetInt("splash_fade_ms", 700), c.GetInt("splash_zoom_ms", 30000));
}

bool LoadscreenArt::EnsureArtwork(uintptr_t device) {
  if (device_ != 0) {
    // A non-zero device_ means a texture exists. For another device it is released first and then
    // decoded anew below.
    if (device_ == device) return true;
    source_.Release();
    device_ = 0;
    width_ = height_ = 0;
  }
  if (failed_) return false;
  const std::span<const uint8_t> png = source_.Resource();
  if (png.empty()) {
    failed_ = true;
    LogF(kLogWrn, "LoadscreenArt: the embedded splash resource is missing from this build - the stock loading screens stay");
    return false;
  }
  // Calls one to four reach the decoder; the fifth gives up. A success sets the count back to 0.
  if (++attempts_ > kSplashDecodeAttempts) {
    failed_ = true;
    return false;
  }
  uint32_t w = 0, h = 0;
  if (!source_.Decode(device, png, &w, &h)) {
    if (attempts_ == 1)
      LogF(kLogWrn,
           "LoadscreenArt: could NOT decode the embedded artwork - retrying a few frames, then the stock loading "
           "screens stay");
    return false;
  }
  device_ = device;
  width_ = w;
  height_ = h;
  failed_ = false;
  attempts_ = 0;
  LogF(kLogInf, "LoadscreenArt: embedded artwork decoded (%dx%d)", static_cast<int>(w), static_cast<int>(h));
  return true;
}

bool LoadscreenArt::BeginDraw(uintptr_t device, uint32_t now, int rawScreenIndex, bool preview, SplashFrame* frame) {
  LoadSettings();
  if ((!settings_.enable && !preview) || !EnsureArtwork(device)) return false;
  // A preview leaves the clock's last tick and screen index alone and only replaces the start
  // tick.
  if (preview) {
    clock_.animStartTick = previewStartTick;
  } else {
    clock_.Advance(now, rawScreenIndex);
  }
  *frame = ComputeSplashFrame(settings_, now, clock_.animStartTick);
  return true;
}

void LoadscreenArt::DrawGuarded(uintptr_t device, bool preview) {
  if (device == 0 || failed_) return;
  const bool ran = platform::RunGuarded([&] {
    const uint32_t now = platform::Os().TickCount();
    const int screen = preview ? -1 : platform::Mem().ReadOr<int32_t>(kLoadingScreenIndex, -1);
    SplashFrame frame{};
    if (BeginDraw(device, now, screen, preview, &frame)) source_.DrawQuad(device, settings_, frame.fade, frame.m);
  });
  // EnsureArtwork may have given up during this same run; the second test keeps that from being
  // reported again as a drawing fault.
  if (!ran && !failed_) {
    failed_ = true;
    LogF(qv::core::kLogErr, "LoadscreenArt: drawing the artwork faulted - the stock loading screens stay");
  }
}

void LoadscreenArt::PresentPreview(uintptr_t device, uint32_t now) {
  // Zero stands for no preview, so it cannot be compared as a deadline.
  if (previewUntil == 0) return;
  // Signed difference: the deadline still counts across the tick counter's wrap.
  if (static_cast<int32_t>(now - previewUntil) < 0) {
    DrawGuarded(device, true);
  } else {
    previewUntil = 0;
  }
}

void LoadscreenArt::StartPreview(uint32_t now) {
  LoadSettings();
  previewStartTick = now;
  previewUntil = now + kSplashPreviewMs;
}

void LoadscreenArt::Release() {
  // failed_, attempts_ and the settings are kept on purpose of the state's scope: artwork that was
  // given up stays given up after a device loss.
  if (device_ != 0) source_.Release();
  device_ = 0;
  width_ = height_ = 0;
  clock_ = SplashClock{};
  previewUntil = 0;
}

}  // namespace qv::render
