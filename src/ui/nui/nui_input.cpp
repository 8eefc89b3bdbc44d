// Window messages for the layers that capture input. The wheel's point comes
// in client coordinates: the overlay's window procedure converts it.
#include <algorithm>

#include "ui/nui/nui_geometry.h"
#include "ui/nui/nui_manager.h"

namespace qv::ui {
namespace {

// The window messages a layer takes.
namespace wm {
// The values are Win32's own message codes, so no windows.h is needed here.
constexpr uint32_t kKeyDown = 0x0100, kKeyUp = 0x0101, kChar = 0x0102;
constexpr uint32_t kSysKeyDown = 0x0104, kSysKeyUp = 0x0105, kSysChar = 0x0106;
constexpr uint32_t kMouseMove = 0x0200, kLButtonDown = 0x0201, kLButtonUp = 0x0202;
constexpr uint32_t kRButtonDown = 0x0204, kRButtonUp = 0x0205, kMButtonDown = 0x0207, kMButtonUp = 0x0208;
constexpr uint32_t kMouseWheel = 0x020A;
}  // namespace wm

enum class Route { kNone, kKey, kMouse };

Route RouteOf(uint32_t msg) {
  switch (msg) {
    case wm::kKeyDown: case wm::kKeyUp: case wm::kChar:
    case wm::kSysKeyDown: case wm::kSysKeyUp: case wm::kSysChar:
      return Route::kKey;
    case wm::kMouseMove: case wm::kLButtonDown: case wm::kLButtonUp: case wm::kRButtonDown:
    case wm::kRButtonUp: case wm::kMButtonDown: case wm::kMButtonUp: case wm::kMouseWheel:
      return Route::kMouse;
    default:
      return Route::kNone;  // double clicks, WM_DEADCHAR and the rest
  }
}

// Layers narrower or shorter than this count as windowed.
constexpr float kFullScreenFraction = 0.999f;

}  // namespace

// Offers one message to each open layer that captures input and returns true if at least one took
// it. RecomputeCapture keeps the flag tested first, which spares the loop when no layer wants
// input.
bool NuiManager::OnInput(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (!anyCapturesInput_) return false;
  const Route route = RouteOf(msg);
  if (route == Route::kNone) return false;
  const auto bits = static_cast<uint32_t>(lParam);
  // Each half is signed: 0xFFFF means -1, a point just left of or above the client area.
  const int x = static_cast<int16_t>(bits & 0xFFFF), y = static_cast<int16_t>(bits >> 16);
  bool taken = false;
  for (NuiLayer& layer : layers_) {
    if (!layer.open || layer.backend == nullptr || (layer.flags & kNuiCapturesInput) == 0) continue;
    // A layer waiting for its next draw to size it has extent 0; 1 stands in until then.
    const int tw = std::max(layer.texWidth, 1), th = std::max(layer.texHeight, 1);
    const int lx = x - NuiInputOrigin(tw, layer.w, layer.x), ly = y - NuiInputOrigin(th, layer.h, layer.y);
    const bool inside = lx >= 0 && lx < tw && ly >= 0 && ly < th;
    const bool windowed = layer.w < kFullScreenFraction || layer.h < kFullScreenFraction;
    // Keys skip this test and reach every capturing layer, and a full-screen layer takes the mouse
    // even outside its bounds.
    if (route == Route::kMouse && windowed && !inside) continue;
    IBrowserBackend& b = *layer.backend;
    switch (msg) {
      case wm::kMouseMove: b.MouseMove(lx, ly); break;
      // Buttons are numbered 0 left, 1 middle, 2 right.
      case wm::kLButtonDown: b.MouseClick(0, true, lx, ly); break;
      case wm::kLButtonUp: b.MouseClick(0, false, lx, ly); break;
      case wm::kRButtonDown: b.MouseClick(2, true, lx, ly); break;
      case wm::kRButtonUp: b.MouseClick(2, false, lx, ly); break;
      case wm::kMButtonDown: b.MouseClick(1, true, lx, ly); break;
      case wm::kMButtonUp: b.MouseClick(1, false, lx, ly); break;
      // The wheel delta is the signed high word of wParam: 0xFF88 is -120, one notch back.
      case wm::kMouseWheel: b.MouseWheel(static_cast<int16_t>((wParam >> 16) & 0xFFFF), lx, ly); break;
      default: b.Key(msg, wParam, lParam); break;
    }
    // The loop goes on, so overlapping layers can all receive the same message.
    taken = true;
  }
  return taken;
}

}  // namespace qv::ui
