/*
 * A window system in which no call finds, makes or changes a window, shared as one object. Code
 * written against the interface can run on it without a platform test, because its answers are the
 * ordinary failure results.
 */
#include "platform/window_system.h"

namespace qv::platform {
namespace {

class NoWindowSystem final : public WindowSystem {
 public:
  WindowHandle Create(const char*, const char*, uint32_t, int32_t, int32_t, int32_t, int32_t) override { return 0; }
  bool Destroy(WindowHandle) override { return false; }
  WindowHandle Find(const char*, const char*) override { return 0; }
  bool Exists(WindowHandle) override { return false; }
  uint32_t Style(WindowHandle, int) override { return 0; }
  bool SetStyle(WindowHandle, int, uint32_t) override { return false; }
  bool SetPosition(WindowHandle, int32_t, int32_t, int32_t, int32_t, uint32_t) override { return false; }
  // On false the rectangle is not written, so the caller's values stay as they were.
  bool ClientRect(WindowHandle, WindowRect*) override { return false; }
  bool IsIconic(WindowHandle) override { return false; }
  bool Show(WindowHandle, int) override { return false; }
  WindowHandle Foreground() override { return 0; }
  bool SetForeground(WindowHandle) override { return false; }
  WindowHandle Active() override { return 0; }
  bool Post(WindowHandle, uint32_t, uintptr_t, intptr_t) override { return false; }
  // Both pointers are written without a check, so neither may be null. A caller that divides by
  // the size must test for 0 first.
  void ScreenSize(uint32_t* width, uint32_t* height) override { *width = 0, *height = 0; }
};

}  // namespace

WindowSystem& NoWindows() {
  static NoWindowSystem none;
  return none;
}

}  // namespace qv::platform
