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

// Where the banner stands on screen: worked out before it is drawn, so the
// toasts drawn before it in the frame can keep clear of it.
struct UpdateBannerBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float px = 0;  // its text size
  float wrap = 0;  // the text's width; wider texts wrap
  bool oneLine = true;  // headline, version and "(you have ...)" side by side
};
UpdateBannerBox LayoutUpdateBanner(const UpdateBannerTexts& t, float displayWidth, float displayHeight);
// The box of the banner this frame; false when it is not shown.
bool CurrentUpdateBannerBox(UpdateBannerBox* box);

// The overlay's entry, unless the game is paused.
void DrawUpdateBanner();

}  // namespace qv::overlay
