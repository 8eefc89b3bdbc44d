/*
 * Plays the window manager behind platform::WindowSystem, with each window a plain record in a map
 * keyed by handle. A test adds records and sets the scripted answers, runs the code under test,
 * then reads the records and the logs back. Calls that change a window note their name before they
 * look up the handle, so an attempt on an unknown window is logged too, while plain queries leave
 * no entry. Nothing is sent to a real window or procedure: posted and forwarded messages are just
 * stored.
 */
#pragma once
// Scriptable window calls for tests: windows are records the test reads and
// writes; every repairing call is noted in order.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace qv::test {

class FakeWindows : public platform::WindowSystem {
 public:
  // Outer position and size are kept apart from the client rectangle; only Create and SetPosition
  // tie the two together.
  struct Window {
    std::string className, title;
    uint32_t style = 0, exStyle = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    platform::WindowRect client;
    bool iconic = false;
    uintptr_t procedure = 0;  // the window procedure SetWindowProc swaps
  };
  struct Posted {
    platform::WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };

  // Ordered by handle. Add gives out rising handles, so a walk meets its windows in the order they
  // were added.
  std::map<platform::WindowHandle, Window> windows;
  platform::WindowHandle foreground = 0;
  // Independent of foreground: SetForeground leaves it alone, so a test sets it itself.
  platform::WindowHandle active = 0;
  uint32_t screenWidth = 1920, screenHeight = 1080;
  // Create still logs the call, but returns 0 and adds no record.
  bool failCreate = false;
  // SetPosition also sets the client rectangle to the new size, like a popup.
  bool clientFollowsSize = true;
  std::vector<std::string> calls;  // "create", "destroy", "style", "pos", "show", "foreground"
  // Holds only messages to windows that existed when they were posted.
  std::vector<Posted> posted;
  // Messages handed on through CallWindowProc, with the procedure they went to.
  std::vector<std::pair<uintptr_t, Posted>> forwarded;
  intptr_t forwardedResult = 0;
  int cursorHides = 0;

  platform::WindowHandle Add(Window w) {
    const platform::WindowHandle h = next_;
    // Handles run 0x10010, 0x10020 and so on and are not used again after Destroy, so a stale
    // handle stays unknown.
    next_ += 0x10;
    windows[h] = std::move(w);
    return h;
  }
  // The pointer leads into the map. It survives the adding of other windows, but not the erasing
  // of its own.
  Window* Get(platform::WindowHandle h) {
    auto it = windows.find(h);
    return it == windows.end() ? nullptr : &it->second;
  }

  platform::WindowHandle Create(const char* className, const char* title, uint32_t style, int32_t x, int32_t y,
                                int32_t width, int32_t height) override {
    calls.push_back("create");
    if (failCreate) return 0;
    // The values follow the member order of Window, with 0 for exStyle; iconic and procedure keep
    // their defaults. Null names become empty strings because a std::string cannot be built from
    // null.
    Window w{className ? className : "", title ? title : "", style, 0, x, y, width, height, {0, 0, width, height}};
    return Add(w);
  }
  bool Destroy(platform::WindowHandle h) override {
    calls.push_back("destroy");
    // foreground and active keep their values even if they name the destroyed window.
    return windows.erase(h) == 1;
  }
  platform::WindowHandle Find(const char* className, const char* title) override {
    for (const auto& [h, w] : windows) {
      // A null name matches every window, so with both null the lowest handle is returned.
      if ((className == nullptr || w.className == className) && (title == nullptr || w.title == title)) return h;
    }
    return 0;
  }
  bool Exists(platform::WindowHandle h) override { return Get(h) != nullptr; }
  uint32_t Style(platform::WindowHandle h, int index) override {
    Window* w = Get(h);
    if (w == nullptr) return 0;
    // Every index other than kGwlExStyle selects the normal style, here and in SetStyle.
    return index == platform::kGwlExStyle ? w->exStyle : w->style;
  }
  bool SetStyle(platform::WindowHandle h, int index, uint32_t value) override {
    calls.push_back("style");
    Window* w = Get(h);
    if (w == nullptr) return false;
    (index == platform::kGwlExStyle ? w->exStyle : w->style) = value;
    return true;
  }
  bool SetPosition(platform::WindowHandle h, int32_t x, int32_t y, int32_t width, int32_t height,
                   uint32_t flags) override {
    calls.push_back("pos");
    Window* w = Get(h);
    if (w == nullptr) return false;
    // The comma puts both assignments under the one condition. Flags other than no-move and
    // no-size have no effect on the record.
    if (!(flags & platform::kSwpNoMove)) w->x = x, w->y = y;
    if (!(flags & platform::kSwpNoSize)) {
      w->width = width, w->height = height;
      if (clientFollowsSize) w->client = {0, 0, width, height};
    }
    return true;
  }
  bool ClientRect(platform::WindowHandle h, platform::WindowRect* out) override {
    Window* w = Get(h);
    if (w == nullptr) return false;
    *out = w->client;
    return true;
  }
  bool IsIconic(platform::WindowHandle h) override {
    Window* w = Get(h);
    return w != nullptr && w->iconic;
  }
  bool Show(platform::WindowHandle h, int command) override {
    calls.push_back("show");
    Window* w = Get(h);
    if (w == nullptr) return false;
    // Other commands are logged and succeed without changing the record, so a test sets iconic
    // itself.
    if (command == platform::kSwRestore) w->iconic = false;
    return true;
  }
  platform::WindowHandle Foreground() override { return foreground; }
  bool SetForeground(platform::WindowHandle h) override {
    calls.push_back("foreground");
    if (Get(h) == nullptr) return false;
    foreground = h;
    return true;
  }
  platform::WindowHandle Active() override { return active; }
  bool Post(platform::WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (Get(h) == nullptr) return false;
    posted.push_back({h, message, wParam, lParam});
    return true;
  }
  void ScreenSize(uint32_t* width, uint32_t* height) override {
    *width = screenWidth;
    *height = screenHeight;
  }
  uintptr_t SetWindowProc(platform::WindowHandle h, uintptr_t procedure) override {
    calls.push_back("wndproc");
    Window* w = Get(h);
    if (w == nullptr) return 0;
    // A result of 0 means either an unknown window or one that had no procedure before.
    const uintptr_t previous = w->procedure;
    w->procedure = procedure;
    return previous;
  }
  intptr_t CallProcedure(uintptr_t procedure, platform::WindowHandle h, uint32_t message, uintptr_t wParam,
                          intptr_t lParam) override {
    // The procedure is a mere number here and is not called, and the handle is not looked up.
    forwarded.push_back({procedure, Posted{h, message, wParam, lParam}});
    return forwardedResult;
  }
  bool ClientOrigin(platform::WindowHandle h, int32_t* x, int32_t* y) override {
    // With the window at 100, 50 and a client rectangle starting at 0, 0 the origin is 100, 50; no
    // frame or caption is added.
    Window* w = Get(h);
    if (w == nullptr) return false;
    *x = w->x + w->client.left;
    *y = w->y + w->client.top;
    return true;
  }
  void HideCursor() override { ++cursorHides; }

 private:
  platform::WindowHandle next_ = 0x10010;
};

}  // namespace qv::test
