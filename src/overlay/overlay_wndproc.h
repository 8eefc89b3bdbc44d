#pragma once
// The overlay's window procedure as data: one message and the overlay's
// input state give an ordered plan of steps; a thin subclass runs the plan
// against the owners and the system. Steps that ask an owner stop the plan
// (the message is swallowed) when the owner says it took the message.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "network/owner_rows/model_preview_view.h"
#include "overlay/hotkey.h"
#include "overlay/overlay_owners.h"

namespace qv::overlay {

// Windows message numbers, on every platform.
namespace wm {
inline constexpr uint32_t kDestroy = 0x0002;
inline constexpr uint32_t kSetFocus = 0x0007;
inline constexpr uint32_t kKillFocus = 0x0008;
inline constexpr uint32_t kClose = 0x0010;
inline constexpr uint32_t kSetCursor = 0x0020;
inline constexpr uint32_t kInputLangChange = 0x0051;
inline constexpr uint32_t kKeyDown = 0x0100;
inline constexpr uint32_t kKeyUp = 0x0101;
inline constexpr uint32_t kChar = 0x0102;
inline constexpr uint32_t kSysKeyDown = 0x0104;
inline constexpr uint32_t kSysKeyUp = 0x0105;
inline constexpr uint32_t kSysChar = 0x0106;
inline constexpr uint32_t kSysCommand = 0x0112;
inline constexpr uint32_t kMouseMove = 0x0200;
inline constexpr uint32_t kLButtonDown = 0x0201;
inline constexpr uint32_t kMButtonDblClk = 0x0209;
inline constexpr uint32_t kMouseWheel = 0x020A;
inline constexpr uint32_t kMouseHWheel = 0x020E;
inline constexpr uint32_t kScKeyMenu = 0xF100;
inline constexpr uint32_t kHtClient = 1;
inline constexpr uint32_t kVkEscape = 0x1B;
inline constexpr uint32_t kVkShift = 0x10;
inline constexpr uint32_t kVkControl = 0x11;
inline constexpr uint32_t kVkMenu = 0x12;
}  // namespace wm

struct WndMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// The overlay's fields the window procedure reads and changes.
struct InputFlags {
  bool initialised = false;
  bool visible = false;
  bool closeHandled = false;  // the window-closing shutdown ran (once per process)
  bool rebindingToggleKey = false;
  int32_t captureRebindMode = 0;  // 0 none, 1 capture_key, 2 capture_video_key
  Hotkey toggleKey = kDefaultToggleKey;
};

// What the procedure reads of the others at the message.
struct InputView {
  bool browserCapture = false;
  bool previewActive = false;
  bool imguiContext = false;
  Modifiers mods;
};

enum class WndAction : uint8_t {
  // Ends the plan.
  kSwallow,     // return 0
  kPass,        // the game's own procedure
  kHideCursor,  // SetCursor(null), return TRUE
  // Asks an owner; a yes swallows.
  kAskLoadscreenEscape,
  kAskBrowserInput,
  kAskCaptureHotkey,
  // Changes state or hands on, then goes on.
  kCloseOwners,
  kEndCaptureRebind,
  kStoreCaptureKey,
  kCancelToggleRebind,
  kStoreToggleKey,
  kToggleVisible,
  kHideWindow,
  kClosePreview,
  kImGuiInput,
};

struct WndStep {
  WndAction action = WndAction::kPass;
  Hotkey key{};  // kStoreCaptureKey, kStoreToggleKey
};

struct WndPlan {
  std::array<WndStep, 8> steps{};
  uint8_t count = 0;
  void Add(WndAction a, Hotkey key = {}) { steps[count++] = WndStep{a, key}; }
  WndAction Last() const { return count ? steps[count - 1].action : WndAction::kPass; }
};

WndPlan DecideWndProc(const WndMessage& m, const InputFlags& state, const InputView& view);

// The system side of running a plan.
struct WndProcEnv {
  intptr_t (*callPrevious)(const WndMessage& m);
  void (*hideCursor)();
  void (*imguiInput)(const WndMessage& m);
  // The client area's top-left corner on the screen, for the wheel's point.
  bool (*clientOrigin)(int32_t* x, int32_t* y);
  bool (*setSetting)(std::string_view key, std::string_view value);
  void (*log)(uint8_t level, const std::string& line);
};

// Runs the plan in order and returns what the procedure answers.
intptr_t RunWndPlan(const WndPlan& plan, const WndMessage& m, InputFlags& state, const InputView& view,
                    const OverlayOwners& owners, const render::ModelPreviewView& preview, const WndProcEnv& env);

// A wheel message's lParam holds a screen point; the browser layers take
// client coordinates.
intptr_t WheelPointToClient(intptr_t lParam, int32_t originX, int32_t originY);

}  // namespace qv::overlay
