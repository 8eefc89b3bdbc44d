#pragma once
// The fixed panels drawn in this frame (the status panel, the combat log),
// for the name tags drawn after them: a tag that would meet one is not drawn,
// so no panel covers a tag and no tag a panel.

namespace qv::overlay {

// Notes a panel's box for the current ImGui frame.
void NoteHudPanel(float x0, float y0, float x1, float y1);
// Whether the box meets a panel noted in the current ImGui frame.
bool MeetsHudPanel(float x0, float y0, float x1, float y1);

}  // namespace qv::overlay
