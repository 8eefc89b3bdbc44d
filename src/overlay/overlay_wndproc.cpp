/*
 * Turns one window message into an ordered list of steps, then carries the list out. DecideWndProc
 * only reads its arguments; RunWndPlan changes InputFlags and calls the owners and the system
 * through function pointers. Rules that return early in DecideWndProc set the priority: menu key,
 * cursor, rebinds, toggle key, ESC, then the shared tail for ImGui and the game. Owner questions
 * are queued ahead of that tail, so an owner can take a message before either sees it.
 */
#include "overlay/overlay_wndproc.h"

namespace qv::overlay {
namespace {

constexpr uint8_t kInfo = 1;

// Bit 30 of a key-down's lParam says the key was already held. A key-up has it set too, so callers
// also test for a key-down.
bool IsRepeat(const WndMessage& m) { return (static_cast<uint32_t>(m.lParam) & (1u << 30)) != 0; }
bool IsKeyDown(uint32_t msg) { return msg == wm::kKeyDown || msg == wm::kSysKeyDown; }

// The six key messages a rebind keeps from the game.
bool IsKeyMessage(uint32_t msg) {
  return msg == wm::kKeyDown || msg == wm::kKeyUp || msg == wm::kChar || msg == wm::kSysKeyDown ||
         msg == wm::kSysKeyUp || msg == wm::kSysChar;
}

// The mouse messages an open UI keeps from the game; the middle double click
// and the X buttons still pass.
bool IsOwnedMouseMessage(uint32_t msg) {
  return (msg >= wm::kMouseMove && msg < wm::kMButtonDblClk) || msg == wm::kMouseWheel || msg == wm::kMouseHWheel;
}

const char* CaptureSettingName(int32_t mode) { return mode == 2 ? "capture_video_key" : "capture_key"; }

// What ImGui must hear even while nothing of it takes input: a key let go
// while the window was hidden would stay held, and a layout switched while
// hidden would type the next Czech text in the old code page.
bool KeepsImGuiInStep(uint32_t msg) {
  return msg == wm::kKeyUp || msg == wm::kSysKeyUp || msg == wm::kKillFocus || msg == wm::kSetFocus ||
         msg == wm::kInputLangChange;
}

// Steps 13 and 14: ImGui's share, then the game's.
void AddUiTail(WndPlan& plan, const WndMessage& m, const InputFlags& s, const InputView& v) {
  const bool uiOpen = s.visible || v.previewActive;
  // Queued before the swallow or pass, since either one ends the run and ImGui would miss the
  // message.
  if (v.imguiContext && (uiOpen || KeepsImGuiInStep(m.message))) plan.Add(WndAction::kImGuiInput);
  if (uiOpen) {
    if (IsOwnedMouseMessage(m.message)) return plan.Add(WndAction::kSwallow);
    // Only the plain key messages are held back for the preview; Alt combinations arrive as
    // kSysKeyDown and still pass.
    if (v.previewActive && (m.message == wm::kKeyDown || m.message == wm::kKeyUp || m.message == wm::kChar))
      return plan.Add(WndAction::kSwallow);
  }
  plan.Add(WndAction::kPass);
}

// A rebind takes the next key press that is not a modifier alone; ESC ends
// it without a change. The key messages never reach the game meanwhile.
void AddRebind(WndPlan& plan, const WndMessage& m, const InputFlags& s, const InputView& v, WndAction cancel,
               WndAction store) {
  const uint32_t vk = static_cast<uint32_t>(m.wParam);
  // Repeats are skipped, so a key still held from before the rebind began is not stored.
  if (IsKeyDown(m.message) && !IsRepeat(m)) {
    if (vk == wm::kVkEscape) {
      plan.Add(cancel);
    } else if (!IsModifierKey(vk)) {
      plan.Add(store, HotkeyFrom(vk, v.mods));
    }
  }
  // The cancel and store steps do not end the run, so this swallow follows them. A modifier
  // pressed alone adds no step before it and leaves the rebind waiting.
  if (IsKeyMessage(m.message)) return plan.Add(WndAction::kSwallow);
  AddUiTail(plan, m, s, v);
}

}  // namespace

WndPlan DecideWndProc(const WndMessage& m, const InputFlags& s, const InputView& v) {
  // Add does not check the plan's eight places. The longest path here fills four, such as a first
  // ESC press in a rebind under browser capture: load screen, browser, cancel, swallow.
  WndPlan plan;
  const uint32_t msg = m.message;
  const uint32_t vk = static_cast<uint32_t>(m.wParam);
  const bool keyDown = IsKeyDown(msg);
  const bool repeat = IsRepeat(m);

  // Windows uses the low four bits of this wParam itself, hence the mask: 0xF103 still compares as
  // 0xF100.
  if (msg == wm::kSysCommand && (m.wParam & 0xFFF0) == wm::kScKeyMenu) {
    plan.Add(WndAction::kSwallow);
    return plan;
  }
  // No return here: the closing message still goes on to the game after the shutdown.
  if ((msg == wm::kClose || msg == wm::kDestroy) && !s.closeHandled) plan.Add(WndAction::kCloseOwners);
  // The low word of lParam is the hit-test code; borders and the title bar keep their system
  // cursors.
  if (msg == wm::kSetCursor && (static_cast<uint32_t>(m.lParam) & 0xFFFF) == wm::kHtClient &&
      (s.visible || v.browserCapture || v.previewActive)) {
    plan.Add(WndAction::kHideCursor);
    return plan;
  }
  // This and the browser question come before the initialised test, so both owners are asked even
  // while the overlay is not ready.
  if (msg == wm::kKeyDown && vk == wm::kVkEscape && !repeat) plan.Add(WndAction::kAskLoadscreenEscape);
  if (v.browserCapture) plan.Add(WndAction::kAskBrowserInput);
  if (!s.initialised) {
    plan.Add(WndAction::kPass);
    return plan;
  }

  // A rebind belongs to the open window: once it is closed the keys are the game's.
  if (s.visible && (s.captureRebindMode == 1 || s.captureRebindMode == 2)) {
    AddRebind(plan, m, s, v, WndAction::kEndCaptureRebind, WndAction::kStoreCaptureKey);
    return plan;
  }
  if (s.visible && s.rebindingToggleKey) {
    AddRebind(plan, m, s, v, WndAction::kCancelToggleRebind, WndAction::kStoreToggleKey);
    return plan;
  }
  if (keyDown && !repeat && HotkeyMatches(s.toggleKey, vk, v.mods)) {
    plan.Add(WndAction::kToggleVisible);
    plan.Add(WndAction::kSwallow);
    return plan;
  }
  if (msg == wm::kKeyDown && vk == wm::kVkEscape) {
    // The window goes first: with window and preview both open, one ESC hides the window and the
    // next closes the preview.
    if (s.visible && !repeat) {
      plan.Add(WndAction::kHideWindow);
      plan.Add(WndAction::kSwallow);
      return plan;
    }
    if (!s.visible && !repeat && v.previewActive) {
      plan.Add(WndAction::kClosePreview);
      plan.Add(WndAction::kSwallow);
      return plan;
    }
  }
  if (keyDown && !repeat) plan.Add(WndAction::kAskCaptureHotkey);
  AddUiTail(plan, m, s, v);
  return plan;
}

intptr_t WheelPointToClient(intptr_t lParam, int32_t originX, int32_t originY) {
  // Signed 16-bit halves: screens left of or above the primary one are negative.
  const auto bits = static_cast<uint32_t>(lParam);
  // With the origin at x = -1000, a low half of 0xFF38 reads as -200 and gives 800; read unsigned
  // it would be 65336.
  const int32_t x = static_cast<int16_t>(bits & 0xFFFF) - originX;
  const int32_t y = static_cast<int16_t>(bits >> 16) - originY;
  // The 16-bit casts keep a negative x from spilling its sign bits into y's half.
  const uint32_t packed = (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x);
  return static_cast<intptr_t>(static_cast<int32_t>(packed));
}

intptr_t RunWndPlan(const WndPlan& plan, const WndMessage& m, InputFlags& s, const InputView& v,
                    const OverlayOwners& owners, const render::ModelPreviewView& preview, const WndProcEnv& env) {
  for (uint8_t i = 0; i < plan.count; ++i) {
    const WndStep& step = plan.steps[i];
    switch (step.action) {
      case WndAction::kSwallow:
        return 0;
      case WndAction::kPass:
        return env.callPrevious(m);
      case WndAction::kHideCursor:
        env.hideCursor();
        // A nonzero answer to kSetCursor stops further processing, which could set a cursor again.
        return 1;
      case WndAction::kAskLoadscreenEscape:
        if (owners.loadscreenOnEscapeKey()) return 0;
        break;
      case WndAction::kAskBrowserInput: {
        // A copy, because later steps hand `m` to ImGui and the game, which expect the wheel's
        // point in screen coordinates.
        WndMessage forBrowser = m;
        int32_t ox = 0, oy = 0;
        if ((m.message == wm::kMouseWheel || m.message == wm::kMouseHWheel) && env.clientOrigin(&ox, &oy))
          forBrowser.lParam = WheelPointToClient(m.lParam, ox, oy);
        if (owners.browserOnInput(forBrowser.message, forBrowser.wParam, forBrowser.lParam)) return 0;
        break;
      }
      case WndAction::kAskCaptureHotkey:
        if (owners.captureHandleHotkey(static_cast<uint32_t>(m.wParam), v.mods.ctrl, v.mods.shift, v.mods.alt))
          return 0;
        break;
      case WndAction::kCloseOwners:
        // Set before the calls, so a kDestroy that comes after kClose, or while they run, plans no
        // second shutdown.
        s.closeHandled = true;
        env.log(kInfo, "Overlay: window closing - shutting the browser runtime down here (DllMain is too late: "
                       "loader lock)");
        owners.worldScreensShutdown();
        owners.browserLayersShutdown();
        owners.browserRuntimeShutdown();
        break;
      case WndAction::kEndCaptureRebind:
        s.captureRebindMode = 0;
        break;
      case WndAction::kStoreCaptureKey: {
        // Read before the mode is reset below: mode 0 would name capture_key even for a video key.
        const char* name = CaptureSettingName(s.captureRebindMode);
        const std::string text = FormatHotkey(step.key);
        env.setSetting(name, text);
        env.log(kInfo, std::string("Overlay: ") + name + " rebound to " + text);
        s.captureRebindMode = 0;
        break;
      }
      case WndAction::kCancelToggleRebind:
        s.rebindingToggleKey = false;
        env.log(kInfo, "Overlay: rebind cancelled");
        break;
      case WndAction::kStoreToggleKey:
        s.toggleKey = step.key;
        env.setSetting("overlay_key", FormatHotkey(s.toggleKey));
        s.rebindingToggleKey = false;
        env.log(kInfo, "Overlay: toggle key rebound to " + FormatHotkey(s.toggleKey));
        break;
      case WndAction::kToggleVisible:
        s.visible = !s.visible;
        env.log(kInfo, std::string("Overlay: ") + (s.visible ? "shown (" : "hidden (") + FormatHotkey(s.toggleKey) +
                           ")");
        break;
      case WndAction::kHideWindow:
        s.visible = false;
        break;
      case WndAction::kClosePreview:
        env.log(kInfo, "ModelPreview: closed by ESC");
        preview.close(false);
        break;
      case WndAction::kImGuiInput:
        env.imguiInput(m);
        break;
    }
  }
  // DecideWndProc ends its plans with a swallow, pass or cursor step; this answers for a plan
  // without one, such as an empty plan.
  return env.callPrevious(m);
}

}  // namespace qv::overlay
