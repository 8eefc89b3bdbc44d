#pragma once
// ActorManager: owns the actor table and runs the actors once per game frame.
// The command handlers and SA:MP RPC observers only record orders; the frame
// step carries them out. Game thread only.
#include <cstdint>

#include "world/actors/actor_game.h"
#include "world/id_set.h"
#include "world/actors/actor_state.h"

namespace RakNet {
class BitStream;
}

namespace qv::gta {

inline constexpr uint32_t kActorTableSize = 1001;
inline constexpr uint16_t kMaxActorId = 1000;
inline constexpr int kExclusionCapacity = 72;
inline constexpr int kDroppedOrderSlots = 24;

// The peds an actor's attack must not pick: the local player first, then
// every bound actor ped in id order.
struct ExclusionList {
  uint32_t peds[kExclusionCapacity] = {};
  int count = 0;
};

// What one frame step shares with every actor's step.
struct ActorFrame {
  uint32_t now = 0;
  float dt = 0.f;
  float alphaPos = 0.f;
  float alphaRot = 0.f;
  uint32_t reportInterval = 50;  // ms; vehicle at-rest repeats use 3x
  uint32_t frame = 0;            // actorFrameCounter
  StepPosition stepPosition;     // the stepping actor's ped, once its step has read it
  // Built on first use in the frame.
  const ExclusionList& Exclusions();

 private:
  ExclusionList exclusions_;
  bool built_ = false;
};

class ActorManager {
 public:
  static ActorManager& Instance();

  using InUseIds = IdSet<kActorTableSize>;

  ActorState* table = nullptr;  // the actor table, null until first use
  uint32_t activeCount = 0;     // records in use
  uint8_t initialised = 0;

  // Frame state; never reset.
  uint32_t actorFrameCounter = 0;
  uint32_t lastFrameTick = 0;
  // Shared with the shoot step.
  uint32_t localKillTick = 0;
  uint32_t firedShotCount = 0;
  uint32_t shotEventCount = 0;  // relayed shot events that passed the checks
  // LogDroppedOrder: handler names by pointer identity and their counters.
  const char* droppedNames[kDroppedOrderSlots] = {};
  uint32_t droppedCounts[kDroppedOrderSlots] = {};

  void Init();
  void Shutdown();
  void PreGameProcess();
  void OnGameProcess();

  bool IsActorDebugEnabled();
  // Forgets the cached actor_debug value (a test switching the setting).
  void ForgetDebugSetting() { debugCached_ = -1; }
  void MarkActorDead(ActorState& r, const char* reason);
  void ReviveActor(ActorState& r, float health);
  void LogDroppedOrder(const char* handler, uint32_t actor, const char* reason);
  void BuildExclusionList(ExclusionList& out);
  // Bound, walking, and moved more than 0.03 m within the last 400 ms.
  bool MovedRecently(const ActorState& r, uint32_t now);
  void StepPatrol(ActorState& r, const ActorFrame& f);
  // Every record is put back to its default (routes released) and unused.
  void ResetRecords();
  // A record goes into and out of use only through these two (and
  // ResetRecords): they keep its inUse, activeCount and the in-use ids
  // together. Both do nothing when the record already is in that state.
  void MarkInUse(uint16_t id);
  void MarkUnused(uint16_t id);
  // The ids of the records in use; the frame's walks go over these.
  const InUseIds& inUseIds() const { return inUseIds_; }

  // Channel #0 commands and the relayed position sync; the stream is
  // positioned after the command byte.
  void OnQvActorSpawn(RakNet::BitStream& bs);
  void OnQvActorDespawn(RakNet::BitStream& bs);
  void OnQvActorUpdate(RakNet::BitStream& bs);
  void OnQvActorMove(RakNet::BitStream& bs);
  void OnQvActorSetAuthority(RakNet::BitStream& bs);
  void OnQvActorSetPatrol(RakNet::BitStream& bs);
  void OnQvActorVehicleHealth(RakNet::BitStream& bs);
  void OnQvActorTeleport(RakNet::BitStream& bs);
  void OnQvActorDrivePath(RakNet::BitStream& bs);
  void OnQvActorPosSync(RakNet::BitStream& bs);
  // Vehicle orders.
  void OnQvActorEnterVehicle(RakNet::BitStream& bs);
  void OnQvActorExitVehicle(RakNet::BitStream& bs);
  void OnQvActorDriveTo(RakNet::BitStream& bs);
  // Combat and marker orders.
  void OnQvActorSetWeapon(RakNet::BitStream& bs);
  void OnQvActorShootPlayer(RakNet::BitStream& bs);
  void OnQvActorShootPos(RakNet::BitStream& bs);
  void OnQvActorShotEvent(RakNet::BitStream& bs);
  void OnQvActorSetMarker(RakNet::BitStream& bs);
  void OnQvActorRemoveMarker(RakNet::BitStream& bs);
  void OnQvActorKill(RakNet::BitStream& bs);
  void OnQvActorDriveByPlayer(RakNet::BitStream& bs);
  void OnQvActorDriveByPos(RakNet::BitStream& bs);

  // Observers of SA:MP's actor and vehicle RPCs; the stream is at the RPC's
  // start. Withholding goes through the links' suppressCurrent.
  void OnShowActor(RakNet::BitStream& bs);
  void OnHideActor(RakNet::BitStream& bs);
  void OnApplyActorAnimation(RakNet::BitStream& bs);
  void OnClearActorAnimation(RakNet::BitStream& bs);
  void OnSetActorFacingAngle(RakNet::BitStream& bs);
  void OnSetActorPos(RakNet::BitStream& bs);
  void OnSetActorHealth(RakNet::BitStream& bs);
  void OnSetVehiclePos(RakNet::BitStream& bs);
  void OnSetVehicleZAngle(RakNet::BitStream& bs);

 private:
  void StepActor(ActorState& r, ActorFrame& f);
  void OnFootStalls(ActorState& r, const ActorFrame& f);
  // The common checks of the commands: 1 id, 2 in use, 3 alive. Logs the drop.
  ActorState* Checked(const char* handler, uint16_t actor, int checks);
  int8_t debugCached_ = -1;
  InUseIds inUseIds_;
};

}  // namespace qv::gta
