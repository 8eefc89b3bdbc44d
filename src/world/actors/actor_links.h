#pragma once
// The actor manager's collaborators outside this folder, as one table of
// functions: SA:MP's pools, the RPC sender, the observer's withhold flag, the
// frame calls that run before the actors, the actor_debug setting and the log.
// Production binds the real pieces (actor_links_instance.cpp); tests swap the
// table's entries and put them back.
#include <cstdint>

#include "core/log/line_sink.h"
#include "world/actors/actor_state.h"
#include "platform/printf_like.h"

namespace RakNet {
class BitStream;
}

namespace qv::gta {

struct ActorFrame;
struct ExclusionList;

struct ActorLinks {
  // SA:MP's game ped of an actor id, 0 when none.
  uint32_t (*actorPed)(uint16_t actorId, bool verbose);
  // SA:MP's game vehicle of a vehicle id, 0 when none.
  uint32_t (*vehiclePtr)(uint16_t vehicleId);
  // Sends a custom RPC (payload starts with its command byte); true when sent or queued.
  bool (*sendRpc)(int id, RakNet::BitStream* payload);
  // The command byte the sender's statistics key on; -1 when none.
  void (*setSendCommand)(int command);
  // Keeps the SA:MP RPC now being observed from samp.dll.
  void (*suppressCurrent)();
  // Frame calls that run before the actors, every frame.
  void (*checkDetour)();
  void (*nearbyPathTick)();
  bool (*readDebugSetting)();  // actor_debug, default false
  qv::core::LineSink* log;
};

// The bound table (production unless a test changed entries).
ActorLinks& Links();
const ActorLinks& ProductionActorLinks();

// The vehicle, combat and civilian-ped steps the frame calls into.
// Production binds them all (actor_rows.cpp); the default rows are no-ops
// whose driver block runs only the route, the REMOTE follow and the SELF
// at-rest repeats, for tests of the frame engine alone.
struct ActorRows {
  void (*civPedHookInstall)();
  void (*applyActorState)(ActorState& r);
  bool (*updateExitVehicle)(ActorState& r, uint32_t now);   // true while an exit runs
  bool (*updateEnterVehicle)(ActorState& r, uint32_t now);  // true while an entry runs
  void (*ejectPedFromVehicleClean)(ActorState& r, uint32_t vehicle);
  void (*driverBlock)(ActorState& r, ActorFrame& f);
  void (*passengerBlock)(ActorState& r, ActorFrame& f);
  uint32_t (*resolveTargetPed)(ActorState& r, const ExclusionList& exclusions);
  void (*updateDriveBy)(ActorState& r, ActorFrame& f);
  void (*shootStep)(ActorState& r, ActorFrame& f);
};

ActorRows& Rows();
const ActorRows& DefaultActorRows();
const ActorRows& ProductionActorRows();

// A printf-style line to the links' log.
void ActorLog(qv::core::LogLevel level, const char* fmt, ...)
    QV_PRINTF_LIKE(2, 3)
    ;

}  // namespace qv::gta
