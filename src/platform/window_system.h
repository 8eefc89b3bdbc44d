#pragma once
// The window calls of the one OS seam, reached as Os().Windows(): create and
// find a window, read and repair its style and position, its client rectangle,
// the screen size. Handles are the system's window handles as integers; 0 is
// "no window". Numbers (style indexes, show commands, flags, messages) are the
// Windows ones on every platform.
#include <cstdint>

namespace qv::platform {

using WindowHandle = uintptr_t;

struct WindowRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

inline constexpr int kGwlStyle = -16;
inline constexpr int kGwlExStyle = -20;
inline constexpr int kSwRestore = 9;
inline constexpr uint32_t kSwpNoSize = 0x0001;
inline constexpr uint32_t kSwpNoMove = 0x0002;
inline constexpr uint32_t kSwpNoZOrder = 0x0004;
inline constexpr uint32_t kSwpNoActivate = 0x0010;
inline constexpr uint32_t kSwpFrameChanged = 0x0020;
inline constexpr uint32_t kSwpShowWindow = 0x0040;
inline constexpr uint32_t kSwpNoOwnerZOrder = 0x0200;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kVkEscape = 0x1B;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // CreateWindowExA with no extended style, parent, menu or parameter; 0 on failure.
  virtual WindowHandle Create(const char* className, const char* title, uint32_t style, int32_t x, int32_t y,
                              int32_t width, int32_t height) = 0;
  virtual bool Destroy(WindowHandle window) = 0;
  // FindWindowA; either name may be null.
  virtual WindowHandle Find(const char* className, const char* title) = 0;
  virtual bool Exists(WindowHandle window) = 0;  // IsWindow

  // GetWindowLongA / SetWindowLongA of kGwlStyle or kGwlExStyle.
  virtual uint32_t Style(WindowHandle window, int index) = 0;
  virtual bool SetStyle(WindowHandle window, int index, uint32_t value) = 0;
  // SetWindowPos with no insert-after window.
  virtual bool SetPosition(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t flags) = 0;
  virtual bool ClientRect(WindowHandle window, WindowRect* out) = 0;
  virtual bool IsIconic(WindowHandle window) = 0;
  virtual bool Show(WindowHandle window, int command) = 0;
  virtual WindowHandle Foreground() = 0;
  virtual bool SetForeground(WindowHandle window) = 0;
  virtual WindowHandle Active() = 0;  // GetActiveWindow
  virtual bool Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // SM_CXSCREEN and SM_CYSCREEN.
  virtual void ScreenSize(uint32_t* width, uint32_t* height) = 0;

  // Subclassing (SetWindowLongA of GWL_WNDPROC): the previous procedure, 0
  // when the window refused. Off Windows no window has a procedure.
  virtual uintptr_t SetWindowProc(WindowHandle window, uintptr_t procedure) { return 0; }
  // CallWindowProcA of a procedure SetWindowProc returned.
  virtual intptr_t CallProcedure(uintptr_t procedure, WindowHandle window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
    return 0;
  }
  // The client area's top-left corner in screen coordinates (ClientToScreen).
  virtual bool ClientOrigin(WindowHandle window, int32_t* x, int32_t* y) { return false; }
  // SetCursor(nullptr): the system cursor off while our own is drawn.
  virtual void HideCursor() {}
};

// The stand-in off Windows: no window exists and none can be made.
WindowSystem& NoWindows();

}  // namespace qv::platform
