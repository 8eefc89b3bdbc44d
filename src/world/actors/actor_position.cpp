/*
 * Reports where this client's own actors and vehicles are, and moves REMOTE ones after the reports
 * relayed to it. Going out, a snapshot of the entity becomes a message, repeated a few times once
 * it rests. Coming in, the last synced position is carried forward by its velocity and age; a ped
 * snaps to that target when far off, a vehicle blends toward it. InterimDriverBlock chooses each
 * frame between route, follow and standing still.
 */
#include "world/actors/actor_position.h"

#include <algorithm>
#include <cmath>

#include "world/actors/actor_game.h"
#include "world/actors/actor_links.h"
#include "world/actors/drive_path_step.h"
#include "game/ped_accessors.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;
using qv::platform::RunGuarded;

namespace {

constexpr float kSyncHeadingPi = 3.14159265358979f;
constexpr float kReportMoveThreshold2 = 0.0025f;  // 0.05 m
constexpr int32_t kOnFootAtRestRepeats = 4;
constexpr float kPedSnapDistance2 = 2.25f;        // 1.5 m
constexpr float kVehicleBlendDistance2 = 625.f;   // 25 m
constexpr uint32_t kHeadingGiveUpMs = 3000;

// The default forward and up stand when the entity has no matrix, so a vehicle report still
// carries a valid orientation.
struct EntitySnapshot {
  GameVector pos, speed, forward{1.f, 0.f, 0.f}, up{0.f, 0.f, 1.f};
  float heading = 0.f;
};

bool ReadSnapshot(uint32_t entity, EntitySnapshot* s) {
  if (entity == 0) return false;
  return AccessGame([&] {
    const uint32_t matrix = ReadGameInline<uint32_t>(entity + L::kEntityMatrix);
    if (matrix) {
      s->pos = ReadGameInline<GameVector>(matrix + L::kMatrixPos);
      s->forward = ReadGameInline<GameVector>(matrix + L::kMatrixForward);
      s->up = ReadGameInline<GameVector>(matrix + L::kMatrixUp);
      // This is the angle of the forward vector from the x axis: forward (0, 1, 0) gives pi/2.
      s->heading = std::atan2(s->forward.y, s->forward.x);
    } else {
      s->pos = ReadGameInline<GameVector>(entity + L::kEntityPlacement);
    }
    s->speed = ReadGameInline<GameVector>(entity + L::kPhysicalMoveSpeed);
  });
}

void Put(RakNet::BitStream& bs, const GameVector& v) {
  bs.Write(v.x);
  bs.Write(v.y);
  bs.Write(v.z);
}

bool SendReport(uint16_t actor, uint32_t entity, bool atRest, bool vehicle) {
  EntitySnapshot s;
  if (!ReadSnapshot(entity, &s)) return false;
  // A resting entity may still have a little speed, which a receiver would use to carry it onward.
  if (atRest) s.speed = {};
  RakNet::BitStream payload;
  payload.Write(actor);
  Put(payload, s.pos);
  payload.Write(s.heading);
  Put(payload, s.speed);
  payload.Write(static_cast<uint8_t>(atRest ? 1 : 0));
  // The order of the writes is the wire format. Vehicles append their forward and up vectors after
  // the at-rest flag.
  if (vehicle) {
    Put(payload, s.forward);
    Put(payload, s.up);
  }
  RakNet::BitStream message;
  message.Write(kPeerCmdActorPositionReport);
  message.Write(reinterpret_cast<const char*>(payload.GetData()), payload.GetNumberOfBytesUsed());
  ActorLinks& links = Links();
  links.setSendCommand(kPeerCmdActorPositionReport);
  const bool sent = links.sendRpc(kPeerRpcId, &message);
  // Put back to none so that a later send is not counted under this command.
  links.setSendCommand(-1);
  return sent;
}

float SyncAge(const ActorState& r, uint32_t now) {
  // The upper bound stops a target from running on for ever when syncs cease.
  return std::clamp(static_cast<float>(now - r.syncTick) / 1000.f, 0.f, kSyncMaxAge);
}

GameVector Extrapolated(const ActorState& r, uint32_t now) {
  const float t = SyncAge(r, now);
  return {r.syncPos[0] + r.syncVelocity[0] * t, r.syncPos[1] + r.syncVelocity[1] * t,
          r.syncPos[2] + r.syncVelocity[2] * t};
}

GameVector Lerp(const GameVector& a, const float* b, float k) {
  return {a.x + (b[0] - a.x) * k, a.y + (b[1] - a.y) * k, a.z + (b[2] - a.z) * k};
}

}  // namespace

bool SendActorPositionReport(uint16_t actor, uint32_t ped, bool atRest) { return SendReport(actor, ped, atRest, false); }

bool SendVehiclePositionReport(uint16_t actor, uint32_t vehicle, bool atRest) {
  return SendReport(actor, vehicle, atRest, true);
}

void OrientVehicle(uint32_t vehicle, bool hasMatrix, float heading, const float* forward, const float* up) {
  if (hasMatrix)
    SetVehicleOrientation(vehicle, Vec(forward), Vec(up));
  else
    SetVehicleHeading(vehicle, heading);
}

void OnFootReports(ActorState& r, const ActorFrame& f) {
  if (f.now - r.lastReportTick < f.reportInterval) return;
  // Stored before the position is read, so an unreadable ped is tried again only after a full
  // interval.
  r.lastReportTick = f.now;
  GameVector p;
  if (!EntityPosition(r.ped, &p, f.stepPosition)) return;
  // Compared with the last reported position, not the last frame's, so slow drift adds up: at 0.02
  // m per interval the third one, at 0.06 m, sends a report.
  if (Dist2(p, Vec(r.lastReportedPos)) > kReportMoveThreshold2) {
    Store(r.lastReportedPos, p);
    Store(r.pos, p);
    r.atRestPending = 1;
    // Each moving report refills the count, so a stop is followed by four at-rest reports and then
    // silence.
    r.atRestRepeats = kOnFootAtRestRepeats;
    SendActorPositionReport(r.id, r.ped, false);
  } else if (r.atRestPending && r.atRestRepeats > 0) {
    SendActorPositionReport(r.id, r.ped, true);
    if (--r.atRestRepeats == 0) r.atRestPending = 0;
  }
}

void RemoteOnFootFollow(ActorState& r, const ActorFrame& f) {
  if (r.posSync) {
    if (r.syncAtRest) {
      SetEntityPosition(r.ped, r.syncPos[0], r.syncPos[1], r.syncPos[2]);
      ++r.posWrites;
      if (ActorManager::Instance().MovedRecently(r, f.now)) {
        // Turning is put off while the ped still walks. headingPending outlives posSync, which is
        // cleared below so that the final position is written once.
        r.headingPending = 1;
      } else {
        SetPedHeading(r.ped, r.syncHeading);
        r.headingPending = 0;
      }
      std::copy(r.syncPos, r.syncPos + 3, r.pos);
      r.posSync = 0;
    } else {
      const GameVector target = Extrapolated(r, f.now);
      GameVector p;
      // Within 1.5 m the ped is left to its own walking; 2 m off gives 4, above 2.25, and it is
      // snapped.
      if (EntityPosition(r.ped, &p, f.stepPosition) && Dist2(p, target) > kPedSnapDistance2) {
        SetEntityPosition(r.ped, target.x, target.y, target.z);
        ++r.posWrites;
      }
      Store(r.pos, target);
    }
  }
  DeferredHeading(r, f.now);
}

void DeferredHeading(ActorState& r, uint32_t now) {
  if (!r.headingPending) return;
  // The wait counts from the sync, and after 3 s the heading is dropped unapplied.
  if (now - r.syncTick > kHeadingGiveUpMs) {
    r.headingPending = 0;
  } else if (!ActorManager::Instance().MovedRecently(r, now)) {
    SetPedHeading(r.ped, r.syncHeading);
    r.headingPending = 0;
  }
}

void RemoteVehicleFollow(ActorState& r, uint32_t vehicle, const ActorFrame& f) {
  ClearAutopilot(vehicle);
  // Lifts the full brake an earlier standstill may have left; the at-rest branch sets it again.
  qv::platform::Mem().WriteValue(vehicle + L::kVehicleBrakePedal, 0.f);
  if (!r.posSync) return;
  if (r.syncAtRest) {
    SetEntityPosition(vehicle, r.syncPos[0], r.syncPos[1], r.syncPos[2]);
    OrientVehicle(vehicle, r.syncHasMatrix, r.syncHeading, r.syncForward, r.syncUp);
    SetPedals(vehicle, 0.f, 1.0f);
    // posSync stays set here. Clearing driving is what sends InterimDriverBlock to its standstill
    // branch from the next frame on.
    r.driving = 0;
    return;
  }
  EntitySnapshot s;
  if (!ReadSnapshot(vehicle, &s)) return;
  const GameVector target = Extrapolated(r, f.now);
  GameVector next = target;
  // Up to 25 m the gap is closed by the share alphaPos, so 8 m at 0.25 moves 2 m this frame.
  // Beyond that the vehicle jumps to the target.
  if (Dist2(s.pos, target) <= kVehicleBlendDistance2) {
    next = {s.pos.x + f.alphaPos * (target.x - s.pos.x), s.pos.y + f.alphaPos * (target.y - s.pos.y),
            s.pos.z + f.alphaPos * (target.z - s.pos.z)};
  }
  WriteEntityPosition(vehicle, next);
  WriteMoveSpeed(vehicle, Vec(r.syncVelocity));
  if (!r.syncHasMatrix) {
    // remainder picks the shorter turn: from 3.0 to -3.0 the difference of -6.0 becomes about
    // 0.28.
    const float diff = std::remainder(r.syncHeading - s.heading, 2 * kSyncHeadingPi);
    SetVehicleHeading(vehicle, s.heading + diff * f.alphaRot);
  } else {
    SetVehicleOrientation(vehicle, Lerp(s.forward, r.syncForward, f.alphaRot), Lerp(s.up, r.syncUp, f.alphaRot));
  }
}

void HeldAtRestRepeats(ActorState& r, uint32_t vehicle, const ActorFrame& f) {
  if (r.authority != ActorAuthority::kSelf || r.atRestRepeats <= 0) return;
  // With the default 50 ms interval the repeats are at least 150 ms apart.
  if (f.now - r.lastReportTick < 3 * f.reportInterval) return;
  WriteMoveSpeed(vehicle, GameVector{});
  SendVehiclePositionReport(r.id, vehicle, true);
  --r.atRestRepeats;
  r.lastReportTick = f.now;
}

void InterimDriverBlock(ActorState& r, ActorFrame& f) {
  uint32_t vehicle = Links().vehiclePtr(r.vehicleId);
  if (!IsValidEntity(vehicle)) vehicle = 0;
  const bool wrecked = vehicle != 0 && ReadVehicleHealth(vehicle) <= 1.0f;
  // The route steps even when its vehicle is missing or wrecked. routeSlot is read again below
  // because the step may have ended the route.
  if (r.routeSlot >= 0) StepDrivePath(r, f.now);
  if (vehicle == 0 || wrecked || r.routeSlot >= 0) return;
  // Another actor's route drives this vehicle, and braking it here would work against that route.
  if (RouteSlotDriving(r.vehicleId) >= 0) return;
  if (r.driving) {
    if (r.authority == ActorAuthority::kRemote) RemoteVehicleFollow(r, vehicle, f);
    return;  // a SELF drive-to order belongs to the vehicle step
  }
  // With no route and no drive order the vehicle is held on full brake, and a SELF actor sends its
  // remaining at-rest reports.
  ClearAutopilot(vehicle);
  SetPedals(vehicle, 0.f, 1.0f);
  HeldAtRestRepeats(r, vehicle, f);
}

}  // namespace qv::gta
