#pragma once
// What the overlay's window procedure and frame hand on to owners built
// elsewhere (browser layers, loading screen, capture, world screens, the
// browser runtime). Every entry does nothing until the composition root
// binds the owner's own.
#include <cstdint>

namespace qv::overlay {

struct OverlayOwners {
  // The browser layers want the mouse and keyboard.
  bool (*browserCapturesInput)();
  // A window message for the browser layers (a wheel's point already in
  // client coordinates); true when consumed.
  bool (*browserOnInput)(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // ESC while the loading screen may be open; true when it was dismissed.
  bool (*loadscreenOnEscapeKey)();
  // A key press for the capture hotkeys; true when handled.
  bool (*captureHandleHotkey)(uint32_t vk, bool ctrl, bool shift, bool alt);
  // The window is closing: in this order, while the message loop still runs.
  void (*worldScreensShutdown)();
  void (*browserLayersShutdown)();
  void (*browserRuntimeShutdown)();
  // The frame's pieces: the window body inside the settings window; the
  // download panel every frame; the rest unless the game is paused, in the
  // order of Overlay::DrawHud.
  void (*drawWindowBody)();
  void (*drawDownloadHud)();
  void (*drawServerHud)();
  void (*drawToasts)();
  void (*drawUpdateBanner)();
  void (*drawDamageNumbers)();
  void (*drawPeerNametags)();
  void (*drawStatusHud)();
  void (*drawCombatLog)();
};

const OverlayOwners& CurrentOverlayOwners();
// Binds a row (nullptr: back to the defaults); returns the previous one.
const OverlayOwners* BindOverlayOwners(const OverlayOwners* owners);

}  // namespace qv::overlay
