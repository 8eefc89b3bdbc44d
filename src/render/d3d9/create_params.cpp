/*
 * Adjusts a game's device request before creation and records what changed. The v-sync, 10-bit and
 * borderless steps are tested separately, so one request can get all three.
 */
#include "render/d3d9/create_params.h"

namespace qv::render {

bool VsyncForcesImmediate(std::string_view vsync) { return vsync == "off" || vsync == "0"; }

CreateRewrite RewriteCreateParameters(const CreateRewriteSettings& settings, uint32_t deviceType,
                                      D3dPresentParameters& p, uint32_t screenWidth, uint32_t screenHeight) {
  CreateRewrite r;
  // Read before the v-sync step can overwrite it.
  r.gameInterval = p.presentationInterval;
  const bool hal = deviceType == kDevTypeHal;
  if (hal && VsyncForcesImmediate(settings.vsync)) {
    p.presentationInterval = kPresentIntervalImmediate;
    r.intervalForced = true;
  }
  // Unlike the other two steps, this applies to every device type.
  if (p.backBufferFormat == kFmtA2R10G10B10 && settings.coerce10bit) {
    p.backBufferFormat = kFmtX8R8G8B8;
    r.coerced = true;
  }
  if (settings.borderless && hal && p.windowed == 0) {
    p.windowed = 1;
    // A windowed device must ask for a refresh rate of zero.
    p.fullScreenRefreshRateInHz = 0;
    p.backBufferWidth = screenWidth;
    p.backBufferHeight = screenHeight;
    r.borderless = true;
  }
  return r;
}

const char* IntervalName(uint32_t interval) {
  if (interval == kPresentIntervalImmediate) return "off, frames uncapped";
  if (interval == kPresentIntervalOne) return "on, capped to the refresh rate";
  return "other";
}

}  // namespace qv::render
