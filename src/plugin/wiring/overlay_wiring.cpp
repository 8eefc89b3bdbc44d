/*
 * Joins the overlay to the rest of the plugin in both directions through constant rows of function
 * pointers. BindOverlayRows publishes three of them: the toggle key's text, the toast entry and
 * the owners that the overlay calls for input, drawing and shutdown. The functions at the end go
 * the other way and forward the Present table's calls to the one Overlay. The rows hold only
 * addresses, so an owner is first touched when its entry is called.
 */
#include "plugin/wiring/overlay_wiring.h"

#include "network/owner_rows/overlay_hotkey.h"
#include "overlay/hud/combat_log_draw.h"
#include "overlay/hud/damage_numbers_draw.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/hud/widget_download.h"
#include "overlay/hud/widget_nametags.h"
#include "overlay/hud/widget_status.h"
#include "overlay/hud/widget_update_banner.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/window/window_body.h"
#include "plugin/capture_rows.h"
#include "plugin/wiring/nui_wiring.h"
#include "plugin/wiring/world_screen_wiring.h"
#include "render/toast_ops.h"
#include "ui/loadscreen/loadscreen.h"

namespace qv::core {
namespace {

// Formats the key at each call, so a changed toggle key shows without binding the view again.
std::string ToggleKeyText() { return overlay::FormatHotkey(overlay::Overlay::Instance().input.toggleKey); }
constexpr overlay::OverlayHotkeyView kHotkeyView{&ToggleKeyText};

// A null title or body becomes empty text, so Push gets a valid string either way. The type
// crosses as its bare number, so ToastType's values have to match what the notifications expect.
void PushLocalToast(render::ToastType type, const char* title, const char* body, uint32_t durationMs) {
  overlay::NotificationManager::Instance().Push(static_cast<uint8_t>(type), title ? title : "", body ? body : "",
                                                durationMs);
}
constexpr render::ToastOps kToastOps{&PushLocalToast};

// What the overlay's window procedure and frame reach of the other owners,
// all in this one row so no owner's binding can drop another's; an owner not
// built yet stays a no-op here until its own change binds it.
constexpr overlay::OverlayOwners kOwners{
    .browserCapturesInput = &NuiCapturesInput,
    .browserOnInput = &NuiOnInput,
    .loadscreenOnEscapeKey = &ui::LoadscreenEscapeKey,
    .captureHandleHotkey = &CaptureHandleHotkey,
    .worldScreensShutdown = &StopWorldScreens,
    .browserLayersShutdown = &NuiShutdown,
    .browserRuntimeShutdown = &BrowserRuntimeShutdown,
    .drawWindowBody = &overlay::DrawWindowBody,
    .drawDownloadHud = &overlay::DrawDownloadHud,
    .drawServerHud = &overlay::DrawServerHud,
    .drawToasts = &overlay::DrawToasts,
    .drawUpdateBanner = &overlay::DrawUpdateBanner,
    .drawDamageNumbers = &overlay::DrawDamageNumbers,
    .drawPeerNametags = &overlay::DrawPeerNametags,
    .drawStatusHud = &overlay::DrawStatusHud,
    .drawCombatLog = &overlay::DrawCombatLog,
};

}  // namespace

const overlay::OverlayOwners& ProductionOverlayOwners() { return kOwners; }

// Hands over the addresses of constants with static storage, so the receivers may keep the
// pointers for the life of the module.
void BindOverlayRows() {
  overlay::BindOverlayHotkeyView(&kHotkeyView);
  render::BindToastOps(&kToastOps);
  overlay::BindOverlayOwners(&kOwners);
}

void OverlayInitRow(uintptr_t device) { overlay::Overlay::Instance().Init(device); }
bool OverlayInitialisedRow() { return overlay::Overlay::Instance().input.initialised; }
void OverlayLoadImagesRow() { overlay::Overlay::Instance().LoadImages(); }
void OverlayShutdownRow() { overlay::Overlay::Instance().Shutdown(); }
// The row's signature carries the device, but Render takes none, so the argument stays unnamed.
void OverlayRenderRow(uintptr_t) { overlay::Overlay::Instance().Render(); }
void OverlayReleaseRow() { overlay::Overlay::Instance().ReleaseDeviceObjects(); }

}  // namespace qv::core
