#pragma once
// One server HUD element drawn into an ImGui draw list, from the pure
// geometry of hud_geometry.h. Texts from the server are drawn as they stand.
#include <array>

#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_manager.h"

struct ImDrawList;

namespace qv::overlay {

// `needle` is the element's smoothed needle (dials only), `spectrum` the
// frame's eased radio levels. False when the element drew nothing.
bool DrawHudElement(ImDrawList* list, const HudElement& e, float& needle, const render::BandArray& spectrum,
                    const HudFrame& frame);

}  // namespace qv::overlay
