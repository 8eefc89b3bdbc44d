#include "overlay/hud/hud_text_size.h"

#include <algorithm>

#include "overlay/hud/hud_geometry.h"

namespace qv::overlay {
namespace {

std::vector<float>* g_sizes = nullptr;

}  // namespace

float HudTextPx(float px1080, float height) { return std::max(kHudTextMinPx, px1080 * HudTextScale(height)); }

void RecordHudTextSizes(std::vector<float>* sizes) { g_sizes = sizes; }

void NoteHudTextSize(float px) {
  if (g_sizes != nullptr) g_sizes->push_back(px);
}

}  // namespace qv::overlay
