// Pages this build does not carry yet: each says so in one muted line.
#include "imgui.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/pages.h"

namespace qv::overlay {
namespace {

void NotAvailable() { ImGui::TextColored(kMuted, "%s", "Not available in this build"); }

}  // namespace

void DrawAssetsPage() { NotAvailable(); }
void DrawActorsPage() { NotAvailable(); }
void DrawPlayersPage() { NotAvailable(); }
void Overlay::DrawConnectionPage() { NotAvailable(); }
void Overlay::DrawPatchesPage() { NotAvailable(); }
void Overlay::DrawSettingsPage() { NotAvailable(); }

}  // namespace qv::overlay
