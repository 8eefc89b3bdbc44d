/*
 * Holds the one shared record, built on the first call to Instance.
 */
#include "network/owner_rows/held_dialog.h"

namespace qv::fixes {

HeldDialog& HeldDialog::Instance() {
  static HeldDialog held;
  return held;
}

}  // namespace qv::fixes
