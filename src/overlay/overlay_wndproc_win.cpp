// The subclass procedure SetWindowLongA installs over the game window's.
#include <windows.h>

#include "overlay/overlay.h"

namespace qv::overlay {
namespace {

// Windows calls this as a plain function without an object, so it finds the overlay through the
// singleton; what HandleMessage returns is the message's answer.
LRESULT CALLBACK OverlayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return static_cast<LRESULT>(Overlay::Instance().HandleMessage(reinterpret_cast<uintptr_t>(window), message,
                                                                 static_cast<uintptr_t>(wParam),
                                                                 static_cast<intptr_t>(lParam)));
}

}  // namespace

// Handed out as an integer, so the caller needs no Windows types.
uintptr_t OverlayWndProcAddress() { return reinterpret_cast<uintptr_t>(&OverlayWndProc); }

}  // namespace qv::overlay
