#pragma once
// The wordmark drawn as display-font text at the size it is shown, over the
// strip's dark ground, capitals and gradient as the 174 x 17 image has them:
// the image stretched with linear filtering blurred its letters wherever it
// was drawn larger than its file.
#include "imgui.h"

namespace qv::overlay {

// The wordmark filling [min, max], tinted (each channel and the alpha
// multiplied by the tint's); nothing without a display font.
void DrawWordmark(ImDrawList* dl, ImFont* displayFont, ImVec2 min, ImVec2 max, ImU32 tint);

}  // namespace qv::overlay
