#pragma once
// The banner at the top of the screen while a newer build is known and the
// player has not dismissed it.
#include <string>

namespace qv::overlay {

bool UpdateBannerShown(bool dismissed, bool updateAvailable);

struct UpdateBannerTexts {
  const char* headline;
  std::string latest;
  std::string yourVersion;  // "(you have 1.0.0)"
  const char* hint;
};
UpdateBannerTexts MakeUpdateBannerTexts(const std::string& latestVersion, const char* runningVersion, bool english);

// The overlay's entry, unless the game is paused.
void DrawUpdateBanner();

}  // namespace qv::overlay
