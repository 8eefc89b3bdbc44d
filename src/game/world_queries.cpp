/*
 * Answers questions about the game world by reading the game's own memory and calling its
 * routines, with reads and calls made inside RunGuarded so that a fault becomes a fallback result.
 * The pool scans share one path: read the pool record, skip free slots, then test each object.
 * What the fallback means differs: 0 for no ped, true for a model in use, -1 for no model, and the
 * caller's own z for the ground.
 */
#include "game/world_queries.h"

#include <cmath>

#include "core/log/log.h"
#include "game/entity.h"
#include "game/fault_report.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/game_services.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;
using qv::platform::RunGuarded;

namespace {

// Also describes the object pool. Both addresses point into game memory, and size counts slots,
// free ones included.
struct PedPool {
  uint32_t objects = 0;
  uint32_t flags = 0;
  int32_t size = 0;
};

// A pool when its record is there and its size plausible (throws on a failed read).
bool ReadPool(uint32_t pointerVar, int32_t maxSize, PedPool& pool) {
  const uint32_t record = ReadGame<uint32_t>(pointerVar);
  if (record == 0) return false;
  pool.objects = ReadGame<uint32_t>(record + L::kPoolObjects);
  pool.flags = ReadGame<uint32_t>(record + L::kPoolFlags);
  pool.size = ReadGame<int32_t>(record + L::kPoolSize);
  return pool.objects != 0 && pool.flags != 0 && pool.size >= 1 && pool.size <= maxSize;
}
bool ReadPedPool(PedPool& pool) { return ReadPool(L::kPedPoolPtr, L::kPedPoolMaxSize, pool); }

// The sign bit of a slot's flag byte marks it free: 0x80 reads as -128 and is skipped, 0x05 is in
// use.
bool SlotInUse(const PedPool& pool, int32_t i) { return ReadGame<int8_t>(pool.flags + static_cast<uint32_t>(i)) >= 0; }
uint32_t SlotPed(const PedPool& pool, int32_t i) { return pool.objects + static_cast<uint32_t>(i) * L::kPedSize; }
// Guards the ped scans against slots that hold no real object: a vtable outside the game image
// rules the slot out before its other fields are used.
bool VtableInImage(uint32_t object) {
  const uint32_t vtable = ReadGame<uint32_t>(object + L::kEntityVtable);
  return vtable >= L::kImageBegin && vtable < L::kImageEnd;
}

constexpr char kFindGroundZName[] = "FindGroundZ";

}  // namespace

// Scans the whole pool and narrows bestSq with each closer ped. Returns 0 when none qualifies; a
// null excluded list counts as empty.
uint32_t FindNearestPed(const uint32_t* excluded, int excludedCount, float x, float y, float z, float radius) {
  uint32_t best = 0;
  const bool ran = RunGuarded([&] {
    PedPool pool;
    if (!ReadPedPool(pool)) return;
    float bestSq = radius * radius;
    for (int32_t i = 0; i < pool.size; ++i) {
      if (!SlotInUse(pool, i)) continue;
      const uint32_t ped = SlotPed(pool, i);
      bool skip = false;
      for (int e = 0; e < excludedCount && excluded; ++e) skip = skip || excluded[e] == ped;
      if (skip || !VtableInImage(ped)) continue;
      const GameVector p = ReadEntityPosition(ped);
      const float dx = p.x - x, dy = p.y - y, dz = p.z - z;
      const float dSq = dx * dx + dy * dy + dz * dz;
      // Strict, so a ped exactly at the radius is left out: with radius 10, an offset of (6, 8, 0)
      // gives 100, not below 100. On a tie the lower slot wins.
      if (dSq < bestSq) {
        bestSq = dSq;
        best = ped;
      }
    }
  });
  // A fault midway discards even a candidate already found, since the scan was not finished.
  return ran ? best : 0;
}

bool IsPedModelInUse(uint32_t model) {
  if (model > 0xFFFF) return true;
  // Starts as true and is cleared only after a full scan without a match, so an unreadable pool or
  // a fault also counts as in use.
  bool inUse = true;
  RunGuarded([&] {
    PedPool pool;
    if (!ReadPedPool(pool)) return;
    for (int32_t i = 0; i < pool.size; ++i) {
      if (!SlotInUse(pool, i)) continue;
      const uint32_t ped = SlotPed(pool, i);
      if (VtableInImage(ped) && ReadGame<uint16_t>(ped + L::kEntityModel) == model) return;
    }
    inUse = false;
  });
  return inUse;
}

bool IsObjectModelInUse(uint32_t model) {
  if (model > 0xFFFF) return true;
  bool inUse = true;
  RunGuarded([&] {
    PedPool pool;
    // Objects have their own stride, so SlotPed cannot be used for the slot address below.
    if (!ReadPool(L::kObjectPoolPtr, L::kObjectPoolMaxSize, pool)) return;
    for (int32_t i = 0; i < pool.size; ++i) {
      if (!SlotInUse(pool, i)) continue;
      // A streamed-out object keeps its model id without a reference to it.
      if (ReadGame<uint16_t>(pool.objects + static_cast<uint32_t>(i) * L::kObjectSize + L::kEntityModel) == model) return;
    }
    inUse = false;
  });
  return inUse;
}

int32_t GetLookedAtModelId() {
  const uint32_t player = FindLocalPlayerPed();
  if (player == 0) return -1;
  int32_t model = -1;
  RunGuarded([&] {
    const float h = ReadEntityHeading(player);
    const GameVector p = ReadEntityPosition(player);
    // The line runs level, 0.7 above the player's position, for kLookReach units along the
    // heading: heading 0 ends 80 units further along x.
    const GameVector start{p.x, p.y, p.z + 0.7f};
    const GameVector end{p.x + kLookReach * std::cos(h), p.y + kLookReach * std::sin(h), p.z + 0.7f};
    GameHitRecord hit;
    uint32_t entity = 0;
    if (routines::kProcessLineOfSight(start, end, hit, &entity, 1, 0, 0, 1, 0, 0, 0, 0) != 0 && entity != 0)
      model = ReadGame<uint16_t>(entity + L::kEntityModel);
  });
  return model;
}

float FindGroundZ(float x, float y, float z) {
  uint8_t found = 0;
  uint32_t entity = 0;
  float ground = z;
  // Asks from 3 units above z, so ground slightly higher than the given point can still be found.
  if (!RunGuarded([&] { ground = routines::kFindGroundZ(x, y, z + 3.0f, &found, &entity); })) {
    ReportGtaFault(kFindGroundZName);
    return z;
  }
  // Both bounds are exclusive, and a NaN fails the comparisons too; either way the caller gets z
  // back.
  return found && ground > kGroundZLow && ground < kGroundZHigh ? ground : z;
}

void PedRestoreOnFootState(uint32_t ped) {
  if (ped == 0) return;
  const bool ran = RunGuarded([&] {
    // Only the collision bit is added; the other flags are kept. State and speed are written after
    // the routine so that its own changes cannot override them.
    WriteGame<uint32_t>(ped + L::kEntityFlags, ReadGame<uint32_t>(ped + L::kEntityFlags) | L::kEntityFlagCollision);
    routines::kPedRestoreOnFoot(ped);
    WriteGame<uint32_t>(ped + L::kPedState, 1);
    WriteGame(ped + L::kPhysicalMoveSpeed, GameVector{});
  });
  if (!ran) qv::core::LogF(qv::core::kLogWrn, "GTA: PedRestoreOnFootState faulted");
}

}  // namespace qv::gta
