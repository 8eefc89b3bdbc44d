/*
 * Decides when a cursor move is held back, and redirects an existing E9 jump to a detour and back.
 * Installing rewrites only the jump's four displacement bytes and records the old bytes and old
 * target in the HandHook; removal needs that record to check the jump and restore it.
 */
#include "overlay/cursor_hooks.h"

#include <cstring>

#include "core/log/log.h"
#include "platform/game_memory.h"

namespace qv::overlay {

using platform::Mem;

namespace {

constexpr uint8_t kJmpRel32 = 0xE9;

// The jump's target: the instruction's end plus its displacement.
uint32_t JumpTarget(uint32_t address, int32_t displacement) {
  // An E9 jump is 5 bytes long, so at 0x1000 a displacement of 0x20 reaches 0x1025. Unsigned wrap
  // makes negative displacements work as well.
  return address + 5 + static_cast<uint32_t>(displacement);
}

bool WriteDisplacement(uint32_t address, const uint8_t* bytes4) {
  uint32_t oldProtect = 0;
  if (!Mem().ChangeProtection(address, 5, platform::kPageExecuteReadWrite, &oldProtect)) return false;
  // Skips the opcode at `address`, which stays E9 throughout.
  const bool ok = Mem().WriteCode(address + 1, bytes4, 4);
  uint32_t ignored = 0;
  // Runs even after a failed write, so the page does not stay writable.
  Mem().ChangeProtection(address, 5, oldProtect, &ignored);
  return ok;
}

}  // namespace

bool BlockCursorMove(const CursorMoveContext& c) {
  if (c.uiOwnsMouse) return true;
  if (c.foreground == 0 || c.foregroundProcess != c.ownProcess) return true;
  // Another window of our own process in front also blocks the move; with no game window found,
  // the move goes through.
  return c.gameWindow != 0 && c.gameWindow != c.foreground;
}

bool InstallHandHook(uint32_t exportAddress, uint32_t detour, HandHook* hook) {
  uint8_t bytes[5] = {};
  if (exportAddress == 0 || !Mem().Read(exportAddress, bytes, sizeof(bytes)) || bytes[0] != kJmpRel32) return false;
  int32_t displacement = 0;
  std::memcpy(&displacement, bytes + 1, 4);
  // The inverse of JumpTarget: the distance from the end of the jump to the detour.
  const int32_t ours = static_cast<int32_t>(detour - exportAddress - 5);
  uint8_t newDisp[4];
  std::memcpy(newDisp, &ours, 4);
  if (!WriteDisplacement(exportAddress, newDisp)) return false;
  hook->address = exportAddress;
  std::memcpy(hook->saved, bytes, sizeof(bytes));
  hook->chain = JumpTarget(exportAddress, displacement);
  hook->installed = true;
  return true;
}

bool RemoveHandHook(HandHook* hook, uint32_t detour) {
  if (!hook->installed) return true;
  uint8_t bytes[5] = {};
  bool restored = false;
  if (Mem().Read(hook->address, bytes, sizeof(bytes))) {
    int32_t displacement = 0;
    std::memcpy(&displacement, bytes + 1, 4);
    if (bytes[0] == kJmpRel32 && JumpTarget(hook->address, displacement) == detour) {
      restored = WriteDisplacement(hook->address, hook->saved + 1);
    } else {
      core::LogF(core::kLogWrn,
                 "Overlay: user32!SetCursorPos no longer holds our jump - leaving the chain as it is rather than "
                 "unhooking somebody else");
    }
  }
  *hook = HandHook{};
  return restored;
}

}  // namespace qv::overlay
