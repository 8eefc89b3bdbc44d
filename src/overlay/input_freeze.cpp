/*
 * Swaps the bytes at the sites in kInputFreezePatches for their patches while an overlay UI owns
 * the input, and writes the replaced bytes back on release. Set acts only on a change of state: it
 * runs ApplyRow on the rows in order inside a fault guard, then zeroes the mouse and pad state.
 * frozen_ flips last, so a change cut short by a fault is repeated by the next call, which passes
 * over rows already done.
 */
#include "overlay/input_freeze.h"

#include <cstring>

#include "core/log/log.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::overlay {

using platform::Mem;

InputFreeze& InputFreeze::Instance() {
  static InputFreeze freeze;
  return freeze;
}

void InputFreeze::ResetForTest() {
  rows_ = {};
  frozen_ = false;
}

// A refused protection change or foreign bytes only set the mark and return true, so the remaining
// rows are still handled; false stops the whole change.
bool InputFreeze::ApplyRow(size_t i, bool frozen, Mark* mark) {
  const FreezePatch& p = kInputFreezePatches[i];
  RowState& row = rows_[i];
  uint32_t oldProtect = 0;
  if (!Mem().ChangeProtection(p.address, p.length, platform::kPageExecuteReadWrite, &oldProtect)) {
    *mark = kProtectFailed;
    return true;
  }
  uint8_t site[5] = {};
  if (!Mem().Read(p.address, site, p.length)) return false;
  bool wrote = true;
  if (frozen) {
    const bool holdsPatch = std::memcmp(site, p.bytes, p.length) == 0;
    // The game's check at start-up makes a site's bytes at its first freeze
    // its stock form; a site later holding neither form belongs to somebody
    // else and is left alone.
    if (!holdsPatch && row.haveStock && std::memcmp(site, row.stock, p.length) != 0) {
      *mark = kMismatch;
    } else if (!holdsPatch) {
      if (!row.haveStock) {
        std::memcpy(row.stock, site, p.length);
        row.haveStock = true;
      }
      // Skipped when the site already holds the patch, or a retry would save the patch itself as
      // the bytes to restore.
      std::memcpy(row.saved, site, p.length);
      row.isSaved = true;
      wrote = Mem().WriteCode(p.address, p.bytes, p.length);
    }
  } else if (row.isSaved) {
    if (std::memcmp(site, p.bytes, p.length) == 0) {
      wrote = Mem().WriteCode(p.address, row.saved, p.length);
      if (wrote) row.isSaved = false;
    } else {
      // Rewritten by somebody else since our freeze: theirs now.
      row.isSaved = false;
      *mark = kMismatch;
    }
  }
  uint32_t ignored = 0;
  Mem().ChangeProtection(p.address, p.length, oldProtect, &ignored);
  if (!wrote) return false;
  // site was read before the write-back, so this picks the rows that held the patch on release and
  // reads them again to check for the saved bytes.
  if (!frozen && *mark == kNone && std::memcmp(site, p.bytes, p.length) == 0) {
    uint8_t after[5] = {};
    if (!Mem().Read(p.address, after, p.length)) return false;
    if (std::memcmp(after, row.saved, p.length) != 0) *mark = kMismatch;
  }
  return true;
}

void InputFreeze::Set(bool frozen, const FreezeOwners& owners) {
  if (frozen == frozen_) return;
  std::array<Mark, kInputFreezePatches.size()> marks{};
  bool faulted = false;
  const bool ran = platform::RunGuarded([&] {
    for (size_t i = 0; i < kInputFreezePatches.size(); ++i) {
      if (!ApplyRow(i, frozen, &marks[i])) {
        faulted = true;
        return;
      }
    }
    const uint32_t zero = 0;
    const uint8_t pad[kPadStateSize] = {};
    if (!Mem().WriteValue(kMouseStateWordA, zero) || !Mem().WriteValue(kMouseStateWordB, zero) ||
        !Mem().Write(kPadState, pad, sizeof(pad))) {
      faulted = true;
      return;
    }
    // Marks do not hold this back: a marked row is not tried again until the next change of state.
    frozen_ = frozen;
  });
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i] == kNone) continue;
    core::LogF(core::kLogWrn, "Overlay: SetGameInputFrozen(%d) patch #%d (0x%08X) %s", frozen ? 1 : 0,
               static_cast<int>(i), kInputFreezePatches[i].address,
               marks[i] == kProtectFailed ? "VirtualProtect FAILED" : "byte MISMATCH after restore");
  }
  if (!ran || faulted) return;
  core::LogF(core::kLogInf, "Overlay: game input %s (menu=%d nui=%d preview=%d)", frozen ? "FROZEN" : "released",
             owners.menu ? 1 : 0, owners.browser ? 1 : 0, owners.preview ? 1 : 0);
}

void SetGameInputFrozen(bool frozen, const FreezeOwners& owners) { InputFreeze::Instance().Set(frozen, owners); }

}  // namespace qv::overlay
