#pragma once
// The two detours on the game's ped weapon-model routines: the model id a
// bound player's ped attaches or removes becomes that player's clone.
#include <cstdint>

#include "assets/instance_game.h"
#include "core/hooks/hook_site.h"

namespace qv::assets {

// The detours' bodies: resolve the model, then call the game's routine
// through its trampoline. A fault while resolving keeps the model.
void AddWeaponModelBody(uint32_t ped, int32_t model);
uint32_t RemoveWeaponModelBody(uint32_t ped, int32_t model);
// The thiscall detours; in a 64-bit process, the bodies.
void* AddWeaponModelDetour();
void* RemoveWeaponModelDetour();

// AddWeaponModel first; RemoveWeaponModel only when that one is in.
WeaponHookStatus InstallWeaponHookPair(core::HookResult (*hook)(const core::HookSite& site));
uint32_t AddWeaponModelTrampoline();
uint32_t RemoveWeaponModelTrampoline();
void ResetWeaponHooksForTest();
// The manager the detours resolve with (nullptr: the process-wide one).
class AssetManager;
void UseWeaponResolverForTest(AssetManager* manager);

}  // namespace qv::assets
