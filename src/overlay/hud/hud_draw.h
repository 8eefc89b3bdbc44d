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

// What an element's shapes are built from, besides the display's drawing
// state: the stored fields (a dial's value moves only its needle), the
// display size and the measured text.
struct HudShapeKey {
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint8_t anchor = 0;
  uint32_t colour = 0;
  float x = 0, y = 0, w = 0, h = 0, value = 0;
  float width = 0, height = 0;
  float textW = 0, textH = 0;
};
bool operator==(const HudShapeKey& a, const HudShapeKey& b);

// What one element's drawing keeps from frame to frame: its measured text
// and the recorded stretches of its shapes (a dial has four that stand
// still, and two for its needle, kept while the needle rests) and of its
// text (kept while the text reads the same).
struct HudElementCache {
  static constexpr int kNeedleRuns = 4;
  static constexpr int kTextRun = 6;
  HudTextSize text;
  HudShapeKey key;
  bool keyed = false;
  float needleAngle = 0.0f;
  std::string runText;
  std::array<MeshRun, 7> runs;
  void Forget() {
    keyed = false;
    for (MeshRun& r : runs) r.Forget();
  }
  // The text run for `drawn`, forgotten when the text reads otherwise.
  MeshRun* TextRun(const std::string& drawn) {
    if (drawn != runText) {
      runText = drawn;
      runs[kTextRun].Forget();
    }
    return &runs[kTextRun];
  }
  // A moved needle: only its own runs are built again.
  void KeyNeedle(float angle) {
    if (angle == needleAngle) return;
    needleAngle = angle;
    for (int i = kNeedleRuns; i < static_cast<int>(runs.size()); ++i) runs[i].Forget();
  }
};

// `needle` is the element's smoothed needle (dials only), `spectrum` the
// frame's eased radio levels, `cache` what the element kept from earlier
// frames (none: everything is built afresh). False when the element drew
// nothing.
bool DrawHudElement(ImDrawList* list, const HudElement& e, float& needle, const render::BandArray& spectrum,
                    const HudFrame& frame, HudElementCache* cache = nullptr);

}  // namespace qv::overlay
