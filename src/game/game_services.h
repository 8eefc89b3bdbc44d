#pragma once
// Model and player services other subsystems call (assets, fixes, overlay).
#include <cstdint>

namespace qv::gta {

// The game's streaming flags for a model request of ours.
inline constexpr int32_t kModelRequestFlags = 26;

// Unguarded: the caller wraps them in its own guard.
void RequestGameModel(int32_t model);
void LoadRequestedGameModels();
// The same under a guard; a fault is counted and logged.
void RequestModelGuarded(int32_t model);
void LoadRequestedModelsGuarded();

// The weapon's model id (skill 0), -1 when the game has no record.
int32_t GetWeaponModelId(int32_t weaponType);
// The local player's ped, 0 when none.
uint32_t FindLocalPlayerPed();

}  // namespace qv::gta
