#pragma once
// Where SA:MP's dialog is put: one of nine anchors of the game window
// (column = anchor % 3, row = anchor / 3) plus an offset in pixels. Set by
// the server and by the player's chat command; lives for the process, never
// saved. Game thread only.
#include <cstdint>

namespace qv::fixes {

inline constexpr uint8_t kDialogAnchorCentre = 4;
inline constexpr uint8_t kDialogAnchorLast = 8;

struct SampDialogPlacement {
  uint8_t anchor = kDialogAnchorCentre;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  bool enabled = false;
};

SampDialogPlacement& DialogPlacement();

}  // namespace qv::fixes
