// The actor manager's frame stages: the pre-step before the game's frame and
// the per-actor step after it.
#include <algorithm>
#include <cmath>
#include <optional>

#include "world/actors/actor_game.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_position.h"
#include "world/actors/actor_table.h"
#include "game/ped_accessors.h"
#include "world/actors/ped_prefetch.h"
#include "world/actors/ped_routines.h"
#include "world/actors/ped_text.h"
#include "world/actors/plugin_ped_list.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/task_pool.h"
#include "game/walk_orders.h"
#include "platform/game_memory.h"
#include "platform/object_copy.h"
#include "platform/os_env.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;

namespace {

constexpr uint32_t kBindEveryFrames = 15;
constexpr uint32_t kDeadForceEveryFrames = 30;
constexpr float kFirstFrameDt = 0.016f, kMaxDt = 0.1f;
constexpr uint32_t kBaseReportMs = 50;
constexpr uint32_t kReportsPerSecond = 240;  // all SELF actors together
constexpr uint32_t kSpreadFrom = 12240;      // n x 1000 from which the interval stretches (13 actors)
constexpr float kMovedDistance2 = 0.0009f;   // 0.03 m
constexpr uint32_t kWalkCheckMs = 2000;
constexpr float kWalkNothing = 0.5f;
constexpr uint32_t kFrameTraceEveryMs = 500;
constexpr float kTraceStepCap = 100.f;
constexpr float kStuckDistance2 = 0.0004f;  // 0.02 m
constexpr uint32_t kStuckMs = 1000, kRebuildEveryMs = 500;
constexpr int32_t kRebuildMove = 6;
constexpr float kPatrolArrived2 = 1.0f;
constexpr float kPatrolRadius = 0.5f;
// A stalled ped is repaired every half second; its line is worth repeating
// only this often per actor and kind, or a stuck crowd floods the log.
constexpr uint32_t kActorWarnEveryMs = 10000;
enum ActorWarn : uint8_t { kWarnSteepSlope, kWarnFrozen, kWarnMissionPed, kWarnRootMotion, kWarnWalkCheck };

bool ActorWarnDue(ActorState& r, ActorWarn kind, uint32_t now) {
  uint32_t& last = r.warnTick[kind];
  if (last != 0 && now - last < kActorWarnEveryMs) return false;
  last = now != 0 ? now : 1;
  return true;
}

int32_t FrameMoveStateFor(float speed) { return speed >= 5.0f ? 7 : speed >= 2.5f ? 6 : 4; }

// One block copy of a ped (the part of it a step reads) and the two objects
// every step reads through it: linked to the ped's copy from the group's
// batch, else a copy each. An object that cannot be read is simply not held.
constexpr qv::platform::ObjectCopy::LinkField kPedLinks[2] = {{L::kEntityMatrix, L::kMatrixSize},
                                                              {L::kPedIntelligence, L::kIntelligenceTaskSpan}};

class PedCopies {
 public:
  // Linking costs no game read: the pointers come from the ped's bytes and
  // the objects from the batch, so it is done as the copy opens, before the
  // step knows the ped is an entity.
  explicit PedCopies(uint32_t ped) {
    if (ped != 0) ped_.emplace(ped, kPedStepSize, kPedStepGap, kPedLinks, 2);
  }
  bool held() const { return ped_ && ped_->held(); }
  // Once the ped is known to be a game entity: copies of what was not linked.
  void AddLinked(uint32_t ped) {
    if (added_ || ped == 0) return;
    added_ = true;
    const uint32_t linked = ped_ ? ped_->linkedFields() : 0;
    if (linked == 0b11) return;
    // A held ped copy is this thread's innermost one (the step opens none
    // inside it before this), so it is what Mem() would answer with.
    const bool pedHeld = held();
    qv::platform::GameMemory& m = pedHeld ? *ped_ : Mem();
    const qv::platform::ObjectCopy::LinkBlock blocks[2] = {
        {m.ReadOrInline<uint32_t>(ped + L::kEntityMatrix, 0), L::kMatrixSize},
        {m.ReadOrInline<uint32_t>(ped + L::kPedIntelligence, 0), L::kIntelligenceTaskSpan}};
    std::optional<qv::platform::ObjectCopy>* copies[2] = {&matrix_, &intelligence_};
    for (uint32_t k = 0; k < 2; ++k) {
      if ((linked >> k) & 1) continue;
      if (pedHeld && ped_->Link(&blocks[k], 1) != 0) continue;  // only while no copy is opened below
      copies[k]->emplace(blocks[k].addr, blocks[k].size);
    }
  }

 private:
  bool added_ = false;
  std::optional<qv::platform::ObjectCopy> ped_, matrix_, intelligence_;  // closed in reverse, as they nest
};

[[gnu::always_inline]] inline bool HasTaskInSlot(qv::platform::GameMemory& mem, uint32_t manager, uint32_t slot) {
  return manager != 0 && mem.ReadOrInline<uint32_t>(manager + L::kTaskManagerPrimary + 4 * slot, 0) != 0;
}

void UnbindLostPed(ActorState& r) {
  PluginPedList::Instance().Remove(r.ped);
  r.ped = 0;
  r.pedLost = 1;
  if (r.driveByTask) {
    DeleteGameTask(r.driveByTask);
    r.driveByTask = 0;
    r.driveByTaskPed = 0;
  }
}

// Whether `deadline` is still ahead of `now`; the difference keeps the order
// right across the tick counter's wrap.
bool TickBefore(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) < 0; }

void Trace(ActorState& r, uint32_t now, const GameVector& p) {
  const float step = std::sqrt(Dist2(p, Vec(r.tracePrevPos)));
  if (step > r.tracePeakStep && step < kTraceStepCap) r.tracePeakStep = step;
  Store(r.tracePrevPos, p);
  if (TickBefore(now, r.traceUntilTick)) {
    if (TickBefore(now, r.traceNextTick)) return;
    r.traceNextTick = now + kFrameTraceEveryMs;
    char state[kPedStateLineSize], anims[kAnimsLineSize], slots[176];
    FormatPedStateLine(r.ped, state);
    FormatAnimsLine(r.ped, anims);
    FormatTaskSlots(r.ped, slots, sizeof slots);
    const uint32_t task3 = GetPrimaryTask(r.ped);
    ActorLog(kLogInf,
             "ActorManager: trace actor=%u pos=(%.2f %.2f %.2f) dPos=%.2f peakStep=%.3f ourPosWrites=%u seated=%d | %s | "
             "type=%u invuln=%d vehId=%u driving=%d auth=%d posSync=%d shoot=%d exitPend=%d exiting=%d | "
             "spdLate=(%.3f %.3f %.3f) | t3=%p sub=%p | %s | %s",
             r.id, p.x, p.y, p.z, std::sqrt(Dist2(p, Vec(r.traceLastPos))), r.tracePeakStep, r.posWrites,
             IsPedInVehicleSeat(r.ped) ? 1 : 0, state, static_cast<unsigned>(r.type), r.invulnerable, r.vehicleId,
             r.driving, static_cast<int>(r.authority), r.posSync, r.shooting, r.exitPending, r.exiting, r.lateSpeed[0],
             r.lateSpeed[1], r.lateSpeed[2], AsPtr(task3), AsPtr(ReadTaskWord8(task3)), anims, slots);
    Store(r.traceLastPos, p);
    r.tracePeakStep = 0.f;
    r.posWrites = 0;
  } else {
    r.traceUntilTick = 0;
  }
}

}  // namespace

void ActorManager::PreGameProcess() {
  if (!initialised || table == nullptr) return;
  ExclusionList exclusions;
  bool built = false;
  for (uint32_t i = inUseIds_.Next(0); i != InUseIds::kEnd; i = inUseIds_.Next(i + 1)) {
    ActorState& r = table[i];
    if (!r.shooting || r.shootTaskTarget == 0 || !IsValidEntity(r.ped)) continue;
    if (!built) {
      BuildExclusionList(exclusions);
      built = true;
    }
    const uint32_t target = Rows().resolveTargetPed(r, exclusions);
    if (IsValidEntity(target) && IsPedInVehicleSeat(target)) {
      FlushPedTasks(r.ped);
      r.shootTaskTarget = 0;
    }
  }
}

void ActorManager::OnGameProcess() {
  Links().checkDetour();
  Rows().civPedHookInstall();
  if (!initialised) return;
  Links().nearbyPathTick();

  ActorFrame f;
  f.frame = ++actorFrameCounter;
  f.now = qv::platform::Os().TickCount();
  f.dt = lastFrameTick == 0 ? kFirstFrameDt : static_cast<float>(f.now - lastFrameTick) * 0.001f;
  f.dt = std::min(f.dt, kMaxDt);
  lastFrameTick = f.now;
  f.alphaPos = 1.f - std::exp(-16.f * f.dt);
  f.alphaRot = 1.f - std::exp(-14.f * f.dt);

  ActorState* t = GetActorTable();
  uint32_t self = 0;
  inUseIds_.ForEach([&](uint32_t i) { self += t[i].authority == ActorAuthority::kSelf ? 1 : 0; });
  f.reportInterval = (self > 0 && self * 1000 >= kSpreadFrom) ? self * 1000 / kReportsPerSecond : kBaseReportMs;
  // The steps' ped copies come from batches read ahead, a group of actors at a time.
  PedPrefetch& prefetch = PedPrefetch::Instance();
  const bool ahead = prefetch.Begin();
  // In id order; the next id is looked up after each step, so a record a
  // step takes out of use (or puts in use further on) is seen as it is now.
  for (uint32_t i = inUseIds_.Next(0); i != InUseIds::kEnd; i = inUseIds_.Next(i + 1)) {
    if (ahead) prefetch.Before(t, inUseIds_, i);
    StepActor(t[i], f);
  }
  prefetch.End();
}

void ActorManager::StepActor(ActorState& r, ActorFrame& f) {
  const uint32_t now = f.now;
  const bool isDriver = r.type == ActorType::kVehicleDriver && r.vehicleId != kNoId;

  // The ped, its matrix and its intelligence each read once for the whole step.
  PedCopies copies(r.ped);
  f.stepPosition = {};
  const ActorRows& rows = Rows();

  // Binding.
  bool valid = false;
  if (r.ped == 0) {
    if (f.frame % kBindEveryFrames == 0) {
      const uint32_t ped = Links().actorPed(r.id, false);
      if (ped) {
        r.ped = ped;
        r.pedLost = 0;
        rows.applyActorState(r);
      }
    }
    if (!isDriver) return;
    valid = IsValidEntity(r.ped);
  } else if (!IsValidEntity(r.ped)) {
    UnbindLostPed(r);
    if (!isDriver) return;
  } else {
    valid = true;
  }

  if (valid) copies.AddLinked(r.ped);

  if (r.dead) {
    if (valid && f.frame % kDeadForceEveryFrames == 0 && Mem().ReadOrInline<float>(r.ped + L::kPedHealth, 0.f) > 0.f) {
      FlushPedTasks(r.ped);
      StopPed(r.ped);
      Mem().WriteValue(r.ped + L::kPedHealth, 0.f);
    }
    return;
  }

  GameVector p;
  if (valid && !EntityPosition(r.ped, &p)) valid = false;
  if (valid && copies.held()) f.stepPosition = HoldStepPosition(r.ped, p);
  if (valid && Dist2(p, Vec(r.lastMovedPos)) > kMovedDistance2) {
    Store(r.lastMovedPos, p);
    r.lastMovedTick = now;
  }

  const bool exitActive = rows.updateExitVehicle(r, now);
  const bool enterActive = rows.updateEnterVehicle(r, now);

  if (r.walkCheckTick != 0 && valid && now - r.walkCheckTick > kWalkCheckMs) {
    const float d = std::sqrt(Dist2(p, Vec(r.walkOrderPos)));
    if (d < kWalkNothing && ActorWarnDue(r, kWarnWalkCheck, now)) {
      char slots[176];
      FormatTaskSlots(r.ped, slots, sizeof slots);
      ActorLog(kLogWrn, "ActorManager: actor=%u WALK ORDER DID NOTHING - %.2f m in 2 s, seated=%d moveState=%d | %s",
               r.id, d, IsPedInVehicleSeat(r.ped) ? 1 : 0, GetPedMoveState(r.ped), slots);
    }
    r.walkCheckTick = 0;
  }

  if (r.traceUntilTick != 0 && valid && IsActorDebugEnabled()) Trace(r, now, p);

  if (r.type == ActorType::kVehicleDriver)
    rows.driverBlock(r, f);
  else if (r.vehicleId != kNoId)
    rows.passengerBlock(r, f);

  if (r.ped == 0) return;
  if (r.type == ActorType::kPatrolWalker) StepPatrol(r, f);

  if (!exitActive && !enterActive && valid && r.vehicleId == kNoId) {
    const bool seated = IsPedInVehicleSeat(r.ped);
    // One layer for the three reads: nothing opens or closes a copy between them.
    qv::platform::GameMemory& mem = Mem();
    const bool dying = !seated && IsPedDyingIn(mem, r.ped);
    const uint32_t manager = (seated || dying) ? 0 : PedTaskManagerIn(mem, r.ped);
    bool task3 = HasTaskInSlot(mem, manager, 3);
    if (!r.shooting && task3 && HasEarlyPrimaryTask(r.ped)) {
      routines::kFlushTasksImmediately.CallGuarded<void>(nullptr, manager);
      ClearPrimarySlot0(r.ped);
      task3 = HasTaskInSlot(Mem(), manager, 3);
    }
    if (task3) OnFootStalls(r, f);
    if (!r.shooting && !r.exiting && !r.entering) {
      if (r.authority == ActorAuthority::kSelf)
        OnFootReports(r, f);
      else
        RemoteOnFootFollow(r, f);
    }
  }

  if (r.driveBy) rows.updateDriveBy(r, f);
  rows.shootStep(r, f);
}

void ActorManager::OnFootStalls(ActorState& r, const ActorFrame& f) {
  const uint32_t now = f.now;
  GameVector p;
  if (!EntityPosition(r.ped, &p, f.stepPosition)) return;
  if (r.stuckRefTick == 0 || Dist2(p, Vec(r.stuckRefPos)) > kStuckDistance2) {
    Store(r.stuckRefPos, p);
    r.stuckRefTick = now;
    return;
  }
  if (now - r.stuckRefTick <= kStuckMs || now - r.lastRebuildTick <= kRebuildEveryMs) return;
  r.lastRebuildTick = now;
  if (!r.shooting && r.serverAnimTick == 0) RestorePedOnFoot(r.ped, kRebuildMove);
  if (r.serverAnimTick == 0) {
    if (ClearSteepSlopeLock(r.ped)) {
      if (ActorWarnDue(r, kWarnSteepSlope, now))
        ActorLog(kLogWrn,
                 "ActorManager: actor=%u was stuck in the STEEP-SLOPE arm of UpdatePosition (velocity zeroed every "
                 "frame) - slope vector cleared",
                 r.id);
    } else if (UnfreezePed(r.ped)) {
      if (ActorWarnDue(r, kWarnFrozen, now))
        ActorLog(kLogWrn,
                 "ActorManager: actor=%u was FROZEN (bDontApplySpeed) - velocity was being wiped every frame; unfrozen",
                 r.id);
    } else if (GetPedCreatedBy(r.ped) == L::kCreatedByMission && ClaimAsMissionPed(r.ped)) {
      if (ActorWarnDue(r, kWarnMissionPed, now))
        ActorLog(kLogWrn,
                 "ActorManager: actor=%u was marked PED_GAME_MISSION - the game was skipping its whole simulation; now "
                 "PED_MISSION",
                 r.id);
    } else if (RepairRootMotion(r.ped)) {
      if (ActorWarnDue(r, kWarnRootMotion, now))
        ActorLog(kLogWrn, "ActorManager: actor=%u root-motion plumbing was BROKEN (anim movement went nowhere) - repaired",
                 r.id);
    } else if (IsActorDebugEnabled() && !r.stuckDumpLogged) {
      r.stuckDumpLogged = 1;
      char dump[kMovePipeLineSize];
      FormatMovePipeLine(r.ped, dump);
      ActorLog(kLogInf, "ActorManager: actor=%u %s", r.id, dump);
    }
  }
  if (IsActorDebugEnabled() && !r.stallLogged) {
    r.stallLogged = 1;
    ActorLog(kLogInf,
             "ActorManager: actor=%u has a running task but has not moved for %u ms - rebuilding locomotion (logged "
             "once)",
             r.id, kStuckMs);
  }
}

void ActorManager::StepPatrol(ActorState& r, const ActorFrame& f) {
  if (!r.patrolActive || r.patrolCount == 0 || r.ped == 0 || r.authority != ActorAuthority::kSelf || r.shooting ||
      r.entering || r.enterPending)
    return;
  if (r.patrolIndex >= r.patrolCount) r.patrolIndex = 0;
  const int count = std::min<int>(r.patrolCount, kPatrolPointCount);
  int index = r.patrolIndex;
  const int32_t move = FrameMoveStateFor(r.patrolSpeed);
  if (!r.patrolWalking) {
    ApplyActorWalkTo(r.ped, move, r.patrolX[index], r.patrolY[index], r.patrolZ[index], kPatrolRadius);
    GameVector p;
    if (EntityPosition(r.ped, &p)) Store(r.lastReportedPos, p);
    r.patrolWalking = 1;
    return;
  }
  GameVector p;
  if (!EntityPosition(r.ped, &p, f.stepPosition)) return;
  const float dx = p.x - r.patrolX[index], dy = p.y - r.patrolY[index];
  if (dx * dx + dy * dy > kPatrolArrived2) return;
  int next = index;
  if (count > 1) {
    if (r.patrolFlags & 0x02) {
      next = index + r.patrolStep;
      if (next >= count) {
        r.patrolStep = -1;
        next = count - 2;
      } else if (next < 0) {
        r.patrolStep = 1;
        next = 1;
      }
    } else {
      next = index + 1;
      if (next >= count) {
        if (r.patrolFlags & 0x01) {
          next = 0;
        } else {
          SetEntityPosition(r.ped, r.patrolX[count - 1], r.patrolY[count - 1], p.z);
          r.patrolActive = 0;
          r.patrolWalking = 0;
          return;
        }
      }
    }
  }
  r.patrolIndex = static_cast<uint8_t>(next);
  ApplyActorWalkTo(r.ped, move, r.patrolX[next], r.patrolY[next], r.patrolZ[next], kPatrolRadius);
}

}  // namespace qv::gta
