#pragma once
// Actors getting into and out of vehicles, driving to a point and holding a
// vehicle still, and the vehicle damage and wreck events sent to the server.
#include <cstdint>

#include "world/actors/actor_manager.h"
#include "world/actors/actor_state.h"

namespace qv::gta {

// Custom RPC 206 carries the client events; these are the vehicle ones.
inline constexpr int kClientEventRpcId = 206;
inline constexpr uint8_t kEventVehicleWrecked = 2;
inline constexpr uint8_t kEventVehicleDamaged = 6;

inline constexpr uint32_t kExitAnimMs = 6000;
inline constexpr uint32_t kEnterGiveUpMs = 60000;
inline constexpr uint32_t kEnterWalkRecheckMs = 3000;
inline constexpr float kEnterWalkFrom2 = 900.f;     // farther than 30 m: walk there first
inline constexpr float kEnterWalkProgress = 1.0f;   // metres closer per recheck that count as progress
inline constexpr float kEnterReissueFrom2 = 36.f;   // still farther than 6 m after the give-up time
inline constexpr float kEjectSideOffset = 1.8f, kEjectLift = 0.3f;
inline constexpr float kDamageReportLoss = 15.f;
inline constexpr uint32_t kDamageReportGapMs = 200;
inline constexpr float kWreckRearmHealth = 250.f;
inline constexpr float kDriveArrived2 = 64.f;       // within 8 m the drive-to order is done
inline constexpr int32_t kArrivedAtRestRepeats = 6;

// Vehicle classes the get-in and get-out animations are never tried for
// (helicopters, planes, trains, trailers and the like).
bool IsAnimationlessVehicleClass(int32_t vehicleClass);
// The game's drive-to style for an order's mode: 1 -> 3, 2 -> 4, anything else -> 2.
int32_t DriveStyleFor(uint8_t driveMode);

void ApplyActorState(ActorState& r);
bool UpdateExitVehicle(ActorState& r, uint32_t now);
bool UpdateEnterVehicle(ActorState& r, uint32_t now);
void EjectPedFromVehicleClean(ActorState& r, uint32_t vehicle);
void ReportBoundVehicleDamage(ActorState& r, uint32_t vehicle, uint32_t now);
void DriverBlock(ActorState& r, ActorFrame& f);
void PassengerBlock(ActorState& r, ActorFrame& f);

// SetPedInCarDirect under a guard, as driver for seat 0.
void SeatPedDirect(uint32_t ped, uint32_t vehicle, uint8_t seat);

}  // namespace qv::gta
