// Settings sub-tabs this build does not carry yet.
#include "imgui.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"

namespace qv::overlay {

void Overlay::DrawSettingsPage() { ImGui::TextColored(kMuted, "%s", "Not available in this build"); }
void Overlay::DrawSettingsGeneral() {}
void Overlay::DrawSettingsVisual() {}

}  // namespace qv::overlay
