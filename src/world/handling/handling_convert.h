#pragma once
// The game's conversion of a handling block to game units, run on a copy in
// a scratch region of ours followed by a guard region: the conversion's gear
// table can run past the block, and how far it ran is measured every time.
#include <cstdint>

#include "world/handling/handling_block.h"

namespace qv::gta {

inline constexpr uint32_t kHandlingGuardBytes = 4096;
inline constexpr uint8_t kHandlingGuardFill = 0xDB;

class HandlingConverter {
 public:
  // The block converted in place; false (block untouched) on a fault, a run
  // over the whole guard region, or when no scratch region can be had.
  bool ConvertInGuard(HandlingBlock& block);
  // The scratch region's game address (0 before the first conversion).
  uint32_t Scratch() const { return scratch_; }
  // How far past the block the last conversion wrote.
  uint32_t LastReach() const { return lastReach_; }

 private:
  uint32_t scratch_ = 0;
  uint32_t lastReach_ = 0;
  uint32_t loggedReach_ = 0;
  // Guard bytes from its start that may not hold the fill (all of them until
  // a conversion's guard was read back).
  uint32_t guardDirty_ = kHandlingGuardBytes;
  bool gearsWarned_ = false;
};

}  // namespace qv::gta
