#pragma once
// Guards the game's car enter/exit door-offset lookup against door indexes
// it has no table row for: such an index becomes the driver's door.
#include <cstdint>

#include "core/hooks/hook_site.h"

namespace qv::assets::rw {

// Indexes the lookup accepts; anything else becomes 0 (the driver's door).
inline constexpr int32_t kDoorIndexMax = 8192;
int32_t ClampDoorIndex(int32_t index);

// The detour's body: clamps, notes the first bogus index, calls the game's
// routine through the trampoline.
uint32_t DoorOffsetBody(uint32_t object, int32_t arg, int32_t index);
// The thiscall detour; in a 64-bit process, the body.
void* DoorOffsetDetour();

// Installs the detour on 0x6E3D10 through the given hook call (HookManager's).
bool InstallDoorOffsetGuard(qv::core::HookResult (*hook)(const qv::core::HookSite& site));
// Where the way back to the game's routine is kept (0 until installed).
uint32_t DoorOffsetTrampoline();
void ResetDoorOffsetGuardForTest();

}  // namespace qv::assets::rw
