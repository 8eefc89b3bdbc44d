#pragma once
// The fixed panels drawn in this frame (the download panel, the status
// panel, the combat log), for what is drawn after them: a name tag that
// would meet one moves clear of it, and the toasts step past them, so no
// panel covers a tag or a card and none of those a panel.
#include "overlay/hud/hud_geometry.h"

namespace qv::overlay {

// Notes a panel's box for the current ImGui frame.
void NoteHudPanel(float x0, float y0, float x1, float y1);
// Whether the box meets a panel noted in the current ImGui frame.
bool MeetsHudPanel(float x0, float y0, float x1, float y1);
// The panels noted in the current ImGui frame, up to `max` of them.
int NotedHudPanels(HudBox* out, int max);
// Where a box from `x0` to `x1`, `height` tall, goes to keep clear of the
// panels noted in the current frame: `*top` stays where it meets none, else
// moves up above or down below the panels it meets, the shorter way that
// stays within 0..`screenH`. False when neither way leaves a place.
bool ClearOfHudPanels(float x0, float x1, float height, float screenH, float* top);

}  // namespace qv::overlay
