// The thiscall detour on the game's door-offset lookup: the object arrives in
// ecx, the two arguments on the stack, as the game calls it.
#include "assets/rw/door_offset_guard.h"

namespace qv::assets::rw {

namespace {
uint32_t __attribute__((thiscall)) DoorDetour(uint32_t object, int32_t arg, int32_t index) {
  return DoorOffsetBody(object, arg, index);
}
}  // namespace

void* DoorOffsetDetour() { return reinterpret_cast<void*>(&DoorDetour); }

}  // namespace qv::assets::rw
