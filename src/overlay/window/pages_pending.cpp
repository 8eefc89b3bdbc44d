// Pages this build does not carry yet: each says so in one muted line.
#include "imgui.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"

namespace qv::overlay {
namespace {

void NotAvailable() { ImGui::TextColored(kMuted, "%s", "Not available in this build"); }

}  // namespace

void Overlay::DrawPatchesPage() { NotAvailable(); }

}  // namespace qv::overlay
