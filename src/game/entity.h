#pragma once
// Small tests and reads every component uses before touching a game object.
#include <cstdint>

#include "game/game_types.h"

namespace qv::gta {

// Its vtable inside the game image; a fault reads as false.
bool HasGameVtable(uint32_t object);
// Non-null and HasGameVtable (the null test inline: a step asks it of 0 often).
inline bool IsValidEntity(uint32_t object) { return object != 0 && HasGameVtable(object); }
// The ped's vehicle is valid and holds the ped as driver or passenger.
bool IsPedInVehicleSeat(uint32_t ped);
// Whether `ped` is `vehicle`'s driver or one of its passengers (plain reads).
bool VehicleHoldsPed(uint32_t vehicle, uint32_t ped);

// Position from the matrix when the entity has one, else the placement;
// false, with `out` unchanged, on a failed read.
bool TryReadEntityPosition(uint32_t entity, GameVector* out);
// The same, throwing GameAccessFault on a failed read (guarded callers only).
GameVector ReadEntityPosition(uint32_t entity);
// atan2 of the matrix forward row; 0 without a matrix. Throws like the above.
float ReadEntityHeading(uint32_t entity);

}  // namespace qv::gta
