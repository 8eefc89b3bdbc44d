/*
 * Swaps the model id on its way into the game's add and remove weapon routines. Each detour body
 * asks the asset manager which model the ped should get, then calls the game through the
 * trampoline saved at install. A null trampoline also means "not hooked yet", which lets the
 * install be repeated.
 */
#include "assets/weapon_hooks.h"

#include "assets/asset_manager.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"

namespace qv::assets {

namespace {
void* g_addTrampoline = nullptr;
void* g_removeTrampoline = nullptr;
AssetManager* g_resolver = nullptr;

uint32_t Address(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Starts from the stock id, so each failure path falls back to it. The inner catch keeps C++
// exceptions from unwinding out through RunGuarded and the game's own frames.
int32_t Resolve(uint32_t ped, int32_t model) {
  int32_t resolved = model;
  platform::RunGuarded([&] {
    try {
      resolved = (g_resolver != nullptr ? *g_resolver : AssetManager::Instance()).ResolveWeaponModel(ped, model);
    } catch (...) {
      resolved = model;
    }
  });
  return resolved;
}
}  // namespace

void AddWeaponModelBody(uint32_t ped, int32_t model) {
  const int32_t resolved = Resolve(ped, model);
  if (g_addTrampoline == nullptr) return;
  // Same callable type as the game routine but at the trampoline's address; calling the hooked
  // address would land in the detour again.
  const decltype(gta::routines::kAddWeaponModel) game(Address(g_addTrampoline), "AddWeaponModel trampoline");
  game(ped, resolved);
}

uint32_t RemoveWeaponModelBody(uint32_t ped, int32_t model) {
  // The clone that was attached is the one to remove.
  const int32_t resolved = model > 0 ? Resolve(ped, model) : model;
  if (g_removeTrampoline == nullptr) return 0;
  const decltype(gta::routines::kRemoveWeaponModel) game(Address(g_removeTrampoline), "RemoveWeaponModel trampoline");
  return game(ped, resolved);
}

WeaponHookStatus InstallWeaponHookPair(core::HookResult (*hook)(const core::HookSite& site)) {
  if (g_addTrampoline == nullptr) {
    const core::HookResult add = hook(core::GameHookSite(gta::routines::kAddWeaponModel, AddWeaponModelDetour(), &g_addTrampoline));
    if (!add.ok())
      return add.error == core::HookError::kBackendDown ? WeaponHookStatus::kHookKitDown : WeaponHookStatus::kAddFailed;
  }
  // A second call after a failed remove hook skips the add hook and retries only this one.
  if (g_removeTrampoline == nullptr &&
      !hook(core::GameHookSite(gta::routines::kRemoveWeaponModel, RemoveWeaponModelDetour(), &g_removeTrampoline)).ok())
    return WeaponHookStatus::kRemoveFailed;
  return WeaponHookStatus::kBoth;
}

uint32_t AddWeaponModelTrampoline() { return Address(g_addTrampoline); }
uint32_t RemoveWeaponModelTrampoline() { return Address(g_removeTrampoline); }

void UseWeaponResolverForTest(AssetManager* manager) { g_resolver = manager; }

// Forgets the pointers only; nothing is unhooked here.
void ResetWeaponHooksForTest() {
  g_addTrampoline = nullptr;
  g_removeTrampoline = nullptr;
}

#if !(defined(__i386__) || defined(_M_IX86))
// No game code runs in a 64-bit process: the hook gets the bodies, which a test calls as the game would.
void* AddWeaponModelDetour() { return reinterpret_cast<void*>(&AddWeaponModelBody); }
void* RemoveWeaponModelDetour() { return reinterpret_cast<void*>(&RemoveWeaponModelBody); }
#endif

}  // namespace qv::assets
