#pragma once
// Small ped and vehicle accessors of the actor code. Each tolerates a null
// object; the guarded ones turn a fault into their fallback.
#include <cstdint>

#include "game/game_types.h"

namespace qv::gta {

// Turns smaller than this (radians) are left alone by TurnPedTowards.
inline constexpr float kTurnDeadZone = 0.035f;

int32_t GetPedScriptHandle(uint32_t ped);
float GetEntityHeading(uint32_t entity);
void SetEntityPosition(uint32_t entity, float x, float y, float z);
void SetPedHeading(uint32_t ped, float angle);
bool GetPedHeading(uint32_t ped, float* angle);
bool IsPedMoving(uint32_t ped);
int32_t GetPedMoveState(uint32_t ped);
void StopPed(uint32_t ped);
void TurnPedTowards(uint32_t ped, float x, float y, float largestTurn);
void SetVehicleHeading(uint32_t vehicle, float angle);
void SetVehicleOrientation(uint32_t vehicle, const GameVector& forward, const GameVector& up);
bool IsPedInThisVehicle(uint32_t ped, uint32_t vehicle);

}  // namespace qv::gta
