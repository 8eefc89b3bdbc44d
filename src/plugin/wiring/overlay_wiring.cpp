#include "plugin/wiring/overlay_wiring.h"

#include "network/owner_rows/overlay_hotkey.h"
#include "overlay/hud/combat_log_draw.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/overlay_owners.h"
#include "overlay/overlay.h"
#include "render/toast_ops.h"

namespace qv::core {
namespace {

std::string ToggleKeyText() { return overlay::FormatHotkey(overlay::Overlay::Instance().input.toggleKey); }
constexpr overlay::OverlayHotkeyView kHotkeyView{&ToggleKeyText};

void PushLocalToast(render::ToastType type, const char* title, const char* body, uint32_t durationMs) {
  overlay::NotificationManager::Instance().Push(static_cast<uint8_t>(type), title ? title : "", body ? body : "",
                                                durationMs);
}
constexpr render::ToastOps kToastOps{&PushLocalToast};

}  // namespace

void BindOverlayRows() {
  overlay::BindOverlayHotkeyView(&kHotkeyView);
  render::BindToastOps(&kToastOps);
  // The owners row as bound so far (the defaults until then), with the HUD's entries.
  static overlay::OverlayOwners owners = overlay::CurrentOverlayOwners();
  owners.drawToasts = &overlay::DrawToasts;
  owners.drawCombatLog = &overlay::DrawCombatLog;
  overlay::BindOverlayOwners(&owners);
}

void OverlayInitRow(uintptr_t device) { overlay::Overlay::Instance().Init(device); }
bool OverlayInitialisedRow() { return overlay::Overlay::Instance().input.initialised; }
void OverlayLoadImagesRow() { overlay::Overlay::Instance().LoadImages(); }
void OverlayShutdownRow() { overlay::Overlay::Instance().Shutdown(); }
void OverlayRenderRow(uintptr_t) { overlay::Overlay::Instance().Render(); }
void OverlayReleaseRow() { overlay::Overlay::Instance().ReleaseDeviceObjects(); }

}  // namespace qv::core
