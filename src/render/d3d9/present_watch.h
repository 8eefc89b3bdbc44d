#pragma once
// What the Present watchdog reads of the game window and RenderWare, and the
// small decisions it makes on it.
#include <cstdint>

#include "platform/window_system.h"

namespace qv::render {

// gta_sa.exe 1.0 US, read through Mem() only.
struct PresentWatchAddresses {
  static constexpr uint32_t kRwD3d9InScene = 0xC97C54;  // u32
  static constexpr uint32_t kMainWindow = 0xC97C1C;
  static constexpr uint32_t kVideoModeWidth = 0xC9BEE4;
  static constexpr uint32_t kVideoModeHeight = 0xC9BEE8;
  static constexpr uint32_t kRwWindowed = 0xC9C060;     // u32
  static constexpr uint32_t kForegroundApp = 0x8D621C;  // u32
  static constexpr uint32_t kMenuActive = 0xBA67A4;     // u8
};

struct WindowSnapshot {
  platform::WindowHandle window = 0;
  platform::WindowRect client;
  bool iconic = false;
  bool foreground = false;
  uint32_t style = 0;
  bool modeValid = false;
  uint32_t modeWidth = 0, modeHeight = 0;
  int rwWindowed = -1;     // 1, 0, or -1 unreadable
  int foregroundApp = -1;
  int menuActive = -1;

  bool ClientMatchesMode() const {
    return modeValid && static_cast<uint32_t>(client.right) == modeWidth &&
           static_cast<uint32_t>(client.bottom) == modeHeight;
  }
};

// The game's main window, else `focusWindow`; no window when it does not exist.
WindowSnapshot TakeWindowSnapshot(platform::WindowHandle focusWindow);

// Why RenderWare's frame gate lets no frame through, first reason first.
const char* SnapshotVerdict(const WindowSnapshot& s, uint32_t idleArgument);

// The target of a jump at `entry` (E9 rel32 or EB rel8); false for anything else.
bool DecodeEntryJump(uintptr_t entry, const uint8_t bytes[5], uintptr_t* target);

}  // namespace qv::render
