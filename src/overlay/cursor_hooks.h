#pragma once
// The portable half of the overlay's user32 hooks: when a cursor move is
// held back, and the hand-made SetCursorPos hook that chains behind another
// module's E9 jump when the hooking kit cannot hook the export.
#include <cstdint>

namespace qv::overlay {

// Why the cursor may not be moved now.
struct CursorMoveContext {
  bool uiOwnsMouse = false;       // the window, a capturing browser layer or a preview
  uintptr_t foreground = 0;       // 0: no foreground window
  uint32_t foregroundProcess = 0;
  uint32_t ownProcess = 0;
  uintptr_t gameWindow = 0;       // the game's window found by its class, 0 when none
};

// True: SetCursorPos returns TRUE without moving the cursor.
bool BlockCursorMove(const CursorMoveContext& c);

// A hand-made hook: the export's E9 displacement now reaches our detour;
// `chain` is where the jump went before (the other module's hook).
struct HandHook {
  uint32_t address = 0;
  uint8_t saved[5] = {};
  uint32_t chain = 0;
  bool installed = false;
};

// Through Mem(): false, with nothing written, when the export does not
// start with E9 or its bytes cannot be read or written.
bool InstallHandHook(uint32_t exportAddress, uint32_t detour, HandHook* hook);
// Puts the saved bytes back only while the jump still reaches `detour`; a
// jump someone rewrote since is left as it is (false).
bool RemoveHandHook(HandHook* hook, uint32_t detour);

}  // namespace qv::overlay
