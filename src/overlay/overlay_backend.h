#pragma once
// What the overlay needs of the system beyond the OS seam: ImGui's platform
// and renderer back ends, the image decoder and texture release, and the
// user32 hooks (cursor, preview key filter). Windows binds the real ones;
// off Windows they fail or do nothing, and tests bind fakes.
#include <cstddef>
#include <cstdint>

struct ImDrawData;

namespace qv::overlay {

struct OverlayBackend {
  bool (*platformInit)(uintptr_t window);
  void (*platformShutdown)();
  void (*platformNewFrame)();
  bool (*rendererInit)(uintptr_t device);
  void (*rendererShutdown)();
  void (*rendererNewFrame)();
  void (*renderDrawData)(ImDrawData* data);
  // Before a Reset: the renderer's own device objects go; they come back on
  // the next frame.
  void (*invalidateDeviceObjects)();
  // An embedded image into a new texture; false leaves the outputs alone.
  bool (*decodeImage)(uintptr_t device, const uint8_t* bytes, size_t size, uintptr_t* texture, uint32_t* width,
                      uint32_t* height);
  void (*releaseTexture)(uintptr_t texture);
  // The user32 hooks: installed at Init (each once), removed at Shutdown.
  void (*installCursorHooks)();
  void (*removeInputHooks)();
  void (*setPreviewKeyFilter)(bool on);
  // ImGui's Win32 message handler, fed by the window procedure.
  void (*imguiWndProc)(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // GetAsyncKeyState's high bit: the key is down now.
  bool (*keyHeld)(int32_t vk);
};

// The system's: ImGui's Win32 and DX9 back ends and WIC on Windows.
const OverlayBackend& SystemOverlayBackend();

}  // namespace qv::overlay
