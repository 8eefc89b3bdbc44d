#pragma once
// What the Patches page drew in the last frame and where, for tests that
// click its controls; recorded only while a layout is bound.
#include <cstdint>
#include <string>
#include <vector>

#include "imgui.h"
#include "overlay/window/patches_page.h"

namespace qv::overlay {

struct PatchesPageLayout {
  std::vector<int32_t> headings;  // the categories whose heading was drawn, in order
  std::vector<std::string> rows;  // the ids of the rows drawn, in order
  std::vector<ImVec2> checkboxCentre;  // by row
  std::string flashingRow;
  float flashRowTop = 0.0f;  // the flashing row's top-left, screen
  float flashRowLeft = 0.0f;
  float bodyTop = 0.0f;      // the scrolling window's top and height
  float bodyHeight = 0.0f;
  int32_t laaState = LaaShownState::kUnread;
  bool enableLaaDrawn = false;
  ImVec2 enableLaaCentre;
  bool frameLimitDrawn = false;
  bool frameLimitUsable = false;
  ImVec2 sliderMin, sliderMax;
  ImVec2 stockCentre;
  FrameLimitNote note = FrameLimitNote::kTurnFixOn;
  std::vector<std::string> tooltip;  // the bullets of the tooltip shown
};
void RecordPatchesPageLayout(PatchesPageLayout* layout);

}  // namespace qv::overlay
