#pragma once
// Playing a drive route: the vehicle is placed on the route's curve every
// frame, and the eight route slots are taken and given back.
#include <cstdint>

#include "world/actors/actor_state.h"

namespace qv::gta {

inline constexpr uint32_t kRouteVehicleWaitMs = 30000;
inline constexpr uint32_t kRouteReportMs = 500;
inline constexpr float kDefaultGroundOffset = 0.55f;
inline constexpr float kMoveSpeedPerMetreSecond = 1.f / 49.8f;  // m/s to the game's move-speed units

// True while the route holds the vehicle this frame.
bool StepDrivePath(ActorState& r, uint32_t now);
// Releases the actor's route first; -1 when all eight are in use.
int AcquireDrivePathSlot(ActorState& r);
void ReleaseDrivePathSlot(ActorState& r);
// The in-use slot driving this vehicle id, -1 when none.
int RouteSlotDriving(uint16_t vehicleId);

}  // namespace qv::gta
