#pragma once
// Position authority: the reports a SELF client sends, and how a REMOTE
// client follows the reports relayed to it.
#include <cstdint>

#include "world/actors/actor_manager.h"
#include "world/actors/actor_state.h"

namespace qv::gta {

// Custom RPC 204 and its report command.
inline constexpr int kPeerRpcId = 204;
inline constexpr uint8_t kPeerCmdActorPositionReport = 0;
inline constexpr uint8_t kPeerCmdActorPosSync = 1;
inline constexpr uint32_t kOnFootReportBytes = 31;
inline constexpr uint32_t kVehicleReportBytes = 55;
// Extrapolation of a relayed sync stops at this age (s).
inline constexpr float kSyncMaxAge = 0.6f;

// The 31-byte ped report and the 55-byte vehicle report; false when the
// entity could not be read or the sender refused.
bool SendActorPositionReport(uint16_t actor, uint32_t ped, bool atRest);
bool SendVehiclePositionReport(uint16_t actor, uint32_t vehicle, bool atRest);

// SELF on foot: moving reports every interval, then four at-rest repeats.
void OnFootReports(ActorState& r, const ActorFrame& f);
// REMOTE on foot: follows the held sync; then the deferred heading.
void RemoteOnFootFollow(ActorState& r, const ActorFrame& f);
void DeferredHeading(ActorState& r, uint32_t now);
// REMOTE driver: pulls the vehicle towards the held sync.
void RemoteVehicleFollow(ActorState& r, uint32_t vehicle, const ActorFrame& f);
// SELF driver with a held vehicle: at-rest repeats every 3 x interval.
void HeldAtRestRepeats(ActorState& r, uint32_t vehicle, const ActorFrame& f);
// The driver block as far as routes and position authority go: the route,
// then (no route) the REMOTE follow while driving, else the vehicle held.
void InterimDriverBlock(ActorState& r, ActorFrame& f);

// Orientation from a heading, or from forward and up rows made orthonormal.
void OrientVehicle(uint32_t vehicle, bool hasMatrix, float heading, const float* forward, const float* up);

}  // namespace qv::gta
