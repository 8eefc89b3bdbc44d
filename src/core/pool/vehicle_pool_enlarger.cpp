#include "core/pool/vehicle_pool_enlarger.h"

#include <vector>

#include "platform/game_memory.h"

namespace qv::core {
namespace {

constexpr uint32_t kNewObjBytes = kEnlargedPoolSlots * kVehicleStructSlotSize;  // 0xC5000

// Status before the swap, from the header as it is now; kPoolUndecided when
// the pool is ready to be replaced.
int ReadyStatus(uint32_t* poolOut, GamePoolHeader* headerOut) {
  auto& mem = platform::Mem();
  const uint32_t pool = mem.ReadOr<uint32_t>(kVehicleStructPoolPtr, 0);
  GamePoolHeader h{};
  if (pool == 0 || !mem.ReadValue(pool, h)) return kPoolNotReady;
  if (h.size >= kEnlargedPoolSlots) return kPoolAlreadyLarge;
  if (h.firstFree != -1) return kPoolInUse;
  *poolOut = pool;
  *headerOut = h;
  return kPoolUndecided;
}

}  // namespace

const char* PoolFailLine(int reason) {
  switch (reason) {
    case kPoolFailHold:
      return "Plugin: CVehicleStructure pool grow FAILED (loading thread could not be held)";
    case kPoolFailHeaderWrite:
      return "Plugin: CVehicleStructure pool grow FAILED (pool header not writable)";
    case kPoolFailThread:
      return "Plugin: CVehicleStructure pool grow FAILED (poll thread not started)";
    default:
      return "Plugin: CVehicleStructure pool grow FAILED (alloc)";
  }
}

bool VehiclePoolEnlarger::Start() {
  if (StartPoolEnlargerThread()) return true;
  failReason_.store(kPoolFailThread, std::memory_order_release);
  SetStatus(kPoolAllocFailed);
  return false;
}

int VehiclePoolEnlarger::TryEnlargePool() {
  const int status = Decide();
  SetStatus(status);
  return status;
}

int VehiclePoolEnlarger::Failed(int reason) {
  failReason_.store(reason, std::memory_order_release);
  return kPoolAllocFailed;
}

int VehiclePoolEnlarger::Decide() {
  uint32_t pool = 0;
  GamePoolHeader header{};
  int status = ReadyStatus(&pool, &header);
  if (status != kPoolUndecided) return status;

  // Allocate before touching the game: the allocator takes the heap lock,
  // which the game's thread may hold while it is stopped below.
  if (newObj_ == 0) newObj_ = host_->GameAlloc(kNewObjBytes);
  if (newObj_ != 0 && newMap_ == 0) {
    newMap_ = host_->GameAlloc(kEnlargedPoolSlots);
    if (newMap_ != 0) {
      const std::vector<uint8_t> freeFlags(kEnlargedPoolSlots, 0x80);
      if (!platform::Mem().Write(newMap_, freeFlags.data(), freeFlags.size())) newMap_ = 0;
    }
  }
  if (newObj_ == 0 || newMap_ == 0) return Failed(kPoolFailAlloc);

  // The game may have taken a slot since the first look: decide again with
  // its thread stopped, and swap in the same breath.
  if (!host_->HoldGameThread()) return Failed(kPoolFailHold);
  status = ReadyStatus(&pool, &header);
  if (status == kPoolUndecided) {
    const GamePoolHeader enlarged{newObj_, newMap_, kEnlargedPoolSlots, -1};
    status = platform::Mem().WriteValue(pool, enlarged) ? kPoolEnlarged : Failed(kPoolFailHeaderWrite);
  }
  host_->ReleaseGameThread();
  if (status == kPoolEnlarged) newObj_ = newMap_ = 0;  // the game owns it now; the old storage stays
  return status;
}

void VehiclePoolEnlarger::RunPoll(int attempts) {
  for (int i = 0; i < attempts; ++i) {
    auto& mem = platform::Mem();
    const uint32_t pool = mem.ReadOr<uint32_t>(kVehicleStructPoolPtr, 0);
    if (pool != 0 && mem.IsReadable(pool, sizeof(GamePoolHeader))) {
      switch (TryEnlargePool()) {
        case kPoolNotReady:
          break;
        case kPoolEnlarged:
          log_->Line(kLogInf, "Plugin: CVehicleStructure pool enlarged to 1024 slots (poll)");
          return;
        case kPoolAlreadyLarge:
          log_->Line(kLogInf, "Plugin: CVehicleStructure pool already >= 1024 (poll)");
          return;
        case kPoolAllocFailed:
          log_->Line(kLogWrn, PoolFailLine(FailReason()));
          return;
        case kPoolInUse:
          log_->Line(kLogWrn, "Plugin: CVehicleStructure pool grow - missed window (in use)");
          return;
        default:
          return;
      }
    }
    host_->Sleep(kPoolPollIntervalMs);
  }
  // The poll is over. Status 3 (a pool pointer seen once, its header never
  // ready) becomes 6 as well: the start-up report reads 3 as "pending (poll
  // running)", which would claim a grow that can no longer happen.
  const int s = Status();
  if (s == kPoolUndecided || s == kPoolNotReady) {
    SetStatus(kPoolNeverAppeared);
    log_->Line(kLogWrn, "Plugin: CVehicleStructure pool grow - pool never appeared");
  }
}

}  // namespace qv::core
