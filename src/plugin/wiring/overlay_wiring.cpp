#include "plugin/wiring/overlay_wiring.h"

#include "network/owner_rows/overlay_hotkey.h"
#include "overlay/overlay.h"

namespace qv::core {
namespace {

std::string ToggleKeyText() { return overlay::FormatHotkey(overlay::Overlay::Instance().input.toggleKey); }
constexpr overlay::OverlayHotkeyView kHotkeyView{&ToggleKeyText};

}  // namespace

void BindOverlayRows() { overlay::BindOverlayHotkeyView(&kHotkeyView); }

void OverlayInitRow(uintptr_t device) { overlay::Overlay::Instance().Init(device); }
bool OverlayInitialisedRow() { return overlay::Overlay::Instance().input.initialised; }
void OverlayLoadImagesRow() { overlay::Overlay::Instance().LoadImages(); }
void OverlayShutdownRow() { overlay::Overlay::Instance().Shutdown(); }
void OverlayRenderRow(uintptr_t) { overlay::Overlay::Instance().Render(); }
void OverlayReleaseRow() { overlay::Overlay::Instance().ReleaseDeviceObjects(); }

}  // namespace qv::core
