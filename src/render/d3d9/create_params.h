#pragma once
// The rewrite of the presentation parameters at device creation, as a pure
// function of the settings, the device type and the game's request.
#include <cstdint>
#include <string_view>

#include "render/d3d9/d3d9_types.h"

namespace qv::render {

struct CreateRewriteSettings {
  std::string_view vsync;  // "off" or "0" (exact) force immediate presentation
  bool coerce10bit = true;
  bool borderless = false;
};

struct CreateRewrite {
  uint32_t gameInterval = 0;  // the interval the game asked for
  bool intervalForced = false;
  bool coerced = false;       // a 10-bit back buffer became 8-bit
  bool borderless = false;    // an exclusive full-screen request became a window
};

bool VsyncForcesImmediate(std::string_view vsync);

// Rewrites `params` in place; the screen size is the borderless window's size.
CreateRewrite RewriteCreateParameters(const CreateRewriteSettings& settings, uint32_t deviceType,
                                      D3dPresentParameters& params, uint32_t screenWidth, uint32_t screenHeight);

// The game's interval as the v-sync line names it.
const char* IntervalName(uint32_t interval);

}  // namespace qv::render
