// The window procedure's routing, run through the plan executor against
// recording owners and a recording system side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay/overlay_wndproc.h"

namespace qv::overlay {
namespace {

// Every recorder appends here in call order, so comparing the whole vector checks both who was
// called and in which order.
std::vector<std::string> g_calls;
// These flags are the answers the recorders give, so a test picks which owner takes a message and
// can see where the chain stops.
bool g_loadscreenTakesEsc = false;
bool g_browserConsumes = false;
bool g_captureTakesKey = false;
intptr_t g_browserLParam = 0;
std::vector<std::pair<std::string, std::string>> g_settings;

bool RecBrowserCaptures() { return true; }
bool RecBrowserInput(uint32_t msg, uintptr_t, intptr_t lParam) {
  g_calls.push_back("browser:" + std::to_string(msg));
  g_browserLParam = lParam;
  return g_browserConsumes;
}
bool RecLoadscreenEsc() {
  g_calls.push_back("loadscreen");
  return g_loadscreenTakesEsc;
}
bool RecCapture(uint32_t vk, bool, bool, bool) {
  g_calls.push_back("capture:" + std::to_string(vk));
  return g_captureTakesKey;
}
void RecWorld() { g_calls.push_back("worldscreens"); }
void RecNui() { g_calls.push_back("nui"); }
void RecCef() { g_calls.push_back("cef"); }
// The notify flag is part of the recorded text, so a test can tell a silent close from one that
// notifies.
void RecPreviewClose(bool notify) { g_calls.push_back(notify ? "preview-close:1" : "preview-close:0"); }
render::ModelPreviewState RecPreviewState() { return render::ModelPreviewState::Shown; }

void NoDraw() {}
// Filled by position, so the order must follow the fields of OverlayOwners. Seven recorders come
// first; the drawing entries after them do nothing, since no frame is drawn here.
constexpr OverlayOwners kRecording{&RecBrowserCaptures, &RecBrowserInput, &RecLoadscreenEsc, &RecCapture, &RecWorld,
                                   &RecNui,             &RecCef,          &NoDraw,           &NoDraw,     &NoDraw,
                                   &NoDraw,             &NoDraw,          &NoDraw,           &NoDraw,     &NoDraw,
                                   &NoDraw};
constexpr render::ModelPreviewView kPreview{&RecPreviewState, &RecPreviewClose};

// 77 marks the game's answer. A Send that returns 77 reached the game; 0 means the message was
// swallowed on the way.
intptr_t RecPrevious(const WndMessage& m) {
  g_calls.push_back("game:" + std::to_string(m.message));
  return 77;
}
void RecHideCursor() { g_calls.push_back("hide-cursor"); }
void RecImGui(const WndMessage& m) { g_calls.push_back("imgui:" + std::to_string(m.message)); }
// A client origin away from zero, so that a missing or doubled screen-to-client conversion shows
// up in the numbers.
bool Origin(int32_t* x, int32_t* y) {
  *x = 100;
  *y = 50;
  return true;
}
bool RecSet(std::string_view key, std::string_view value) {
  g_settings.emplace_back(std::string(key), std::string(value));
  return true;
}
void RecLog(uint8_t, const std::string& line) { g_calls.push_back("log:" + line); }

constexpr WndProcEnv kEnv{&RecPrevious, &RecHideCursor, &RecImGui, &Origin, &RecSet, &RecLog};

// Bit 30 of a key-down's lParam is set when the key was already down, which marks auto-repeat.
constexpr intptr_t kRepeatBit = intptr_t{1} << 30;
constexpr uint32_t kVkS = 0x53;

// The flags and the view are plain members, so each test gets fresh ones, while the recorded
// globals must be cleared in SetUp. The tests set them by hand and need neither a real window nor
// a graphics device.
class WndProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_settings.clear();
    g_loadscreenTakesEsc = g_browserConsumes = g_captureTakesKey = false;
    state.initialised = true;
  }

  // Runs both halves as one step: DecideWndProc picks a plan from the message, state and view, and
  // RunWndPlan carries it out against the owners and kEnv. Changes to state stay for the next
  // Send, so a test can play a sequence.
  intptr_t Send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0, const OverlayOwners& owners = kRecording) {
    const WndMessage m{msg, wParam, lParam};
    return RunWndPlan(DecideWndProc(m, state, view), m, state, view, owners, kPreview, kEnv);
  }
  // Compares the whole entry, so the message number or text must match exactly.
  bool Called(const std::string& what) const {
    for (const auto& c : g_calls)
      if (c == what) return true;
    return false;
  }

  InputFlags state;
  InputView view;
};

TEST_F(WndProcTest, ToggleKeyNeedsExactModifiersAndAutoRepeatTogglesOnce) {
  // Modifiers are given as ctrl, shift, alt. The extra CTRL must stop ALT+S from matching, and the
  // key then goes on to the game.
  view.mods = Modifiers{true, false, true};  // CTRL+ALT+S
  Send(wm::kSysKeyDown, kVkS);
  EXPECT_FALSE(state.visible);
  EXPECT_TRUE(Called("game:" + std::to_string(wm::kSysKeyDown)));

  view.mods = Modifiers{false, false, true};
  g_calls.clear();
  EXPECT_EQ(Send(wm::kSysKeyDown, kVkS), 0);
  EXPECT_TRUE(state.visible);
  EXPECT_TRUE(Called("log:Overlay: shown (ALT+S)"));
  EXPECT_FALSE(Called("game:" + std::to_string(wm::kSysKeyDown)));
  // Five repeats, an odd number: if each one toggled, the window would end up hidden.
  for (int i = 0; i < 5; ++i) Send(wm::kSysKeyDown, kVkS, kRepeatBit);
  EXPECT_TRUE(state.visible);
}

TEST_F(WndProcTest, ToggleRebindIgnoresShiftCancelsOnEscAndSwallowsTheCompletingKey) {
  state.visible = true;  // a rebind is started from the open window
  state.rebindingToggleKey = true;
  view.mods = Modifiers{false, true, false};
  // A modifier on its own must not complete the rebind, or no combination with SHIFT could ever be
  // entered.
  EXPECT_EQ(Send(wm::kKeyDown, wm::kVkShift), 0);
  EXPECT_TRUE(state.rebindingToggleKey);
  EXPECT_EQ(Send(wm::kKeyDown, wm::kVkEscape), 0);
  EXPECT_FALSE(state.rebindingToggleKey);
  EXPECT_EQ(state.toggleKey, kDefaultToggleKey);
  EXPECT_TRUE(g_settings.empty());
  EXPECT_TRUE(Called("log:Overlay: rebind cancelled"));

  state.rebindingToggleKey = true;
  view.mods = Modifiers{true, false, false};
  g_calls.clear();
  // 0x70 is the virtual key code of F1. The new key is both put in force and stored in its text
  // form.
  EXPECT_EQ(Send(wm::kKeyDown, 0x70), 0);
  EXPECT_FALSE(state.rebindingToggleKey);
  EXPECT_EQ(FormatHotkey(state.toggleKey), "CTRL+F1");
  ASSERT_EQ(g_settings.size(), 1u);
  EXPECT_EQ(g_settings[0], std::make_pair(std::string("overlay_key"), std::string("CTRL+F1")));
  EXPECT_TRUE(Called("log:Overlay: toggle key rebound to CTRL+F1"));
  // rfind with position 0 only matches at the start, so this checks for the "game:" prefix.
  for (const auto& c : g_calls) EXPECT_EQ(c.rfind("game:", 0), std::string::npos) << c;
  // Its key-up and character never reach the game either, while it waited.
  state.rebindingToggleKey = true;
  EXPECT_EQ(Send(wm::kKeyUp, 0x70), 0);
  EXPECT_EQ(Send(wm::kChar, 'a'), 0);
}

TEST_F(WndProcTest, CaptureRebindModesStoreTheirOwnSetting) {
  state.visible = true;
  // Mode 1 stores the key under capture_key and mode 2 under capture_video_key. Neither may touch
  // the overlay's toggle key.
  for (int mode : {1, 2}) {
    g_settings.clear();
    state.captureRebindMode = mode;
    view.mods = Modifiers{};
    EXPECT_EQ(Send(wm::kKeyDown, 0x12), 0);  // ALT alone
    EXPECT_EQ(state.captureRebindMode, mode);
    view.mods = Modifiers{false, true, false};
    // 0x7B is F12. Completing the rebind sets the mode back to 0, so the next key is an ordinary
    // one again.
    EXPECT_EQ(Send(wm::kKeyDown, 0x7B), 0);
    EXPECT_EQ(state.captureRebindMode, 0);
    ASSERT_EQ(g_settings.size(), 1u);
    EXPECT_EQ(g_settings[0].first, mode == 1 ? "capture_key" : "capture_video_key");
    EXPECT_EQ(g_settings[0].second, "SHIFT+F12");
    EXPECT_EQ(state.toggleKey, kDefaultToggleKey);
  }
  // Escape leaves the mode without storing: the one setting counted here is still the one from the
  // loop's last round.
  state.captureRebindMode = 2;
  Send(wm::kKeyDown, wm::kVkEscape);
  EXPECT_EQ(state.captureRebindMode, 0);
  EXPECT_TRUE(g_settings.size() == 1u);
}

// A rebind left pending when the window closed must not take the player's
// next key in game (W would become the overlay key and stop walking).
TEST_F(WndProcTest, APendingRebindNeverTakesAKeyWhileTheWindowIsClosed) {
  struct Case {
    bool toggle;
    int capture;
  };
  // Covers each kind of pending rebind alone. Both the key-down and the key-up must reach the
  // game, or W would seem stuck.
  for (const Case c : {Case{true, 0}, Case{false, 1}, Case{false, 2}}) {
    g_calls.clear();
    g_settings.clear();
    state.visible = false;
    state.rebindingToggleKey = c.toggle;
    state.captureRebindMode = c.capture;
    EXPECT_EQ(Send(wm::kKeyDown, 'W'), 77) << c.capture;
    EXPECT_EQ(Send(wm::kKeyUp, 'W'), 77) << c.capture;
    EXPECT_EQ(state.toggleKey, kDefaultToggleKey);
    EXPECT_TRUE(g_settings.empty()) << c.capture;
  }
}

// While nothing of the UI takes input, ImGui still hears what ends a held
// key and what changes the keyboard layout; presses and characters stay the game's.
TEST_F(WndProcTest, ImGuiHearsKeyUpsFocusAndLayoutWhileTheWindowIsHidden) {
  view.imguiContext = true;
  for (uint32_t msg : {wm::kKeyUp, wm::kSysKeyUp, wm::kKillFocus, wm::kSetFocus, wm::kInputLangChange}) {
    g_calls.clear();
    EXPECT_EQ(Send(msg, 0x28), 77) << msg;
    // ImGui is told first and the game second, and the game's answer is still the one returned.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"imgui:" + std::to_string(msg), "game:" + std::to_string(msg)}))
        << msg;
  }
  // Presses must not reach ImGui here: a key held in game would otherwise count as held when the
  // window opens.
  for (uint32_t msg : {wm::kKeyDown, wm::kChar, wm::kSysKeyDown, wm::kMouseMove}) {
    g_calls.clear();
    EXPECT_EQ(Send(msg, 0x28), 77) << msg;
    EXPECT_FALSE(Called("imgui:" + std::to_string(msg))) << msg;
  }
  // No context: nothing to tell.
  view.imguiContext = false;
  g_calls.clear();
  Send(wm::kKeyUp, 0x28);
  EXPECT_FALSE(Called("imgui:" + std::to_string(wm::kKeyUp)));
}

// One Escape closes one thing. Each step removes the current taker, so the next press falls to the
// next in line: loading screen, window, preview, and at last the game.
TEST_F(WndProcTest, EscapeGoesToLoadingScreenThenWindowThenPreviewThenGame) {
  state.visible = true;
  g_loadscreenTakesEsc = true;
  EXPECT_EQ(Send(wm::kKeyDown, wm::kVkEscape), 0);
  EXPECT_TRUE(state.visible);  // the loading screen took it
  g_loadscreenTakesEsc = false;
  EXPECT_EQ(Send(wm::kKeyDown, wm::kVkEscape), 0);
  EXPECT_FALSE(state.visible);

  view.previewActive = true;
  g_calls.clear();
  EXPECT_EQ(Send(wm::kKeyDown, wm::kVkEscape), 0);
  EXPECT_TRUE(Called("preview-close:0"));
  EXPECT_TRUE(Called("log:ModelPreview: closed by ESC"));

  view.previewActive = false;
  g_calls.clear();
  EXPECT_EQ(Send(wm::kKeyDown, wm::kVkEscape), 77);
  // When nobody takes it, the loading screen and the capture keys have still been asked before the
  // game. 27 is Escape and 256 is WM_KEYDOWN.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"loadscreen", "capture:27", "game:256"}));
}

// Holding Escape must not close one layer after another. A repeat is not even offered to the
// loading screen.
TEST_F(WndProcTest, EscapeRepeatWithWindowOpenDoesNotClosePreviewOrWindow) {
  state.visible = true;
  view.previewActive = true;
  Send(wm::kKeyDown, wm::kVkEscape, kRepeatBit);
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(Called("preview-close:0"));
  EXPECT_FALSE(Called("loadscreen"));
}

TEST_F(WndProcTest, OwnersAreReachedInOrder) {
  view.browserCapture = true;
  // The three shutdown calls must come before the message travels on to the browser and the game,
  // because the game may tear the process down while handling it. 16 is WM_CLOSE.
  Send(wm::kClose);
  EXPECT_EQ(g_calls, (std::vector<std::string>{
                         "log:Overlay: window closing - shutting the browser runtime down here (DllMain is too late: "
                         "loader lock)",
                         "worldscreens", "nui", "cef", "browser:16", "game:16"}));
  g_calls.clear();
  Send(wm::kDestroy);  // once per process
  EXPECT_FALSE(Called("worldscreens"));

  g_calls.clear();
  // The loading screen is asked before the browser, and the capture keys after it. Since nobody
  // takes the key, it travels the whole chain.
  Send(wm::kKeyDown, wm::kVkEscape);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"loadscreen", "browser:256", "capture:27", "game:256"}));

  // A message the browser consumes stops there: neither the capture keys nor the game see it.
  g_browserConsumes = true;
  g_calls.clear();
  EXPECT_EQ(Send(wm::kKeyDown, 'T'), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"browser:256"}));

  g_browserConsumes = false;
  g_captureTakesKey = true;
  g_calls.clear();
  // 0x7A is 122, or F11. The browser declined it and the capture keys took it, so the game is left
  // out.
  EXPECT_EQ(Send(wm::kKeyDown, 0x7A), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"browser:256", "capture:122"}));
}

TEST_F(WndProcTest, WheelPointReachesBrowserInClientCoordinates) {
  view.browserCapture = true;
  // Screen point (-20, 300): a monitor left of the primary one.
  const intptr_t screen = static_cast<intptr_t>(static_cast<int32_t>((300u << 16) | static_cast<uint16_t>(-20)));
  // Wheel messages carry a screen point, unlike other mouse messages. With the origin at (100,
  // 50), x becomes -20 - 100 = -120 and y becomes 300 - 50 = 250. Both halves are read back as
  // int16_t, or a negative x would come out as a large positive number.
  Send(wm::kMouseWheel, 120u << 16, screen);
  EXPECT_EQ(static_cast<int16_t>(g_browserLParam & 0xFFFF), -120);
  EXPECT_EQ(static_cast<int16_t>((g_browserLParam >> 16) & 0xFFFF), 250);
  Send(wm::kMouseMove, 0, screen);
  EXPECT_EQ(g_browserLParam, screen);  // other mouse messages are client points already
}

TEST_F(WndProcTest, OpenUiKeepsMouseFromGameAndPreviewKeepsKeys) {
  view.imguiContext = true;
  state.visible = true;
  // The plain numbers are mouse move, left down, right down and middle up. The exact comparison
  // shows that ImGui alone got each message.
  for (uint32_t msg : {0x200u, 0x201u, 0x204u, 0x208u, wm::kMouseWheel, wm::kMouseHWheel}) {
    g_calls.clear();
    EXPECT_EQ(Send(msg), 0) << msg;
    EXPECT_EQ(g_calls, (std::vector<std::string>{"imgui:" + std::to_string(msg)}));
  }
  EXPECT_EQ(Send(wm::kMButtonDblClk), 77);
  EXPECT_EQ(Send(wm::kKeyDown, 'W'), 77);  // keys still reach the game with only the window open
  // With the preview alone, plain keys and characters are held back, but system keys still pass so
  // that ALT combinations keep working.
  state.visible = false;
  view.previewActive = true;
  EXPECT_EQ(Send(wm::kKeyDown, 'W'), 0);
  EXPECT_EQ(Send(wm::kChar, 'w'), 0);
  EXPECT_EQ(Send(wm::kSysKeyDown, 'W'), 77);
}

TEST_F(WndProcTest, CursorHiddenOverClientWhileUiOwnsMouse) {
  EXPECT_EQ(Send(wm::kSetCursor, 0, wm::kHtClient), 77);
  state.visible = true;
  // Returning 1 tells Windows that the cursor is handled, so it does not put the arrow back.
  EXPECT_EQ(Send(wm::kSetCursor, 0, wm::kHtClient), 1);
  EXPECT_TRUE(Called("hide-cursor"));
  g_calls.clear();
  EXPECT_EQ(Send(wm::kSetCursor, 0, 2), 77);  // the caption keeps its cursor
  EXPECT_FALSE(Called("hide-cursor"));
}

TEST_F(WndProcTest, AltNeverOpensTheWindowMenuAndUninitialisedPasses) {
  // Windows uses the low four bits of a system command itself, so the test sets some of them; the
  // command must be recognised after masking. Nothing is called, not even the game.
  EXPECT_EQ(Send(wm::kSysCommand, wm::kScKeyMenu | 0x5), 0);
  EXPECT_TRUE(g_calls.empty());
  // Before initialisation even the exact toggle key goes straight to the game and opens nothing.
  state.initialised = false;
  view.mods = Modifiers{false, false, true};
  EXPECT_EQ(Send(wm::kSysKeyDown, kVkS), 77);
  EXPECT_FALSE(state.visible);
}

// With no owners bound, the default row must decline everything, so Escape, closing and the wheel
// all end at the game although the view claims browser capture.
TEST_F(WndProcTest, DefaultOwnersTakeNothing) {
  view.browserCapture = true;
  EXPECT_EQ(Send(wm::kKeyDown, wm::kVkEscape, 0, CurrentOverlayOwners()), 77);
  EXPECT_EQ(Send(wm::kClose, 0, 0, CurrentOverlayOwners()), 77);
  EXPECT_EQ(Send(wm::kMouseWheel, 0, 0, CurrentOverlayOwners()), 77);
  // Only the system side was reached.
  for (const auto& c : g_calls) EXPECT_TRUE(c.rfind("game:", 0) == 0 || c.rfind("log:", 0) == 0) << c;
}

}  // namespace
}  // namespace qv::overlay
