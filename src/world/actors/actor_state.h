/*
 * Holds what the client remembers about one actor between frames: the orders as they arrived, the
 * progress of actions that take several frames, and the values last reported or received. The
 * order handlers fill in the request fields, and the frame step works them off and clears the
 * pending flags. Ticks are unsigned and compared by subtraction, which stays right when the
 * counter wraps. The member defaults double as the reset state, since a record is cleared by
 * assigning a fresh ActorState to it.
 */
#pragma once
// The per-actor record: one for each server actor id 0..1000.
#include <cstdint>

namespace qv::gta {

enum class ActorType : uint8_t { kOnFoot = 0, kVehicleDriver = 1, kPatrolWalker = 2 };
// SELF: this client simulates the actor and reports it; REMOTE: it follows another client's reports.
enum class ActorAuthority : uint8_t { kRemote = 0, kSelf = 1 };
enum class TargetKind : uint8_t { kOtherPlayer = 0, kLocalPlayer = 1, kUnspecified = 255 };
enum class ShootDecision : uint32_t { kNone = 0, kNoValidTarget = 1, kTargetInVehicle = 2, kApplyArmedTask = 3 };

// The logged name of a shoot decision ("" for none).
const char* ShootDecisionText(ShootDecision d);

inline constexpr int kPatrolPointCount = 16;
inline constexpr uint16_t kNoId = 0xFFFF;

struct ActorState {
  uint8_t inUse = 0;
  uint16_t id = kNoId;
  uint32_t skin = 0;
  float pos[3] = {};
  float heading = 0.f;
  float health = 100.0f;
  uint8_t invulnerable = 0;
  ActorType type = ActorType::kOnFoot;
  // An exit order resets this at once and moves the old id to exitVehicleId, so the exit can still
  // find the vehicle.
  uint16_t vehicleId = kNoId;
  uint8_t seat = 0;
  uint8_t exitPending = 0;
  uint8_t exiting = 0;
  uint16_t exitVehicleId = kNoId;
  uint32_t exitStartTick = 0;
  uint8_t exitProbeLogged = 0;
  int32_t blip = -1;
  uint8_t hasMarker = 0;
  uint32_t markerColour = 0xFF0000FF;
  uint32_t markerSprite = 0;
  uint32_t markerDisplay = 3;
  uint32_t traceUntilTick = 0;
  uint32_t traceNextTick = 0;
  uint32_t walkCheckTick = 0;
  float walkOrderPos[3] = {};
  float traceLastPos[3] = {};
  float tracePrevPos[3] = {};
  float tracePeakStep = 0.f;
  uint32_t posWrites = 0;
  uint32_t exitTask = 0;
  // Set while the order waits or the ped walks over; entering takes over once the get-in animation
  // has started.
  uint8_t enterPending = 0;
  uint8_t entering = 0;
  // 0 means no clock runs. It times the walk first and is restarted for the animation.
  uint32_t enterTick = 0;
  uint8_t vehicleHpKnown = 0;
  // Meaningful while vehicleHpKnown is set. Losses too small to report leave it in place, so they
  // add up.
  float vehicleHpBaseline = 0.f;
  uint32_t lastDamageReportTick = 0;
  float driveTarget[3] = {};
  float driveSpeed = 0.f;
  uint8_t driveMode = 0;
  uint8_t driving = 0;
  ActorAuthority authority = ActorAuthority::kSelf;
  // These two also decide when the walk order is repeated: tick and distance of the last check,
  // with tick 0 for no walk ordered yet.
  uint32_t enterWalkLogTick = 0;
  float enterWalkLogDistance = 0.f;
  int32_t atRestRepeats = 0;
  float lastReportedPos[3] = {};
  uint8_t atRestPending = 0;
  uint32_t lastReportTick = 0;
  uint8_t posSync = 0;
  uint8_t syncAtRest = 0;
  float syncPos[3] = {};
  float syncHeading = 0.f;
  float syncVelocity[3] = {};
  uint8_t syncHasMatrix = 0;
  float syncForward[3] = {1.f, 0.f, 0.f};
  float syncUp[3] = {0.f, 0.f, 1.f};
  uint32_t syncTick = 0;
  uint8_t headingPending = 0;
  float lastMovedPos[3] = {};
  uint32_t lastMovedTick = 0;
  uint8_t dead = 0;
  uint32_t deadTick = 0;
  uint32_t weapon = 0;
  uint32_t ammo = 0;  // 0 gives 9999
  uint16_t targetPlayerId = kNoId;
  TargetKind targetKind = TargetKind::kUnspecified;
  float targetPos[3] = {};
  uint8_t orderFlags = 0;
  uint8_t shooting = 0;
  uint8_t stallLogged = 0;
  float stuckRefPos[3] = {};
  uint32_t stuckRefTick = 0;
  uint32_t lastRebuildTick = 0;
  uint8_t stuckDumpLogged = 0;
  // Last tick each repeatable warning was written for this actor (0: never):
  // steep slope, frozen, mission ped, root motion, then the walk check.
  uint32_t warnTick[5] = {};
  uint32_t serverAnimTick = 0;
  float lateSpeed[3] = {};
  uint32_t shootTaskTarget = 0;  // CPed*
  int32_t lastClip = -1;
  ShootDecision shootDecision = ShootDecision::kNone;
  uint32_t aimTick = 0;
  // Keeps a wreck from being reported again until the health has risen past kWreckRearmHealth.
  uint8_t wreckReported = 0;
  uint8_t aimTaskActive = 0;
  uint32_t lastShotTick = 0;
  uint8_t driveBy = 0;
  uint8_t driveByAtPos = 0;
  uint32_t driveByTask = 0;     // game task, deleted through its virtual destructor
  uint32_t driveByTaskPed = 0;  // CPed*
  uint32_t lastDriveByShotTick = 0;
  uint32_t driveByOrderTick = 0;
  uint8_t driveByWaitLogged = 0;
  int32_t lastArmedWeapon = -1;
  int32_t lastArmedModel = -1;
  uint32_t lastArmedPed = 0;  // CPed*
  uint16_t lastOrderTarget = kNoId;
  int32_t lastOrderWeapon = -1;
  uint32_t ped = 0;  // CPed*, 0 unbound
  uint32_t pedLookups = 0;
  uint8_t pedLost = 0;
  uint8_t patrolActive = 0;
  uint8_t patrolFlags = 0;  // bit 0 loop, bit 1 ping-pong
  float patrolSpeed = 1.5f;
  uint8_t patrolCount = 0;
  uint8_t patrolIndex = 0;
  int8_t patrolStep = 1;
  uint8_t patrolWalking = 0;
  float patrolX[kPatrolPointCount] = {};
  float patrolY[kPatrolPointCount] = {};
  float patrolZ[kPatrolPointCount] = {};
  // Negative means no route; from 0 up the route step moves the vehicle and driveTarget is not
  // followed.
  int8_t routeSlot = -1;
  uint32_t vehicleJumpAcceptTick = 0;
};

}  // namespace qv::gta
