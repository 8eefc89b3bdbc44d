/*
 * Gathers what decides whether RenderWare lets a frame through, and turns it into a verdict text.
 * Game memory is read through Mem(), where a failed read becomes -1 or an invalid mode instead of
 * a false zero. The jump decoder stands apart and works only on bytes the caller has read.
 */
#include "render/d3d9/present_watch.h"

#include <cstring>

#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::render {
namespace {

using A = PresentWatchAddresses;

int ReadFlag32(uint32_t address) {
  uint32_t v = 0;
  return platform::Mem().ReadValue(address, v) ? (v != 0 ? 1 : 0) : -1;
}

}  // namespace

WindowSnapshot TakeWindowSnapshot(platform::WindowHandle focusWindow) {
  WindowSnapshot s;
  platform::WindowSystem& win = platform::Os().Windows();
  uint32_t main = 0;
  platform::WindowHandle w = platform::Mem().ReadValue(A::kMainWindow, main) && main != 0 ? main : focusWindow;
  if (w != 0 && win.Exists(w)) {
    s.window = w;
    win.ClientRect(w, &s.client);
    s.iconic = win.IsIconic(w);
    s.foreground = win.Foreground() == w;
    s.style = win.Style(w, platform::kGwlStyle);
  }
  uint32_t mw = 0, mh = 0;
  // Zero or anything from 16384 up is taken as garbage, and modeValid stays false.
  if (platform::Mem().ReadValue(A::kVideoModeWidth, mw) && platform::Mem().ReadValue(A::kVideoModeHeight, mh) &&
      mw != 0 && mh != 0 && mw < 0x4000 && mh < 0x4000) {
    s.modeValid = true;
    s.modeWidth = mw;
    s.modeHeight = mh;
  }
  s.rwWindowed = ReadFlag32(A::kRwWindowed);
  s.foregroundApp = ReadFlag32(A::kForegroundApp);
  uint8_t menu = 0;
  s.menuActive = platform::Mem().ReadValue(A::kMenuActive, menu) ? (menu != 0 ? 1 : 0) : -1;
  return s;
}

const char* SnapshotVerdict(const WindowSnapshot& s, uint32_t idleArgument) {
  if (idleArgument == 0) return "Idle(0) = hra tento snimek NEKRESLI";
  if (s.window == 0) return "okno RW nezname";
  if (s.iconic) return "RW vraci FALSE na IsIconic (0x7F91EE)";
  if (s.client.right != 0 && s.client.bottom != 0) {
    // An unknown mode cannot prove a mismatch, so it counts as a match; client 800x600 against
    // mode 1024x768 gives the resize verdict.
    return !s.modeValid || s.ClientMatchesMode() ? "RW by mel dojit na TCL (0x7F96F5)"
                                                 : "RW jde cestou zmeny velikosti (0x7F9213)";
  }
  return "RW vraci FALSE na nulovy klient (0x7F91CD)";
}

bool DecodeEntryJump(uintptr_t entry, const uint8_t bytes[5], uintptr_t* target) {
  // The offset counts from the end of the instruction: entry 0x1000 with E9 FB 3F 00 00 gives
  // 0x1005 + 0x3FFB = 0x5000.
  if (bytes[0] == 0xE9) {
    int32_t rel = 0;
    std::memcpy(&rel, bytes + 1, 4);
    *target = static_cast<uintptr_t>(entry + 5 + static_cast<intptr_t>(rel));
    return true;
  }
  if (bytes[0] == 0xEB) {
    *target = static_cast<uintptr_t>(entry + 2 + static_cast<int8_t>(bytes[1]));
    return true;
  }
  return false;
}

}  // namespace qv::render
