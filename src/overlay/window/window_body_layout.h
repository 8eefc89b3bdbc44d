#pragma once
// Where the window body's controls were drawn, for tests that click them.
#include "imgui.h"

namespace qv::overlay {

// Where the body's controls were drawn in the last frame, for tests that
// click them; recorded only while a layout is bound.
struct WindowBodyLayout {
  ImVec2 tabCentre[8] = {};
  bool tabDrawn[8] = {};
  ImVec2 languageCentre[2] = {};  // CZ, EN (the header's, or the General sub-tab's when drawn after it)
  ImVec2 languageLabelCentre = {};  // "Interface language" on the General sub-tab
  // The header row's items (title group, language buttons, status) and the rule under them.
  ImVec2 headerMin[8] = {}, headerMax[8] = {};
  int headerItems = 0;
  float ruleTop = 0.0f, ruleBottom = 0.0f;
  bool searchFieldDrawn = false;
  bool searchInTabRow = false;
  ImVec2 searchMin = {}, searchMax = {};
  int resultRows = 0;
  ImVec2 resultCentre[32] = {};
};
void RecordWindowBodyLayout(WindowBodyLayout* layout);
WindowBodyLayout* RecordedWindowBodyLayout();

}  // namespace qv::overlay
