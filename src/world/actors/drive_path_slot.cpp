/*
 * Keeps the route slots in one static array that callers share and modify in place.
 */
#include "world/actors/drive_path_slot.h"

namespace qv::gta {

DrivePathSlot* DrivePathSlots() {
  static DrivePathSlot slots[kDrivePathSlotCount];
  return slots;
}

}  // namespace qv::gta
