// SampPool: the actor and vehicle pools.
#include <algorithm>
#include <cstring>

#include "core/log/log.h"
#include "game/game_layout.h"
#include "samp/pools/readable_memory.h"
#include "samp/pools/samp_pool.h"
#include "platform/game_memory.h"
#include "platform/object_copy.h"

namespace qv::network {
namespace {

using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::platform::Mem;

constexpr uint16_t kActorIds = 1000;
// Each id takes four bytes from here: id 5 is read at 0x1F44 + 20 = 0x1F58.
constexpr uint32_t kActorEntries = 0x1F44;  // word 2001 of the actor pool
constexpr uint32_t kActorCountMax = 1000;
// Tried in this order; the offset that yields a vehicle is kept in vehicleArrayOffset_ and tried
// first from then on.
constexpr uint32_t kVehicleArrayOffsets[] = {0x4FB4, 0x3718};
constexpr uint32_t kDiscoverySlotEnd = 0x20;  // pools-block offsets 0x0..0x20 are tried

void* AsPtr(uint32_t p) { return reinterpret_cast<void*>(static_cast<uintptr_t>(p)); }

// What ReadScanHeads found for an entry.
enum ScanHead : uint8_t { kHeadSkipped = 0, kHeadRead = 1, kHeadFailed = 2 };

}  // namespace

// Gives the ped of one id, or 0 unless all checks hold: a plausible, readable entry, a first pool
// word of at most kActorCountMax, and an entity of type ped. GetActorPed relies on this strictness
// when it probes slots that may hold some other pool.
uint32_t SampPool::ReadActorSlot(uint32_t actorPool, uint16_t id) {
  if (actorPool == 0) return 0;
  const uint32_t ped = ReadPtrSafe(actorPool + kActorEntries + 4u * id);
  if (!IsPlausiblePointer(ped) || !IsReadableRange(ped, 4)) return 0;
  uint32_t count = 0;
  if (!IsReadableRange(actorPool, 4) || !Mem().ReadValueInline(actorPool, count) || count > kActorCountMax) return 0;
  return IsEntityOfType(ped, kEntityTypePed) ? ped : 0;
}

// Tries the table's slot, then the slot an earlier scan found, then a new scan if the dependency
// allows it. The RegionScope covers all the range checks made on the way.
uint32_t SampPool::GetActorPed(uint16_t actorId, bool verbose) {
  if (actorId >= kActorIds) return 0;
  RegionScope scope;
  const uint32_t pools = CommonStart();
  if (pools == 0) return 0;
  const uint32_t tablePool = ReadPtrSafe(pools + row_.actorPoolSlot);
  if (const uint32_t ped = ReadActorSlot(tablePool, actorId)) {
    if (verbose) LogF(kLogInf, "SampPool: actor pool at pPools+0x%02X=0x%08X CPed*=%p", row_.actorPoolSlot, tablePool, AsPtr(ped));
    return ped;
  }
  // A negative value means no scan has found a slot yet; the table's own slot was tried just
  // above.
  if (discoveredActorSlot_ >= 0 && static_cast<uint32_t>(discoveredActorSlot_) != row_.actorPoolSlot) {
    const uint32_t slot = static_cast<uint32_t>(discoveredActorSlot_);
    const uint32_t pool = ReadPtrSafe(pools + slot);
    if (const uint32_t ped = ReadActorSlot(pool, actorId)) {
      if (verbose) LogF(kLogInf, "SampPool: actor pool at pPools+0x%02X (discovered)=0x%08X CPed*=%p", slot, pool, AsPtr(ped));
      return ped;
    }
  }
  if (deps_.actorPoolScan != nullptr && deps_.actorPoolScan()) {
    // Nine slots, 0x00 to 0x20 in steps of 4. One live ped for the requested id is enough to
    // accept a slot.
    for (uint32_t slot = 0; slot <= kDiscoverySlotEnd; slot += 4) {
      if (slot == row_.actorPoolSlot) continue;
      if (const uint32_t ped = ReadActorSlot(ReadPtrSafe(pools + slot), actorId)) {
        // Remembered so that later lookups reach this pool without scanning; the table row itself
        // is left as it is.
        discoveredActorSlot_ = slot;
        LogF(kLogWrn, "SampPool: ACTOR-BASE DISCOVERY - actor pool is pPools+0x%02X (table's 0x%02X was wrong for this build), CPed*=%p",
             slot, row_.actorPoolSlot, AsPtr(ped));
        return ped;
      }
    }
  }
  if (verbose) {
    // The unchecked entry is logged so that an empty slot (null) can be told from a pointer that
    // ReadActorSlot rejected.
    const uint32_t raw = tablePool != 0 ? ReadPtrSafe(tablePool + kActorEntries + 4u * actorId) : 0;
    LogF(kLogWrn, "SampPool: actor=%u pool=0x%08X raw[0x1F44]=%p - CPed not found", actorId, tablePool, AsPtr(raw));
  }
  return 0;
}

// The type check is what makes probing possible: a wrong pool or array offset gives 0 unless the
// word found there leads to a vehicle entity.
uint32_t SampPool::ReadVehicleSlot(uint32_t vehiclePool, uint32_t arrayOffset, uint16_t id) {
  if (vehiclePool == 0) return 0;
  const uint32_t v = ReadPtrSafe(vehiclePool + arrayOffset + 4u * id);
  return v != 0 && IsEntityOfType(v, kEntityTypeVehicle) ? v : 0;
}

// Looks a vehicle up from the cheapest source to the dearest: the frame's snapshot, the table's
// slot, the slot found earlier, then a scan of the pools block. A hit outside the snapshot can
// also set the array offset that the whole-pool readers below depend on.
uint32_t SampPool::GetVehiclePtr(uint16_t vehicleId) {
  if (vehicleId >= kPoolVehicleSlots) return 0;
  // Taken before this method opens its own scope, so it tells whether a caller already holds one;
  // 0 means none, and then no snapshot is used.
  const uint64_t serial = ActiveRegionScopeSerial();
  RegionScope scope;
  // Inside a frame: the frame's snapshot, taken once; a slot it holds no
  // vehicle for, or one asked after a game call, is looked up on its own.
  if (serial != 0 && vehicleArrayOffset_ != 0) {
    // This cannot recurse without end: ReadVehicleSnapshot reaches UsableVehicleArray, which calls
    // back here only while vehicleArrayOffset_ is 0, and that was ruled out above.
    if (serial != vehiclesSerial_) {
      frameVehicles_.resize(kPoolVehicleSlots);
      vehiclesCount_ = ReadVehicleSnapshot(frameVehicles_.data());
      vehiclesSerial_ = serial;
      // Kept with the serial so that pointers read before a change of the game's objects are not
      // handed out after it.
      vehiclesEpoch_ = qv::platform::GameObjectsEpoch();
    }
    if (vehiclesEpoch_ == qv::platform::GameObjectsEpoch() && frameVehicles_[vehicleId] != 0)
      return frameVehicles_[vehicleId];
  }
  const uint32_t pools = CommonStart();
  if (pools == 0) return 0;
  if (const uint32_t pool = ReadPtrSafe(pools + row_.vehiclePoolSlot)) {
    if (vehicleArrayOffset_ != 0) {
      if (const uint32_t v = ReadVehicleSlot(pool, vehicleArrayOffset_, vehicleId)) return v;
    }
    // Reached when the known offset is unset or gave nothing for this id; an empty id runs through
    // both offsets and then the scan.
    for (const uint32_t offset : kVehicleArrayOffsets) {
      if (const uint32_t v = ReadVehicleSlot(pool, offset, vehicleId)) {
        vehicleArrayOffset_ = offset;
        return v;
      }
    }
  }
  if (discoveredVehicleSlot_ >= 0) {
    const uint32_t pool = ReadPtrSafe(pools + static_cast<uint32_t>(discoveredVehicleSlot_));
    if (const uint32_t v = ReadVehicleSlot(pool, discoveredVehicleArray_, vehicleId)) return v;
  }
  for (uint32_t slot = 0; slot <= kDiscoverySlotEnd; slot += 4) {
    if (slot == row_.vehiclePoolSlot) continue;
    const uint32_t pool = ReadPtrSafe(pools + slot);
    if (pool == 0) continue;
    for (const uint32_t offset : kVehicleArrayOffsets) {
      if (const uint32_t v = ReadVehicleSlot(pool, offset, vehicleId)) {
        // Only a changed finding is logged, not each later scan that ends at the same slot and
        // array.
        const bool first = discoveredVehicleSlot_ != static_cast<int64_t>(slot) || discoveredVehicleArray_ != offset;
        discoveredVehicleSlot_ = slot;
        discoveredVehicleArray_ = offset;
        // UsableVehicleArray combines this offset with discoveredVehicleSlot_, so the slot and the
        // offset are stored together.
        vehicleArrayOffset_ = offset;
        if (first) {
          LogF(kLogWrn,
               "SampPool: VEH-BASE DISCOVERY - vehicle pool is pPools+0x%02X off=0x%X (table's 0x%02X was wrong for this build), CVehicle*=%p",
               slot, offset, row_.vehiclePoolSlot, AsPtr(v));
        }
        return v;
      }
    }
  }
  return 0;
}

// Address of the whole vehicle pointer array, or 0 if it is not known or not fully readable.
// Callers may then read kPoolVehicleSlots entries in one go.
uint32_t SampPool::UsableVehicleArray() {
  // The offset is learned only by finding a vehicle, so id 1 is looked up as a probe. If that id
  // is empty the offset stays 0 and callers get no array this time.
  if (vehicleArrayOffset_ == 0) GetVehiclePtr(1);
  if (vehicleArrayOffset_ == 0) return 0;
  const uint32_t pools = CommonStart();
  if (pools == 0) return 0;
  const uint32_t slot = discoveredVehicleSlot_ >= 0 ? static_cast<uint32_t>(discoveredVehicleSlot_) : row_.vehiclePoolSlot;
  const uint32_t pool = ReadPtrSafe(pools + slot);
  if (pool == 0) return 0;
  const uint32_t array = pool + vehicleArrayOffset_;
  return IsReadableRange(array, 4u * kPoolVehicleSlots) ? array : 0;
}

// Reads the entity heads of many entries in one batch. Results land in heads_ and headOk_ under
// the entry's own index and last until the next call; heads_[i] is fresh only where headOk_[i] is
// kHeadRead.
void SampPool::ReadScanHeads(ReadableRegionCache& cache, const uint32_t* entries, uint32_t count) {
  // The buffers only grow, and they must do so before the loop below takes pointers into
  // headBytes_.
  if (heads_.size() < count) {
    batch_.resize(std::max<size_t>(batch_.size(), count));
    batchIndex_.resize(std::max<size_t>(batchIndex_.size(), count));
    headBytes_.resize(std::max<size_t>(headBytes_.size(), size_t{count} * kEntityHeadBytes));
    heads_.resize(count);
    headOk_.resize(count);
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = entries[i];
    headOk_[i] = kHeadSkipped;
    if (v < 0x10000 || (v & 3) != 0 || !cache.IsReadableRange(v, kEntityHeadBytes)) continue;
    // Usable entries are packed together and batchIndex_ keeps where each came from: with only
    // entries 0 and 5 usable, batch items 0 and 1 map back to 0 and 5.
    batch_[n] = qv::platform::ReadPiece{v, headBytes_.data() + size_t{n} * kEntityHeadBytes, kEntityHeadBytes};
    batchIndex_[n++] = i;
  }
  Mem().ReadBatch(batch_.data(), n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t i = batchIndex_[k];
    headOk_[i] = batch_[k].ok ? kHeadRead : kHeadFailed;
    if (batch_[k].ok) heads_[i] = DecodeEntityHead(headBytes_.data() + size_t{k} * kEntityHeadBytes);
  }
}

// Leans towards true: an unknown build, unconfirmed pools or a failed bulk read all count as in
// use, so false is not given on missing data there.
bool SampPool::IsVehicleModelInUse(uint16_t model) {
  if (version_ == kPoolUnknown) return true;
  RegionScope scope;
  if (unverified_) {
    const uint32_t netGame = ReadPtrSafe(base_ + row_.sampInfo);
    const uint32_t pools = netGame != 0 ? ReadPtrSafe(netGame + row_.pools) : 0;
    if (!ValidatePools(pools)) return true;  // offsets unconfirmed: assume the model is taken
  }
  if (const uint32_t array = UsableVehicleArray()) {
    if (!Mem().Read(array, scan_, sizeof(scan_))) return true;
    ReadScanHeads(scope.Cache(), scan_, kPoolVehicleSlots);  // the frame's regions
    for (int i = 0; i < kPoolVehicleSlots; ++i) {
      // The entry passed the range check but its head could not be read, so its model might be the
      // one asked for.
      if (headOk_[i] == kHeadFailed) return true;
      if (headOk_[i] == kHeadRead && EntityHeadIs(heads_[i], kEntityTypeVehicle) && heads_[i].model == model) return true;
    }
    return false;
  }
  // No usable array, so each id is looked up on its own through GetVehiclePtr, which can also
  // discover the pool.
  for (uint16_t id = 0; id < kPoolVehicleSlots; ++id) {
    const uint32_t v = GetVehiclePtr(id);
    uint16_t m = 0;
    if (v != 0 && Mem().ReadValueInline(v + qv::gta::layout::kEntityModel, m) && m == model) return true;  // a failed read skips the id
  }
  return false;
}

// Copies one pointer per id into `out`, 0 where there is no vehicle, and returns how many there
// are. `out` must have room for kPoolVehicleSlots entries.
int SampPool::SnapshotVehicles(uint32_t* out) {
  const uint64_t serial = ActiveRegionScopeSerial();
  if (serial != 0 && serial == vehiclesSerial_ && vehiclesEpoch_ == qv::platform::GameObjectsEpoch()) {
    std::memcpy(out, frameVehicles_.data(), sizeof(uint32_t) * kPoolVehicleSlots);  // the frame's, read already
    return vehiclesCount_;
  }
  const int count = ReadVehicleSnapshot(out);
  if (serial != 0) {
    // Stored for the rest of the frame, which GetVehiclePtr shares; without an outer scope there
    // is no frame to tie the copy to.
    frameVehicles_.assign(out, out + kPoolVehicleSlots);
    vehiclesSerial_ = serial;
    vehiclesEpoch_ = qv::platform::GameObjectsEpoch();
    vehiclesCount_ = count;
  }
  return count;
}

// Clears `out` first, so an unreadable pool gives all zeros and a count of 0, the same as an empty
// one. Overwrites scan_, heads_ and headOk_, which IsVehicleModelInUse uses too.
int SampPool::ReadVehicleSnapshot(uint32_t* out) {
  std::memset(out, 0, sizeof(uint32_t) * kPoolVehicleSlots);
  RegionScope scope;
  const uint32_t array = UsableVehicleArray();
  if (array == 0) return 0;
  if (!Mem().Read(array, scan_, sizeof(scan_))) return 0;
  ReadScanHeads(scope.Cache(), scan_, kPoolVehicleSlots);  // the frame's regions
  int count = 0;
  for (int id = 0; id < kPoolVehicleSlots; ++id) {
    // Unlike IsVehicleModelInUse, a failed head read here just leaves the id at 0; GetVehiclePtr
    // then looks such an id up by itself.
    if (headOk_[id] != kHeadRead || !EntityHeadIs(heads_[id], kEntityTypeVehicle)) continue;
    out[id] = scan_[id];
    ++count;
  }
  return count;
}

}  // namespace qv::network
