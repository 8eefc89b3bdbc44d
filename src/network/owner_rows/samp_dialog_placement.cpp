/*
 * Holds one placement record that callers read and change by reference.
 */
#include "network/owner_rows/samp_dialog_placement.h"

namespace qv::fixes {

SampDialogPlacement& DialogPlacement() {
  static SampDialogPlacement placement;
  return placement;
}

}  // namespace qv::fixes
