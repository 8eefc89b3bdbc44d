#pragma once
// Where the window body's controls were drawn, for tests that click them.
#include "imgui.h"

namespace qv::overlay {

// Where the body's controls were drawn in the last frame, for tests that
// click them; recorded only while a layout is bound.
struct WindowBodyLayout {
  ImVec2 tabCentre[8] = {};
  bool tabDrawn[8] = {};
  ImVec2 languageCentre[2] = {};  // CZ, EN
  bool searchFieldDrawn = false;
  int resultRows = 0;
  ImVec2 resultCentre[32] = {};
};
void RecordWindowBodyLayout(WindowBodyLayout* layout);
WindowBodyLayout* RecordedWindowBodyLayout();

}  // namespace qv::overlay
