// The thiscall detours on CPed::AddWeaponModel and RemoveWeaponModel: the
// ped arrives in ecx, the model on the stack, as the game calls them.
#include "assets/weapon_hooks.h"

namespace qv::assets {

namespace {
void __attribute__((thiscall)) AddDetour(uint32_t ped, int32_t model) { AddWeaponModelBody(ped, model); }
uint32_t __attribute__((thiscall)) RemoveDetour(uint32_t ped, int32_t model) {
  return RemoveWeaponModelBody(ped, model);
}
}  // namespace

void* AddWeaponModelDetour() { return reinterpret_cast<void*>(&AddDetour); }
void* RemoveWeaponModelDetour() { return reinterpret_cast<void*>(&RemoveDetour); }

}  // namespace qv::assets
