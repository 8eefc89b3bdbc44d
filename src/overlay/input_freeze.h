#pragma once
// Freezing the game's input while one of our UIs owns mouse and keyboard:
// four code sites of the game take short patches, and the game's mouse and
// pad state is cleared so nothing stale applies when it is released.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qv::overlay {

struct FreezePatch {
  uint32_t address;
  uint32_t length;
  uint8_t bytes[8];  // the first `length` are written
};

inline constexpr std::array<FreezePatch, 4> kInputFreezePatches{{
    {0x541DD0, 1, {0xC3}},
    {0x53F417, 5, {0x90, 0x90, 0x90, 0x90, 0x90}},
    {0x53F41F, 4, {0x33, 0xC0, 0x0F, 0x84}},
    {0x6194A0, 1, {0xC3}},
}};

// The game's mouse and pad state, zeroed on every change of the freeze.
inline constexpr uint32_t kMouseStateWordA = 0xB73424;
inline constexpr uint32_t kMouseStateWordB = 0xB73428;
inline constexpr uint32_t kPadState = 0xB73458;
inline constexpr uint32_t kPadStateSize = 96;

// Who wants the input, for the log line.
struct FreezeOwners {
  bool menu = false;
  bool browser = false;
  bool preview = false;
};

class InputFreeze {
 public:
  static InputFreeze& Instance();

  // Applies or reverts the patches on a change of state; the game's memory
  // through Mem(). A fault stops the change and keeps the state, so the next
  // frame tries again.
  void Set(bool frozen, const FreezeOwners& owners);
  bool Frozen() const { return frozen_; }

  struct RowState {
    uint8_t saved[5] = {};   // the bytes the patch replaced
    bool isSaved = false;    // there is a write-back to do
    uint8_t stock[5] = {};   // the site's bytes at its first freeze
    bool haveStock = false;
  };
  const RowState& Row(size_t i) const { return rows_[i]; }

  // Back to the first-use state, for tests.
  void ResetForTest();

 private:
  enum Mark : uint8_t { kNone, kProtectFailed, kMismatch };
  // False on a fault.
  bool ApplyRow(size_t i, bool frozen, Mark* mark);

  std::array<RowState, kInputFreezePatches.size()> rows_{};
  bool frozen_ = false;
};

// The overlay's wrapper: the state the frame wants now.
void SetGameInputFrozen(bool frozen, const FreezeOwners& owners);

}  // namespace qv::overlay
