// The window procedure's body: the overlay's state and the owners' answers
// into a plan, run against the system.
#include <string>

#include "core/log/log.h"
#include "core/settings/config.h"
#include "imgui.h"
#include "network/owner_rows/model_preview_view.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "platform/os_env.h"
#include "platform/window_system.h"

namespace qv::overlay {
namespace {

intptr_t CallPrevious(const WndMessage& m) {
  Overlay& o = Overlay::Instance();
  return platform::Os().Windows().CallProcedure(o.previousWndProc, o.hwnd, m.message, m.wParam, m.lParam);
}
void HideCursor() { platform::Os().Windows().HideCursor(); }
bool ClientOrigin(int32_t* x, int32_t* y) {
  return platform::Os().Windows().ClientOrigin(Overlay::Instance().hwnd, x, y);
}
void Log(uint8_t level, const std::string& line) { core::LogF(level, "%s", line.c_str()); }

}  // namespace

intptr_t Overlay::HandleMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const OverlayOwners& owners = CurrentOverlayOwners();
  const render::ModelPreviewView& preview = render::CurrentModelPreviewView();
  const OverlayBackend& b = Backend();
  InputView view;
  view.browserCapture = owners.browserCapturesInput();
  view.previewActive = render::IsPreviewOpen(preview.state());
  view.imguiContext = context_ != nullptr;
  view.mods = Modifiers{b.keyHeld(wm::kVkControl), b.keyHeld(wm::kVkShift), b.keyHeld(wm::kVkMenu)};

  // Function pointers without state: the few that need more than the
  // message reach the overlay through Instance().
  static constexpr auto kImGui = [](const WndMessage& m) {
    Overlay& o = Overlay::Instance();
    if (o.context_ == nullptr) return;
    ImGui::SetCurrentContext(o.context_);
    o.Backend().imguiWndProc(o.hwnd, m.message, m.wParam, m.lParam);
  };
  static constexpr auto kSet = [](std::string_view key, std::string_view value) {
    return Overlay::Instance().Settings().Set(key, value);
  };
  static constexpr WndProcEnv kEnv{&CallPrevious, &HideCursor, kImGui, &ClientOrigin, kSet, &Log};

  const WndMessage m{message, wParam, lParam};
  (void)window;  // the subclassed window is hwnd
  return RunWndPlan(DecideWndProc(m, input, view), m, input, view, owners, preview, kEnv);
}

}  // namespace qv::overlay
