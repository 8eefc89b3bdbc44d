#pragma once
// The fixed panels drawn in this frame (the download panel, the status
// panel, the combat log) and the toast cards, for what is drawn after them:
// a name tag that would meet one moves clear of it, and the toasts step past
// the panels, so no panel covers a tag or a card, no card a tag, and none of
// those a panel.
#include "overlay/hud/hud_geometry.h"

namespace qv::overlay {

// Notes a panel's box for the current ImGui frame.
void NoteHudPanel(float x0, float y0, float x1, float y1);
// Notes a toast card's box for the current ImGui frame: tags keep clear of
// it as of a panel; the other cards do not step past it.
void NoteHudCard(float x0, float y0, float x1, float y1);
// Whether the box meets a panel or card noted in the current ImGui frame.
bool MeetsHudPanel(float x0, float y0, float x1, float y1);
// The panels (not the cards) noted in the current ImGui frame, up to `max` of them.
int NotedHudPanels(HudBox* out, int max);
// Where a box from `x0` to `x1`, `height` tall, goes to keep clear of the
// panels and cards noted in the current frame: `*top` stays where it meets none, else
// moves up above or down below the boxes it meets, the shorter way that
// stays within 0..`screenH`. False when neither way leaves a place.
bool ClearOfHudPanels(float x0, float x1, float height, float screenH, float* top);

}  // namespace qv::overlay
