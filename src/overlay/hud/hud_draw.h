#pragma once
// One server HUD element drawn into an ImGui draw list, from the pure
// geometry of hud_geometry.h. Texts from the server are drawn as they stand.
#include <array>
#include <string>

#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_geometry.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/mesh_replay.h"

struct ImDrawList;
struct ImFont;

namespace qv::overlay {

// The size of a text as last measured, good while the text, the font and
// the size stay the same.
struct HudTextSize {
  std::string text;
  const ImFont* font = nullptr;
  unsigned fontId = 0;
  float size = 0.0f;
  HudVec measured;
  bool valid = false;
};
// `text` measured in `font` at `size`, through `memo` when given.
HudVec MeasureHudText(HudTextSize* memo, ImFont* font, float size, const std::string& text);

// What an element's drawing is built from, besides the display's drawing
// state: the stored fields (a dial's value only through its needle), the
// display size, the text size and measured text, the needle's angle.
struct HudShapeKey {
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint8_t anchor = 0;
  uint32_t colour = 0;
  float x = 0, y = 0, w = 0, h = 0, value = 0;
  float width = 0, height = 0;
  float textPx = 0, textW = 0, textH = 0;
  float needleAngle = 0;
};
bool operator==(const HudShapeKey& a, const HudShapeKey& b);

// What one element's drawing keeps from frame to frame: its measured text
// and the whole element as one recorded run, replayed while the element
// would draw the same (same key, same text) and built again otherwise.
struct HudElementCache {
  HudTextSize text;
  HudShapeKey key;
  std::string drawnText;
  bool keyed = false;
  MeshRun run;
  void Forget() {
    keyed = false;
    run.Forget();
  }
  // The run for an element drawn from `k` and `shown`; forgotten when either changed.
  MeshRun* RunFor(const HudShapeKey& k, const std::string& shown) {
    if (!keyed || !(key == k) || drawnText != shown) {
      run.Forget();
      key = k;
      drawnText = shown;
      keyed = true;
    }
    return &run;
  }
};

// `needle` is the element's smoothed needle (dials only), `spectrum` the
// frame's eased radio levels, `cache` what the element kept from earlier
// frames (none: everything is built afresh). False when the element drew
// nothing.
// `box`, when given, receives the screen box the element covers.
bool DrawHudElement(ImDrawList* list, const HudElement& e, float& needle, const render::BandArray& spectrum,
                    const HudFrame& frame, HudElementCache* cache = nullptr, HudBox* box = nullptr);

}  // namespace qv::overlay
