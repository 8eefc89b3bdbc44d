#pragma once
// A shown HUD element as the server's set command leaves it in the store.
#include <cstdint>

#include "overlay/hud/hud_element.h"

namespace qv::overlay::testing {

inline HudElement ShownElement(uint8_t kind, uint8_t anchor, float x, float y, float w = 0, float h = 0,
                               float value = 0, const char* text = "") {
  HudElement e;
  e.active = true;
  e.kind = kind;
  e.anchor = anchor;
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  e.value = value;
  e.flags = kHudVisible;
  e.text = text;
  return e;
}

}  // namespace qv::overlay::testing
