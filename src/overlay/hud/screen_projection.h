#pragma once
// The game's own view of where a world point lands on the screen, and the
// local player's ped, both through the game-call layer under the fault guard.
#include <cstdint>

#include "game/game_types.h"

namespace qv::overlay {

// Screen pixels of `world`; false when the point is behind the camera, the
// call faulted or the answer is not a finite point.
bool ProjectToScreen(const gta::GameVector& world, float* sx, float* sy);

// The local player's ped when it passes IsValidEntity, else 0.
uint32_t ValidLocalPed();

// The entity's position (matrix, else placement); false on a failed read or a
// non-finite value.
bool ReadFinitePosition(uint32_t entity, gta::GameVector* out);

}  // namespace qv::overlay
