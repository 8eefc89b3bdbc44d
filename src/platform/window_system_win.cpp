/*
 * Carries the window interface over to the Win32 calls. Integer handles become HWNDs on the way in
 * and integers again on the way out, and BOOL results become bool. The object keeps no state of
 * its own, so what a call does depends on its arguments and on Windows alone.
 */
#include <windows.h>

#include "platform/window_system_win.h"

namespace qv::platform {
namespace {

// Handle 0 and a null HWND convert into each other, which is how a Win32 call that returns null
// comes out as "no window".
HWND H(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle W(HWND h) { return reinterpret_cast<WindowHandle>(h); }

class WinWindowSystem final : public WindowSystem {
 public:
  WindowHandle Create(const char* className, const char* title, uint32_t style, int32_t x, int32_t y, int32_t width,
                      int32_t height) override {
    // GetModuleHandleA(nullptr) gives the instance of the process's executable, even when this
    // code runs inside a DLL.
    return W(CreateWindowExA(0, className, title, style, x, y, width, height, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr));
  }
  bool Destroy(WindowHandle window) override { return DestroyWindow(H(window)) != 0; }
  WindowHandle Find(const char* className, const char* title) override { return W(FindWindowA(className, title)); }
  bool Exists(WindowHandle window) override { return window != 0 && IsWindow(H(window)) != 0; }
  uint32_t Style(WindowHandle window, int index) override {
    return static_cast<uint32_t>(GetWindowLongA(H(window), index));
  }
  bool SetStyle(WindowHandle window, int index, uint32_t value) override {
    // SetWindowLongA returns the previous value, and 0 can be a genuine one. Clearing the last
    // error first tells the two cases apart: replacing a style of 0 gives prev 0 with error 0, so
    // true; a bad handle gives prev 0 with an error set, so false. Without the clearing, an old
    // error could turn a success into a failure.
    SetLastError(0);
    LONG prev = SetWindowLongA(H(window), index, static_cast<LONG>(value));
    return prev != 0 || GetLastError() == 0;
  }
  bool SetPosition(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                   uint32_t flags) override {
    // A null insert-after handle equals HWND_TOP, so the window is raised unless the flags contain
    // kSwpNoZOrder.
    return SetWindowPos(H(window), nullptr, x, y, width, height, flags) != 0;
  }
  bool ClientRect(WindowHandle window, WindowRect* out) override {
    RECT r{};
    // `out` is filled only after success. Client rectangles start at 0, 0, so right and bottom are
    // the width and height.
    if (!GetClientRect(H(window), &r)) return false;
    *out = {r.left, r.top, r.right, r.bottom};
    return true;
  }
  bool IsIconic(WindowHandle window) override { return ::IsIconic(H(window)) != 0; }
  // ShowWindow reports whether the window was visible before the call, not whether the call
  // worked: showing a hidden window returns false.
  bool Show(WindowHandle window, int command) override { return ShowWindow(H(window), command) != 0; }
  WindowHandle Foreground() override { return W(GetForegroundWindow()); }
  bool SetForeground(WindowHandle window) override { return SetForegroundWindow(H(window)) != 0; }
  // Sees only windows attached to the calling thread's message queue; from another thread the
  // answer is 0.
  WindowHandle Active() override { return W(GetActiveWindow()); }
  bool Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    // True means the message was queued, not that the window has handled it.
    return PostMessageA(H(window), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) != 0;
  }
  void ScreenSize(uint32_t* width, uint32_t* height) override {
    *width = static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN));
    *height = static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN));
  }
  uintptr_t SetWindowProc(WindowHandle window, uintptr_t procedure) override {
    return static_cast<uintptr_t>(SetWindowLongPtrA(H(window), GWLP_WNDPROC, static_cast<LONG_PTR>(procedure)));
  }
  intptr_t CallProcedure(uintptr_t procedure, WindowHandle window, uint32_t message, uintptr_t wParam,
                          intptr_t lParam) override {
    // The previous procedure may be a special handle instead of a code address, so it has to go
    // through CallWindowProcA and must not be called directly.
    return CallWindowProcA(reinterpret_cast<WNDPROC>(procedure), H(window), message, wParam, lParam);
  }
  bool ClientOrigin(WindowHandle window, int32_t* x, int32_t* y) override {
    // The client corner 0, 0 is converted in place: a client area starting at screen position 100,
    // 130 yields x = 100 and y = 130.
    POINT p{0, 0};
    if (!ClientToScreen(H(window), &p)) return false;
    *x = p.x;
    *y = p.y;
    return true;
  }
  void HideCursor() override { SetCursor(nullptr); }

};

}  // namespace

WindowSystem& RealWindows() {
  static WinWindowSystem windows;
  return windows;
}

}  // namespace qv::platform
